// The reader guard and the reclamation, as exhaustive models under a
// memory that reorders what the C++ orders let it reorder, with the orders
// the library itself uses: the slot path (scala_detail::kSlotOrders) and
// the counted path (scala_detail::kOrders).
//
// Why a model: the guard's safety rests on a sequentially consistent
// pairing (the reader counts itself in and then loads `current`; the
// publisher exchanges `current` and then loads the counts). x86 keeps a
// locked read-modify-write in order with every later load whatever order
// the code names, and ThreadSanitizer does not model a store passing a
// later load, so no test that runs the code can see the pairing weakened.
// The model can: every interleaving of one reader (two entries) and one
// publisher (three publications) is explored, with every moment at which a
// buffered write may reach memory.
//
// The memory: each thread's writes wait in its own first-in first-out
// buffer until they reach memory, at any later moment; a thread reads its
// own latest write to a place, else memory. A load waits for the thread's
// earlier writes to reach memory only when it and they are sequentially
// consistent: what C++ guarantees of a store followed by a load of another
// place (the store-buffering pattern), and nothing more. A read-modify-write
// of a place that both threads write runs only while the other thread has
// no write to it waiting, so that it reads the place's latest value.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "realtime.h"

namespace {

using scala_detail::ProtocolOrders;

enum Place : uint8_t { kCurrent, kCount0, kCount1, kEpoch, kSlot, kPlaces };

struct Write {
  Place place;
  int value;
  bool seq_cst;
  auto operator<=>(const Write&) const = default;
};

struct Thread {
  int pc = 0;
  std::vector<Write> buffer;

  auto operator<=>(const Thread&) const = default;

  bool has_write_to(Place p) const {
    for (const Write& w : buffer)
      if (w.place == p)
        return true;
    return false;
  }

  bool has_seq_cst_write() const {
    for (const Write& w : buffer)
      if (w.seq_cst)
        return true;
    return false;
  }
};

constexpr int kEntries = 2;      // reader entries, one after the other
constexpr int kPublications = 3; // snapshots 1..3 replace snapshot 0 in turn

// What both models hold: the memory and the two threads.
struct Threads {
  int memory[kPlaces] = {0, 0, 0, 0, 0};
  Thread reader;
  Thread publisher;

  auto operator<=>(const Threads&) const = default;

  // What thread t reads at p: its own latest write to p, else memory.
  int read(const Thread& t, Place p) const {
    for (auto w = t.buffer.rbegin(); w != t.buffer.rend(); ++w)
      if (w->place == p)
        return w->value;
    return memory[p];
  }
};

// The counted path.
struct State : Threads {
  // The reader.
  int entry = 0;
  int parity = 0;
  int held = -1; // the snapshot it loaded and may still use; −1: none
  // The publisher.
  int publication = 0;
  int pass = 0;
  uint32_t retired_now = 0; // snapshots as bits
  uint32_t retired_before = 0;
  uint32_t freed = 0;

