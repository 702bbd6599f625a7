// Library-internal: the bridge between the main thread's record and what
// the audio thread converts from. Not installed.
//
// The main thread owns the record's fields and atom arrays. Conversions on
// any thread never read them: they read an immutable snapshot that the main
// thread builds after every change and publishes through an atomic pointer.
// A reader names the snapshot it holds in one of a few reader slots (more
// readers at once than slots count themselves in with a two-epoch reader
// count), so that no reader ever touches freed memory, a publication never
// waits for one, and a stalled reader keeps one snapshot, not every one
// published since it entered.
// The one-entry conversion cache stays in the record's fields (last_midi,
// last_hz, and the flag last_valid, which mirrors the tag) but is only
// touched atomically, under a sequence counter, and tagged with what names
// the results of the snapshot it was filled under; that tag alone says
// whether it holds a pair.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "scala/tuning.h"

// Rebuilds the immutable snapshot of what conversions and scala_ineffect
// read (offsets, map entries, header fields, period, tonic, base, the
// in-effect flag) from the record's fields and publishes it. Every main-
// thread change of such a field ends with it: scala_updateRefFreq calls it,
// and so must any other change (scale_name, custom_scale). Replaced
// snapshots are freed once no reader can hold them; this never waits.
// When memory for the new snapshot cannot be had, the previous one stays in
// force. [main thread]
void scala_publish(t_scala* x);

// Clears the one-entry conversion cache (its tag and last_valid := 0)
// without a data race against a conversion running on another thread.
// Waits, on the main thread, while a conversion is storing a pair (a few
// stores); the audio thread never waits for it. [main thread]
void scala_clear_cache(t_scala* x);

// The reference frequency as any thread may read it: the base of the last
// published snapshot. [any thread] Lock-free, allocation-free.
double scala_published_base(t_scala* x);

