// The snapshot machinery: publication, reclamation and the cache guard.
#include "realtime.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "audio/key_table.h"
#include "common.h"
#include "reverse_index.h"

namespace scala_detail {

namespace {

template <class T> std::atomic_ref<T> atomic_field(T& field) {
  return std::atomic_ref<T>(field);
}

// Reads every reader slot, after the exchange of `current`. Leaves in
// `named` what each slot names: the snapshots that must outlive this
// publication.
void scan_slots(scala_rt* rt, const Snapshot** named) {
  for (std::size_t i = 0; i < kReaderSlots; ++i) {
    // Sequentially consistent: pairs with the reader's naming and check of
    // `current` (ReadGuard).
    const uintptr_t v = rt->slots[i].load(kSlotOrders.scan);
    named[i] = v == kSlotFree ? nullptr : reinterpret_cast<const Snapshot*>(v);
  }
}

// Frees what no reader can hold any more, then opens a new epoch for the
// counted readers. Never waits. Retiring is constant time; a publication
// reads each slot once and visits each kept snapshot once.
//
// Slot readers: a snapshot no slot names after the exchange that replaced
// it cannot be held by one (the pairing named at ReadGuard); those named are
// kept, in retired_named once the counted readers allow, at most one a slot.
//
// Counted readers: every snapshot retired before the previous epoch change
// may go once no counted reader of that epoch remains. Runs at most twice
// per publication, so that without readers a replaced snapshot is freed at
// once. When readers remain, the lists are kept for a later publication.
// Why this is safe: a reader that holds snapshot s counted itself in (on
// the parity of an epoch it read, perhaps stale) before it loaded s, and s
// was replaced in an epoch E after that load. s is freed at the change from
// E + 1 to E + 2, which needs the count of parity E to be 0, after the
// change from E to E + 1, which needs parity E + 1 to be 0; both loads of
// the counts follow the exchange that replaced s, so one of them sees the
// reader (the sequentially consistent pairing named at ReadGuard).
void reclaim(scala_rt* rt) {
  const Snapshot* named[kReaderSlots];
  scan_slots(rt, named);
  RetiredList still_named;
  free_unnamed(rt->retired_named, named, still_named);
  rt->retired_named = still_named;
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t e = rt->epoch.load(std::memory_order_relaxed);
    // Sequentially consistent: pairs with the reader's fetch_add and load
    // of `current` (ReadGuard).
    if (rt->readers[(e + 1) & 1].load(kOrders.count_check) != 0)
      return;
    free_unnamed(rt->retired_before, named, rt->retired_named);
    std::swap(rt->retired_before, rt->retired_now);
    rt->epoch.store(e + 1, kOrders.epoch_advance);
    if (rt->retired_before.head == nullptr)
      return;
  }
}

bool name_is_set(const t_symbol* name) {
  return name != nullptr && name != empty_symbol();
}

// An atom's float reading. Why not atom_getfloat alone: a snapshot copies
// every degree (hundreds for a large scale) at every publication, and the
// degrees are float atoms, read here without a call into the host.
double float_of(const t_atom& a) {
  return a.a_type == A_FLOAT ? a.a_w.w_float : atom_getfloat(&a);
}

// Builds the snapshot of the record's current state. Bounds-safe whatever
// the fields say: never more offsets or entries than the arrays hold.
std::unique_ptr<Snapshot> build_snapshot(const t_scala* x) {
  auto s = std::make_unique<Snapshot>();
  s->period = x->period;
  s->tonic_hz = x->tonic_hz;
  s->base = x->base;
  s->mid = x->mid;
  s->first_note = x->first_note;
  s->last_note = x->last_note;
  s->octave_degree = x->octave_degree;
  // A map size below 0 is refused by installation; should one be found,
  // it counts as no map rather than a division by a negative size.
  s->map_size = std::max<int32_t>(x->map_size, 0);
  s->in_effect = name_is_set(x->scale_name) || x->custom_scale != 0 || x->mid != 60 || x->ref != 69;

  t_count count = 0;
  t_atom* atoms = nullptr;
  atomarray_getatoms(x->degrees, &count, &atoms);
  // scale_size equals the number of degrees once created; if it ever did
  // not, the conversions use no more degrees than exist, and at least a
  // one-degree scale repeating at the period.
  const t_count n = std::clamp<t_count>(x->scale_size, 1, std::max<t_count>(count, 1));
  s->scale_size = static_cast<int32_t>(n);
  std::vector<double> offsets(static_cast<size_t>(n) + 1, 0.0);
  for (t_count k = 1; k <= n; ++k)
    offsets[static_cast<size_t>(k)] = k <= count ? float_of(atoms[k - 1]) : x->period;
  const Snapshot* previous = x->rt->current.load(std::memory_order_relaxed);
  s->search = degree_search(offsets, previous != nullptr ? previous->search : nullptr);
  // The index holds these offsets bit for bit: the snapshot reads its copy.
  s->offsets = s->search->offsets;

  t_count map_count = 0;
  t_atom* map = nullptr;
  atomarray_getatoms(x->map_atoms, &map_count, &map);
  const t_count available = std::max<t_count>(map_count - 7, 0);
  const t_count count_of_entries = std::clamp<t_count>(x->map_entries, 0, available);
  std::vector<int32_t> entries(static_cast<size_t>(count_of_entries));
  for (t_count i = 0; i < count_of_entries; ++i)
    entries[static_cast<size_t>(i)] = static_cast<int32_t>(atom_getlong(&map[7 + i]));
  s->map_entries = static_cast<int32_t>(count_of_entries);
  // The reverse conversion's index is shared exactly when the offsets are
  // the previous snapshot's, bit for bit.
  const bool same_offsets = previous != nullptr && s->search == previous->search;
  // The key table is found or built from the entries read here, and holds
  // them bit for bit: the snapshot then reads its copy.
  s->entries = entries;
  s->keys = key_table(*s, previous != nullptr ? previous->keys : nullptr, same_offsets);
  s->entries = s->keys->map;
  return s;
}

} // namespace