  auto operator<=>(const State&) const = default;
};

bool is_seq_cst(std::memory_order o) {
  return o == std::memory_order_seq_cst;
}

// Whether a load (or the load of a read-modify-write) of this order may run
// now: not while one of its thread's sequentially consistent writes waits.
bool may_load(const Thread& t, std::memory_order o) {
  return !(is_seq_cst(o) && t.has_seq_cst_write());
}

void write(Thread& t, Place p, int value, std::memory_order o) {
  t.buffer.push_back({p, value, is_seq_cst(o)});
}

Place count_of(int parity) {
  return parity == 0 ? kCount0 : kCount1;
}

// One step of the reader's program, or false when it cannot run now.
bool reader_step(State& s, const ProtocolOrders& o) {
  Thread& t = s.reader;
  switch (t.pc) {
  case 0: // parity = epoch & 1
    if (s.entry == kEntries || !may_load(t, o.epoch_read))
      return false;
    s.parity = s.read(t, kEpoch) & 1;
    break;
  case 1: // readers[parity].fetch_add(1)
    if (!may_load(t, o.count_in))
      return false;
    write(t, count_of(s.parity), s.read(t, count_of(s.parity)) + 1, o.count_in);
    break;
  case 2: // held = current.load()
    if (!may_load(t, o.load_current))
      return false;
    s.held = s.read(t, kCurrent);
    break;
  case 3: // readers[parity].fetch_sub(1): the snapshot is no longer used
    if (!may_load(t, o.count_out))
      return false;
    write(t, count_of(s.parity), s.read(t, count_of(s.parity)) - 1, o.count_out);
    s.held = -1;
    ++s.entry;
    t.pc = 0;
    return true;
  }
  ++t.pc;
  return true;
}

// One step of the publisher's program (a publication, then reclaim's
// passes), or false when it cannot run now.
bool publisher_step(State& s, const ProtocolOrders& o) {
  Thread& t = s.publisher;
  if (s.publication == kPublications)
    return false;
  if (t.pc == 0) { // old = current.exchange(next); retire old
    if (!may_load(t, o.exchange))
      return false;
    const int old = s.read(t, kCurrent);
    write(t, kCurrent, s.publication + 1, o.exchange);
    s.retired_now |= 1u << old;
    s.pass = 0;
    t.pc = 1;
    return true;
  }
  // A pass of reclaim: when no reader counted in on the other parity, free
  // what was retired before, move what was retired now, advance the epoch.
  if (!may_load(t, o.count_check))
    return false;
  const int e = s.read(t, kEpoch); // its own store: relaxed in the code
  bool done = true;
  if (s.read(t, count_of((e + 1) & 1)) == 0) {
    s.freed |= s.retired_before;
    s.retired_before = s.retired_now;
    s.retired_now = 0;
    write(t, kEpoch, e + 1, o.epoch_advance);
    done = ++s.pass == 2 || s.retired_before == 0;
  }
  if (done) {
    ++s.publication;
    t.pc = 0;
  }
  return true;
}

// The first buffered write of a thread reaches memory.
bool flush(Threads& s, Thread Threads::*thread) {
  Thread& t = s.*thread;
  if (t.buffer.empty())
    return false;
  s.memory[t.buffer.front().place] = t.buffer.front().value;
  t.buffer.erase(t.buffer.begin());
  return true;
}

struct Outcome {
  bool use_after_free = false;
  std::size_t states = 0;
  std::string trace; // the steps to the first use after free
};

// Every interleaving of the model's two programs from `s`, with every
// moment a buffered write may reach memory, until a freed snapshot is held.
template <class S, class Orders>
void explore(const S& s, const Orders& o, std::set<S>& seen, std::string& path, Outcome& out) {
  if (out.use_after_free || !seen.insert(s).second)
    return;
  ++out.states;
  if (s.held >= 0 && (s.freed >> s.held & 1u) != 0) {
    out.use_after_free = true;
    out.trace = path;
    return;
  }
  const auto branch = [&](char name, auto step) {
    S next = s;
    if (!step(next))
      return;
    path.push_back(name);
    explore(next, o, seen, path, out);
    path.pop_back();
  };
  branch('r', [&](S& n) { return reader_step(n, o); });
  branch('p', [&](S& n) { return publisher_step(n, o); });
  branch('R', [&](S& n) { return flush(n, &Threads::reader); });
  branch('P', [&](S& n) { return flush(n, &Threads::publisher); });
}

template <class S, class Orders> Outcome run_model(const S& start, const Orders& o) {
  std::set<S> seen;
  std::string path;
  Outcome out;
  explore(start, o, seen, path, out);
  return out;
}

// r, p: a step of the reader or the publisher; R, P: a buffered write of
// theirs reaches memory.
std::string legend(const Outcome& out) {
  return "steps to a snapshot freed while the reader holds it: " + out.trace;
}

// The slot path. The slot holds 0 (free) or 1 + the snapshot its reader
// named.
using scala_detail::SlotOrders;

struct SlotState : Threads {
  int entry = 0;
  int named = -1;  // the snapshot the reader named (or is about to)
  int renames = 0; // its renames in this entry
  int held = -1;   // the snapshot the reader took and may still use; −1: none
  int publication = 0;
  int seen = 0;         // the slot as the publisher's scan read it
  uint32_t retired = 0; // snapshots as bits
  uint32_t freed = 0;
  bool checks = true; // the reader checks `current` after naming
  // The resident path: the reader keeps its slot when it leaves, and at
  // its next entry loads `current` against the snapshot the slot names.
  bool resident = false;
  bool owned = false;         // the reader keeps the slot (between entries too)
  bool giving_up = false;     // its checks did not settle: it gives the slot back
  bool renamed_checks = true; // the resident reader checks after renaming