namespace scala_detail {

// The reverse conversion's index (reverse_index.h) and the forward key
// table (key_table.h), which a snapshot shares with later ones.
struct DegreeSearch;
struct KeyTable;

// What a conversion reads, taken from the record at publication (the
// offsets and map entries as views into the shared tables it holds). Never
// changed after it has been published.
struct Snapshot {
  uint64_t generation = 0; // increases with every publication
  // Names the conversions' results: the previous snapshot's tag when every
  // field that a conversion reads is the same (bit for bit), else the
  // generation. The cached pair counts under a snapshot of its tag. Why not
  // the generation: a publication that changes only what no conversion
  // reads (custom_scale after a refused scale list, the scale name) keeps
  // the cached pair, as the record's cache flag stays set.
  uint64_t tag = 0;
  int32_t scale_size = 1; // N ≥ 1
  int32_t mid = 60;
  int32_t map_size = 0; // ≥ 0; 0 = no map
  int32_t first_note = 0;
  int32_t last_note = 0;
  int32_t octave_degree = 12;
  int32_t map_entries = 0; // == entries.size()
  bool in_effect = false;
  double period = 1.0;
  double tonic_hz = 0.0;
  double base = 440.0;
  // N + 1: offsets[0] = 0, offsets[k] = offset of degree k. The degree
  // index's own copy, which holds the very bits it was built from.
  std::span<const double> offsets;
  // Built from the offsets and shared by the snapshots of one scale. Why a
  // shared pointer: snapshots are created and freed on the main thread
  // only, so its count is never touched by the audio thread, which reads
  // through the snapshot it holds.
  std::shared_ptr<const DegreeSearch> search;
  // Mapping entries, −1 (or below) for an unmapped key: the key table's own
  // copy of the map it was built from.
  // Why views into the shared tables: many voices of one tuning then carry
  // no copy of its degrees or its map each; the tables outlive the view,
  // as the snapshot holds them.
  std::span<const int32_t> entries;
  // Built last, from the rest; shared like `search`.
  std::shared_ptr<const KeyTable> keys;
  // The next snapshot of the retired list this one is in, once replaced.
  // Main thread only. Why in the snapshot: retiring then links it in, in
  // constant time, with no allocation that could fail.
  mutable const Snapshot* retired_next = nullptr;
};

// Replaced snapshots not yet freed, linked through retired_next. Main
// thread only.
struct RetiredList {
  const Snapshot* head = nullptr;
  std::size_t count = 0;
  void push(const Snapshot* s) {
    s->retired_next = head;
    head = s;
    ++count;
  }
  void free_all();
};

// Frees those of the list's snapshots that no slot names (`named`, as many
// as there are slots) and moves the others to `kept`. Main thread only.
void free_unnamed(RetiredList& list, const Snapshot* const* named, RetiredList& kept);

// The reader slots of one tuning object. A slot holds kSlotFree or the
// address of the snapshot its reader holds or is about to hold.
// Why eight: the audio thread, the main thread's own conversions and a few
// more threads converting at once each find a slot; a ninth reader inside
// at the same moment counts itself in instead (ReadGuard).
inline constexpr std::size_t kReaderSlots = 8;
inline constexpr uintptr_t kSlotFree = 0;
// How often a reader names a newer snapshot in its slot when publications
// keep replacing the one it named, before it counts itself in instead.
inline constexpr int kSlotRenames = 2;
// The first slots, which a block's reader may keep across blocks (see
// ReadGuard's resident path); the others serve every reader in turn.
// Why half: the threads that run blocks are few (an audio thread or two),
// and a thread that stops running blocks keeps its slot; the other half
// stays free for every other reader.
inline constexpr std::size_t kResidentSlots = 4;

// A word that tells the running thread from every other live thread: its
// thread pointer. 0 where the build has no cheap way to read it (no
// resident slots there). Why not a thread_local: in a module loaded at run
// time its first use may allocate. [any thread] No system call.
//
// Off in every build for now (WIRROW_RESIDENT_SLOTS 0): the stress test
// of blocks against changing settings, run under qemu-aarch64, saw a
// block whose first notes sounded another publication's frequency (2 runs
// in 12 with the resident path, 0 in 16 without); until that is
// understood, every block enters through the slot path.
#ifndef WIRROW_RESIDENT_SLOTS
#define WIRROW_RESIDENT_SLOTS 0
#endif
inline uintptr_t thread_word() {
#if !WIRROW_RESIDENT_SLOTS
  return 0;
#elif defined(__x86_64__) && defined(__linux__)
  uintptr_t word;
  asm("mov %%fs:0, %0" : "=r"(word));
  return word;
#elif defined(__aarch64__) && defined(__linux__)
  uintptr_t word;
  asm volatile("mrs %0, tpidr_el0" : "=r"(word));
  return word;
#else
  return 0;
#endif
}

// The narrow windows of the protocol, where the test build can park a
// thread (see set_pause_hook). Listed here so that tests name them.
enum class Pause {
  ReaderSlotLoaded,  // a reader has loaded `current`, not claimed a slot for it yet
  ReaderSlotClaimed, // a reader has named its snapshot in a slot, not checked it yet
  ReaderEpochRead,   // a reader has read the epoch, not counted in yet
  ReaderRegistered,  // a reader counted in, its snapshot not loaded yet
  WriterExchanged,   // a new snapshot in force, the replaced one not retired
  CacheWriting,      // a cache writer between the note and the frequency
};

#if defined(WIRROW_PAUSE_HOOKS)
// The test build's hook, called at each Pause point with the tuning's
// real-time state; null (the default) calls nothing. [any thread]
using PauseHook = void (*)(Pause, const void* rt);
extern std::atomic<PauseHook> pause_hook;
inline void pause_at(Pause where, const void* rt) {
  if (PauseHook hook = pause_hook.load(std::memory_order_acquire))
    hook(where, rt);
}
#else
// Nothing outside the test build.
inline void pause_at(Pause, const void*) {}
#endif

// Whether every conversion gives the same result under both snapshots:
// every field a conversion reads is the same, bit for bit. [main thread]
bool same_results(const Snapshot& a, const Snapshot& b);

} // namespace scala_detail