bool same_results(const Snapshot& a, const Snapshot& b) {
  // The key table is shared exactly when the offsets, the period, the map
  // and its size and octave degree are the same bit for bit (key_table).
  return a.keys == b.keys && a.scale_size == b.scale_size && a.mid == b.mid &&
         a.first_note == b.first_note && a.last_note == b.last_note &&
         std::bit_cast<uint64_t>(a.tonic_hz) == std::bit_cast<uint64_t>(b.tonic_hz) &&
         std::bit_cast<uint64_t>(a.base) == std::bit_cast<uint64_t>(b.base);
}

void cache_write(t_scala* x, uint64_t tag, double midi, double hz) {
  scala_rt* rt = x->rt;
  uint64_t seq = rt->cache_seq.load(std::memory_order_relaxed);
  if ((seq & 1) != 0)
    return;
  if (!rt->cache_seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
    return;
  // Release stores: a reader that sees one of them sees the odd count.
  atomic_field(x->last_midi).store(midi, std::memory_order_release);
  pause_at(Pause::CacheWriting, rt);
  atomic_field(x->last_hz).store(hz, std::memory_order_release);
  rt->cache_tag.store(tag, std::memory_order_release);
  atomic_field(x->last_valid).store(uint8_t{1}, std::memory_order_release);
  rt->cache_seq.store(seq + 2, std::memory_order_release);
}

std::size_t retired_count(const t_scala* x) {
  return x->rt->retired_now.count + x->rt->retired_before.count + x->rt->retired_named.count;
}

void free_unnamed(RetiredList& list, const Snapshot* const* named, RetiredList& kept) {
  const Snapshot* s = list.head;
  list.head = nullptr;
  list.count = 0;
  while (s != nullptr) {
    const Snapshot* next = s->retired_next;
    if (std::find(named, named + kReaderSlots, s) != named + kReaderSlots)
      kept.push(s);
    else
      delete s;
    s = next;
  }
}

void RetiredList::free_all() {
  while (head != nullptr) {
    const Snapshot* next = head->retired_next;
    delete head;
    head = next;
  }
  count = 0;
}

#if defined(WIRROW_PAUSE_HOOKS)
std::atomic<PauseHook> pause_hook{nullptr};
#endif

} // namespace scala_detail

scala_rt::~scala_rt() {
  delete current.load(std::memory_order_relaxed);
  retired_now.free_all();
  retired_before.free_all();
  retired_named.free_all();
}

void scala_publish(t_scala* x) {
  scala_rt* rt = x->rt;
  if (rt == nullptr)
    return;
  std::unique_ptr<scala_detail::Snapshot> s;
  try {
    s = scala_detail::build_snapshot(x);
  } catch (const std::bad_alloc&) {
    return;
  }
  s->generation = ++rt->next_generation;
  const scala_detail::Snapshot* previous = rt->current.load(std::memory_order_relaxed);
  s->tag = previous != nullptr && scala_detail::same_results(*previous, *s) ? previous->tag
                                                                            : s->generation;
  rt->in_effect.store(s->in_effect ? 1 : 0, std::memory_order_release);
  rt->base.store(s->base, std::memory_order_release);
  // Sequentially consistent: pairs with the reader's fetch_add and load of
  // `current` (ReadGuard); the loads of the counts in reclaim follow it.
  const scala_detail::Snapshot* old =
      rt->current.exchange(s.release(), scala_detail::kOrders.exchange);
  scala_detail::pause_at(scala_detail::Pause::WriterExchanged, rt);
  // After the exchange: a reader that still finds the previous word decides
  // as if it had come before this publication.
  const scala_detail::Snapshot* now = rt->current.load(std::memory_order_relaxed);
  rt->published_tag.store(now->tag, std::memory_order_release);
  rt->published_word.store(scala_detail::published_word_of(now->in_effect, now->tag, now->base),
                           std::memory_order_release);
  if (old != nullptr)
    rt->retired_now.push(old);
  scala_detail::reclaim(rt);
}

void scala_clear_cache(t_scala* x) {
  scala_rt* rt = x->rt;
  // Claims the guard as a cache writer does, but waits for a writer that
  // holds it: the pair it stores must not outlive the clearing.
  uint64_t seq = rt->cache_seq.load(std::memory_order_relaxed);
  for (;;) {
    if ((seq & 1) != 0) {
      std::this_thread::yield();
      seq = rt->cache_seq.load(std::memory_order_relaxed);
      continue;
    }
    if (rt->cache_seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
      break;
  }
  rt->cache_tag.store(0, std::memory_order_release);
  std::atomic_ref<uint8_t>(x->last_valid).store(0, std::memory_order_release);
  rt->cache_seq.store(seq + 2, std::memory_order_release);
}

double scala_published_base(t_scala* x) {
  return x->rt->base.load(std::memory_order_acquire);
}