  auto operator<=>(const SlotState&) const = default;
};

constexpr int kFree = 0;

bool reader_step(SlotState& s, const SlotOrders& o) {
  Thread& t = s.reader;
  switch (t.pc) {
  case 0: // named = current.load()
    if (s.entry == kEntries)
      return false;
    if (s.owned) {
      // The resident entry: current against what the slot still names;
      // the same one held at once, a newer one named and checked.
      if (!may_load(t, o.resident))
        return false;
      const int now = s.read(t, kCurrent);
      if (now == s.named) {
        s.held = s.named;
        t.pc = 3;
        return true;
      }
      s.named = now;
      write(t, kSlot, 1 + s.named, o.rename);
      if (!s.renamed_checks) {
        s.held = s.named;
        t.pc = 3;
        return true;
      }
      t.pc = 2;
      return true;
    }
    if (!may_load(t, o.guess))
      return false;
    s.named = s.read(t, kCurrent);
    break;
  case 1: // claim: slot free -> named (only this reader writes the slot)
    if (!may_load(t, o.claim) || s.read(t, kSlot) != kFree)
      return false;
    write(t, kSlot, 1 + s.named, o.claim);
    break;
  case 2: { // check: current still the one named; else name the newer one
    if (!may_load(t, o.load_current))
      return false;
    const int now = s.read(t, kCurrent);
    if (now == s.named || !s.checks) {
      s.held = s.named;
      s.owned = s.resident;
      break;
    }
    if (s.renames == scala_detail::kSlotRenames) {
      t.pc = 3; // gives the slot back (the counted path, modelled apart)
      s.giving_up = true;
      return true;
    }
    ++s.renames;
    s.named = now;
    write(t, kSlot, 1 + s.named, o.rename);
    return true; // the check again
  }
  case 3: // leave: slot := free; on the resident path nothing, the slot kept
    if (s.owned && !s.giving_up) {
      s.held = -1;
      s.renames = 0;
      ++s.entry;
      t.pc = 0;
      return true;
    }
    write(t, kSlot, kFree, o.leave);
    s.held = -1;
    s.named = -1;
    s.renames = 0;
    s.owned = false;
    s.giving_up = false;
    ++s.entry;
    t.pc = 0;
    return true;
  }
  ++t.pc;
  return true;
}

bool publisher_step(SlotState& s, const SlotOrders& o) {
  Thread& t = s.publisher;
  if (s.publication == kPublications)
    return false;
  switch (t.pc) {
  case 0: { // old = current.exchange(next); retire old
    if (!may_load(t, o.exchange))
      return false;
    const int old = s.read(t, kCurrent);
    write(t, kCurrent, s.publication + 1, o.exchange);
    s.retired |= 1u << old;
    break;
  }
  case 1: // seen = slot.load()
    if (!may_load(t, o.scan))
      return false;
    s.seen = s.read(t, kSlot);
    break;
  case 2: { // free every retired snapshot the slot does not name
    const uint32_t kept = s.seen != kFree ? 1u << (s.seen - 1) : 0u;
    s.freed |= s.retired & ~kept;
    s.retired &= kept;
    ++s.publication;
    t.pc = 0;
    return true;
  }
  }
  ++t.pc;
  return true;
}

Outcome run_slot_model(const SlotOrders& o, bool checks = true, bool resident = false,
                       bool renamed_checks = true) {
  SlotState start;
  start.checks = checks;
  start.resident = resident;
  start.renamed_checks = renamed_checks;
  return run_model(start, o);
}

TEST(ProtocolModel, TheLibrarysOrdersNeverFreeAHeldSnapshot) {
  const Outcome out = run_model(State{}, scala_detail::kOrders);
  EXPECT_FALSE(out.use_after_free) << legend(out);
  // The model did explore: thousands of states, not a handful.
  EXPECT_GT(out.states, 1000u);
}

// Each of the pairing's four steps weakened alone, as far as it can be
// while still acquiring and releasing.
TEST(ProtocolModel, EachWeakenedStepOfThePairingFreesAHeldSnapshot) {
  struct Case {
    const char* step;
    ProtocolOrders orders;
  };
  ProtocolOrders count_in = scala_detail::kOrders;
  count_in.count_in = std::memory_order_acq_rel;
  ProtocolOrders load_current = scala_detail::kOrders;
  load_current.load_current = std::memory_order_acquire;
  ProtocolOrders exchange = scala_detail::kOrders;
  exchange.exchange = std::memory_order_acq_rel;
  ProtocolOrders count_check = scala_detail::kOrders;
  count_check.count_check = std::memory_order_acquire;
  const Case cases[] = {
      {"the reader's fetch_add", count_in},
      {"the reader's load of current", load_current},
      {"the publisher's exchange", exchange},
      {"the publisher's load of a count", count_check},
  };
  for (const Case& c : cases) {
    const Outcome out = run_model(State{}, c.orders);
    EXPECT_TRUE(out.use_after_free)
        << c.step << " weakened: the model found no fault in " << out.states << " states";
  }
}

TEST(ProtocolModel, TheSlotOrdersNeverFreeAHeldSnapshot) {
  const Outcome out = run_slot_model(scala_detail::kSlotOrders);
  EXPECT_FALSE(out.use_after_free) << legend(out);
  EXPECT_GT(out.states, 1000u);
}

// The slot path's pairing, each of its five steps weakened alone.
TEST(ProtocolModel, EachWeakenedStepOfTheSlotPairingFreesAHeldSnapshot) {
  struct Case {
    const char* step;
    SlotOrders orders;
  };
  SlotOrders claim = scala_detail::kSlotOrders;
  claim.claim = std::memory_order_acq_rel;
  SlotOrders load_current = scala_detail::kSlotOrders;
  load_current.load_current = std::memory_order_acquire;
  SlotOrders rename = scala_detail::kSlotOrders;
  rename.rename = std::memory_order_release;
  SlotOrders exchange = scala_detail::kSlotOrders;
  exchange.exchange = std::memory_order_acq_rel;
  SlotOrders scan = scala_detail::kSlotOrders;
  scan.scan = std::memory_order_acquire;
  const Case cases[] = {
      {"the reader's claim of its slot", claim},
      {"the reader's check of current", load_current},
      {"the reader's naming of a newer snapshot", rename},
      {"the publisher's exchange", exchange},
      {"the publisher's load of the slot", scan},
  };
  for (const Case& c : cases) {
    for (const bool resident : {false, true}) {
      const Outcome out = run_slot_model(c.orders, true, resident);
      EXPECT_TRUE(out.use_after_free)
          << c.step << " weakened" << (resident ? " (resident path)" : "")
          << ": the model found no fault in " << out.states << " states";
    }
  }
}

// The resident path: the reader keeps its slot across entries and, while
// no publication came, holds the snapshot it names after one load of
// `current`.
TEST(ProtocolModel, TheResidentPathNeverFreesAHeldSnapshot) {
  const Outcome out = run_slot_model(scala_detail::kSlotOrders, true, true);
  EXPECT_FALSE(out.use_after_free) << legend(out);
  EXPECT_GT(out.states, 1000u);
}

// Its steady-state load pairs with nothing: relaxed, it still holds only
// snapshots no publication frees (its safety rests on the earlier naming
// and check, which the cases above weaken).
TEST(ProtocolModel, TheResidentLoadNeedsNoPairing) {
  SlotOrders relaxed = scala_detail::kSlotOrders;
  relaxed.resident = std::memory_order_relaxed;
  const Outcome out = run_slot_model(relaxed, true, true);
  EXPECT_FALSE(out.use_after_free) << legend(out);
}

// A resident reader that takes a newer snapshot it named without checking
// `current` again holds a freed one: the model sees it.
TEST(ProtocolModel, AResidentReaderThatDoesNotCheckAfterRenamingHoldsAFreedSnapshot) {
  const Outcome out = run_slot_model(scala_detail::kSlotOrders, true, true, false);
  EXPECT_TRUE(out.use_after_free) << "the model found no fault in " << out.states << " states";
}

// A reader that takes the snapshot it named without checking `current`
// again may hold one that a publication freed before the naming reached
// it: the model sees it.
TEST(ProtocolModel, AReaderThatDoesNotCheckAfterNamingHoldsAFreedSnapshot) {
  const Outcome out = run_slot_model(scala_detail::kSlotOrders, false);
  EXPECT_TRUE(out.use_after_free) << "the model found no fault in " << out.states << " states";
}

} // namespace