// The real-time state of one tuning object. Created by scala_new, deleted
// by scala_free.
struct scala_rt {
  // Read by every thread.
  std::atomic<const scala_detail::Snapshot*> current{nullptr};
  // What each reader slot names (see kReaderSlots).
  std::atomic<uintptr_t> slots[scala_detail::kReaderSlots]{};
  // The thread that keeps each resident slot (thread_word), 0: none. Only
  // the thread whose claim took the slot writes it.
  std::atomic<uintptr_t> residents[scala_detail::kResidentSlots]{};
  // The readers that found no slot free count themselves in here.
  std::atomic<uint64_t> epoch{0};
  std::atomic<uint32_t> readers[2]{}; // readers that entered in an epoch of that parity
  // Copies of the current snapshot's flag and base, each read on its own
  // (scala_ineffect, the base getter).
  std::atomic<int> in_effect{0};
  std::atomic<double> base{440.0};
  // The current snapshot's flag with its tag, or its base, in one word
  // (see PublishedState), and its tag alone: what a block and a single
  // conversion read first, without entering the reader count. Why one
  // word: a block must take its path and its held note or base from one
  // publication, and one load of one word cannot mix two.
  std::atomic<uint64_t> published_word{0};
  std::atomic<uint64_t> published_tag{0};
  // The cache guard: odd while a thread writes the cache fields.
  std::atomic<uint64_t> cache_seq{0};
  // Tag of the snapshot the cached pair was computed under; 0: no pair.
  std::atomic<uint64_t> cache_tag{0};

  // Main thread only.
  uint64_t next_generation = 0;
  scala_detail::RetiredList retired_now;    // replaced in this epoch
  scala_detail::RetiredList retired_before; // replaced in the previous one
  // Past the counted readers' epochs, still named by a slot at the last
  // publication: at most kReaderSlots.
  scala_detail::RetiredList retired_named;

  scala_rt() = default;
  scala_rt(const scala_rt&) = delete;
  scala_rt& operator=(const scala_rt&) = delete;
  ~scala_rt(); // frees every snapshot; no reader may remain
};

namespace scala_detail {

// The memory orders of the protocol's atomic steps, named once so that the
// exhaustive model of the protocol (engine_protocol_model_test) checks the
// very orders the code uses. Weakening one of the pairing's four (see
// ReadGuard) lets a publisher free a snapshot a reader still holds: no
// test on x86 hardware can see it, the model does.
struct ProtocolOrders {
  std::memory_order epoch_read;    // reader: which parity to count in on
  std::memory_order count_in;      // reader: fetch_add on its count (pairing)
  std::memory_order load_current;  // reader: load of `current` (pairing)
  std::memory_order count_out;     // reader: fetch_sub when it leaves
  std::memory_order exchange;      // publisher: exchange of `current` (pairing)
  std::memory_order count_check;   // publisher: load of a count in reclaim (pairing)
  std::memory_order epoch_advance; // publisher: store of the next epoch
};

// The memory orders of the slot protocol's steps, named once for the same
// reason. The pairing here: the reader names a snapshot in its slot and
// then loads `current` again; the publisher exchanges `current` and then
// loads each slot.
struct SlotOrders {
  std::memory_order guess;        // reader: first load of `current`, the snapshot to name
  std::memory_order claim;        // reader: compare-exchange free -> that snapshot (pairing)
  std::memory_order load_current; // reader: load of `current` that checks it (pairing)
  std::memory_order rename;       // reader: store of a newer snapshot in its slot (pairing)
  std::memory_order leave;        // reader: store of free when it leaves
  std::memory_order resident;     // resident reader: load of `current` against its slot
  std::memory_order exchange;     // publisher: exchange of `current` (pairing)
  std::memory_order scan;         // publisher: load of a slot (pairing)
};

inline constexpr SlotOrders kSlotOrders{
    .guess = std::memory_order_acquire,
    .claim = std::memory_order_seq_cst,
    .load_current = std::memory_order_seq_cst,
    .rename = std::memory_order_seq_cst,
    .leave = std::memory_order_release,
    .resident = std::memory_order_acquire,
    .exchange = std::memory_order_seq_cst,
    .scan = std::memory_order_seq_cst,
};

inline constexpr ProtocolOrders kOrders{
    .epoch_read = std::memory_order_seq_cst,
    .count_in = std::memory_order_seq_cst,
    .load_current = std::memory_order_seq_cst,
    .count_out = std::memory_order_release,
    .exchange = std::memory_order_seq_cst,
    .count_check = std::memory_order_seq_cst,
    .epoch_advance = std::memory_order_seq_cst,
};

// Holds the current snapshot of a tuning object for as long as it lives.
// Entering and leaving are a few atomic operations on the tuning object's
// own slots or counters: no lock, no allocation, no system call, no wait
// (a bounded number of attempts). [any thread]
//
// The slot path: the reader loads `current`, claims a free slot by naming
// that snapshot there (free -> snapshot: entering's one read-modify-write),
// and loads `current` again. When that is still the snapshot named, the
// reader holds it; when a publication came between, the reader names the
// newer one and checks again (kSlotRenames times at most), then gives the
// slot back and takes the counted path. A publication frees only
// snapshots that no slot names, and the reader uses a snapshot only after
// its check. Why that is enough: either the check comes before the
// exchange that replaces the snapshot, and then so does the naming, which
// the publisher's later load of the slot sees; or the check sees that
// exchange, and the reader does not use what it named. A snapshot freed
// and another made at the same address in between is the one in force at
// the check, named before it: held rightly.
// Why sequentially consistent: the reader's naming and its check of
// `current` pair with the publisher's exchange of `current` and its loads
// of the slots (each thread stores one place, then loads the other: only
// the single total order keeps both from missing the other's store).
//
// The counted path, when every slot is taken (or publications kept
// replacing the named snapshot): the reader counts itself in on the
// parity of the epoch and loads `current`; a snapshot replaced while such
// a reader stays inside is kept until it leaves.
// Why no re-check of the epoch after registering: a snapshot is freed only
// after two epoch changes past the one it was replaced in, and those two
// changes each need the count of one parity to be 0, so together they need
// both. A reader counted in before the snapshot it loads was replaced
// blocks one of them, whichever parity it picked, even from a stale epoch.
// Why sequentially consistent: the reader's fetch_add on its count and its
// load of `current` pair with the publisher's exchange of `current` and its
// loads of the counts (scala_publish, reclaim), as on the slot path.
//
// The resident path, a block's (ReadGuard(rt, kResident)): the reader
// keeps its slot when it leaves, the slot still naming the snapshot it
// held, and the thread (thread_word) is written beside the slot. At its
// next entry it finds its slot and loads `current`: when that is still
// the snapshot named (the steady state, no publication since), it holds it
// with that one load and no store. Why that is enough: the snapshot has
// been named since a check that found it current, so no publication has
// freed it, nor made another at its address; `current` naming it now, it
// was never replaced. After a publication the reader names the newer one
// and checks again, as the slot path does; when that does not settle, it
// gives the slot back and takes the slot path. A thread that runs no more
// blocks keeps its slot, and with it one snapshot, until the tuning object
// goes. Why acquire, and not the pairing's order: the load pairs with no
// store of the publisher's; what it returns was checked and acquired at an
// earlier entry of this thread.
//
// engine_protocol_model_test checks every path on models of the protocol,
// with the orders of kSlotOrders and kOrders.
class ReadGuard {
public:
  // The tag of the resident path.
  enum Resident { kResident };

  explicit ReadGuard(scala_rt* rt) : rt_(rt) { enter(); }

  // A block's entry: the resident path where this thread has or can claim a
  // resident slot, the others otherwise. Not nested: while one such guard
  // of a thread lives, that thread makes no other on the same tuning
  // object (its renaming would unname what the first one holds); a block
  // calls out to nothing, so none nests. [any thread]
  ReadGuard(scala_rt* rt, Resident) : rt_(rt) {
    if (!enter_resident())
      enter();
  }

  ~ReadGuard() {
    if (resident_)
      return;
    if (slot_ != nullptr)
      slot_->store(kSlotFree, kSlotOrders.leave);
    else
      rt_->readers[parity_].fetch_sub(1, kOrders.count_out);
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

  const Snapshot& snapshot() const { return *snapshot_; }

private:
  // The resident path; false when it holds nothing (no slot of this
  // thread's, none free, or publications kept coming).
  bool enter_resident() {
    const uintptr_t me = thread_word();
    if (me == 0)
      return false;
    for (std::size_t i = 0; i < kResidentSlots; ++i) {
      if (rt_->residents[i].load(std::memory_order_relaxed) != me)
        continue;
      std::atomic<uintptr_t>& slot = rt_->slots[i];
      const auto* named = reinterpret_cast<const Snapshot*>(slot.load(std::memory_order_relaxed));
      const Snapshot* now = rt_->current.load(kSlotOrders.resident);
      if (now == named) {
        hold_resident(named);
        return true;
      }
      if (rename_and_check(slot, now)) {
        hold_resident(snapshot_);
        return true;
      }
      rt_->residents[i].store(0, std::memory_order_relaxed);
      slot.store(kSlotFree, kSlotOrders.leave);
      return false;
    }
    for (std::size_t i = 0; i < kResidentSlots; ++i) {
      std::atomic<uintptr_t>& slot = rt_->slots[i];
      const Snapshot* named = nullptr;
      if (!claim(slot, named))
        continue;
      if (check_named(slot, named)) {
        rt_->residents[i].store(me, std::memory_order_relaxed);
        hold_resident(snapshot_);
        return true;
      }
      slot.store(kSlotFree, kSlotOrders.leave);
      return false;
    }
    return false;
  }

  void hold_resident(const Snapshot* s) {
    snapshot_ = s;
    resident_ = true;
  }

  // Names `now` in this reader's own slot and checks it (kSlotRenames
  // times at most); true when a snapshot is held (snapshot_).
  bool rename_and_check(std::atomic<uintptr_t>& slot, const Snapshot* now) {
    slot.store(reinterpret_cast<uintptr_t>(now), kSlotOrders.rename);
    return check_named(slot, now);
  }

  // After naming `named` in `slot`: loads `current` until it is the one
  // named, naming the newer one each time (kSlotRenames times at most).
  // True when a snapshot is held (snapshot_, slot_).
  bool check_named(std::atomic<uintptr_t>& slot, const Snapshot* named) {
    for (int renames = 0;; ++renames) {
      pause_at(Pause::ReaderSlotClaimed, rt_);
      const Snapshot* now = rt_->current.load(kSlotOrders.load_current);
      if (now == named) {
        slot_ = &slot;
        snapshot_ = named;
        return true;
      }
      if (renames == kSlotRenames)
        return false;
      named = now;
      slot.store(reinterpret_cast<uintptr_t>(named), kSlotOrders.rename);
    }
  }

  // Takes `slot` when it is free, naming the current snapshot in it (set
  // in `named`, to be checked); false when the slot is taken. Why look
  // first: a taken slot then costs a load, not a locked compare-and-swap
  // that would fail.
  bool claim(std::atomic<uintptr_t>& slot, const Snapshot*& named) {
    if (slot.load(std::memory_order_relaxed) != kSlotFree)
      return false;
    named = rt_->current.load(kSlotOrders.guess);
    pause_at(Pause::ReaderSlotLoaded, rt_);
    uintptr_t expected = kSlotFree;
    return slot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(named),
                                        kSlotOrders.claim, std::memory_order_relaxed);
  }

  void enter() {
    for (std::atomic<uintptr_t>& slot : rt_->slots) {
      const Snapshot* named = nullptr;
      if (!claim(slot, named))
        continue;
      if (check_named(slot, named))
        return;
      slot_ = nullptr;
      slot.store(kSlotFree, kSlotOrders.leave);
      break;
    }
    parity_ = rt_->epoch.load(kOrders.epoch_read) & 1;
    pause_at(Pause::ReaderEpochRead, rt_);
    rt_->readers[parity_].fetch_add(1, kOrders.count_in);
    pause_at(Pause::ReaderRegistered, rt_);
    snapshot_ = rt_->current.load(kOrders.load_current);
  }

  scala_rt* rt_;
  std::atomic<uintptr_t>* slot_ = nullptr; // null on the counted path
  bool resident_ = false;                  // the resident path: leaving stores nothing
  uint64_t parity_ = 0;
  const Snapshot* snapshot_ = nullptr;
};

// What a block decides first, from one word that each publication stores
// whole after its snapshot: either a tuning is in effect, with the tag of
// the snapshot, or not, with the base. Entering the reader count costs two
// atomic read-modify-writes a block; the word costs one load.
//
// The word: with a tuning in effect, a negative quiet NaN whose payload is
// the tag (below 2^51: one publication a nanosecond would take a month);
// otherwise the base's own bits, a NaN base stored as the positive quiet
// NaN (every NaN base sounds the same: 0 Hz). The two never meet.
struct PublishedState {
  bool in_effect;
  uint64_t tag; // with a tuning in effect
  double base;  // without
};

inline constexpr uint64_t kInEffectWord = 0xfff8000000000000u;
inline constexpr uint64_t kTagMask = (uint64_t{1} << 51) - 1;

inline uint64_t published_word_of(bool in_effect, uint64_t tag, double base) {
  if (in_effect)
    return kInEffectWord | (tag & kTagMask);
  return base != base ? 0x7ff8000000000000u : std::bit_cast<uint64_t>(base);
}

inline PublishedState published_state(const scala_rt* rt) {
  const uint64_t word = rt->published_word.load(std::memory_order_acquire);
  if ((word & kInEffectWord) == kInEffectWord)
    return {true, word & kTagMask, 0.0};
  return {false, 0, std::bit_cast<double>(word)};
}

// The cached pair as one reader sees it: valid only when it was filled
// under a snapshot of the given tag and read whole.
struct CachedPair {
  bool valid;
  double midi;
  double hz;
};

// Reads the cache fields as one unit. Never waits: a read that overlaps a
// write reports no pair. Inline: every held block asks it first.
// [any thread]
inline CachedPair cache_read(t_scala* x, uint64_t tag) {
  scala_rt* rt = x->rt;
  const uint64_t before = rt->cache_seq.load(std::memory_order_acquire);
  if ((before & 1) != 0)
    return {false, 0.0, 0.0};
  // Acquire loads: a field written by a writer that began after `before`
  // makes that writer's odd count visible to the check below.
  const double midi = std::atomic_ref<double>(x->last_midi).load(std::memory_order_acquire);
  const double hz = std::atomic_ref<double>(x->last_hz).load(std::memory_order_acquire);
  const uint64_t stored = rt->cache_tag.load(std::memory_order_acquire);
  if (rt->cache_seq.load(std::memory_order_relaxed) != before)
    return {false, 0.0, 0.0};
  // No snapshot has tag 0, which a cleared cache holds.
  return {stored == tag, midi, hz};
}

// Stores a pair computed under a snapshot of `tag`. Never waits: while
// another thread writes the cache, the pair is not stored. [any thread]
void cache_write(t_scala* x, uint64_t tag, double midi, double hz);

// Snapshots replaced and not yet freed: 0 once no reader has been inside
// since the last publication; while readers with slots stay inside, at
// most one each (what its slot names); while a counted reader stays inside,
// one more a publication (all those replaced since it entered, and a few
// before). For tests. [main thread]
std::size_t retired_count(const t_scala* x);

} // namespace scala_detail
