// The real-time protocol's narrow windows, forced: a thread parked at one
// of the library's pause points (compiled into this test's copy of the
// library only) while other threads publish, read and convert. A reader
// must keep a whole snapshot however long it is parked and whatever was
// published meanwhile; a publication must be whole when it takes effect;
// a half-written cached pair must never answer. Run under AddressSanitizer
// (which sees a freed snapshot) and ThreadSanitizer (label concurrency).
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "realtime.h"
#include "support.h"

namespace {

using namespace engine_test;
using scala_detail::Pause;
using scala_detail::ReadGuard;

// Parks the one thread that asked for it, once, at the point asked for,
// until released.
struct Parking {
  std::atomic<int> point{-1};
  std::atomic<bool> parked{false};
  std::atomic<bool> release{false};
};
Parking parking;
thread_local bool t_may_park = false;

void hook(Pause where, const void*) {
  if (!t_may_park || parking.point.load() != static_cast<int>(where))
    return;
  parking.point.store(-1);
  parking.parked.store(true);
  while (!parking.release.load())
    std::this_thread::yield();
}

// Arms the parking for `where`; the hook is installed for the test's time.
class ParkAt {
public:
  explicit ParkAt(Pause where) {
    parking.parked.store(false);
    parking.release.store(false);
    parking.point.store(static_cast<int>(where));
    scala_detail::pause_hook.store(&hook);
  }
  ~ParkAt() {
    release();
    scala_detail::pause_hook.store(nullptr);
    parking.point.store(-1);
  }
  ParkAt(const ParkAt&) = delete;
  ParkAt& operator=(const ParkAt&) = delete;
  void wait_parked() const {
    while (!parking.parked.load())
      std::this_thread::yield();
  }
  void release() const { parking.release.store(true); }
};

void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load())
    std::this_thread::yield();
}

// A reader parked while it enters and publications meanwhile; then the
// reader loads, holds its snapshot while more are published, and reads it
// whole. With a slot: parked after loading the snapshot, before naming it
// in the slot, or after naming it, before checking that it is still in
// force. With every slot taken: parked before counting
// itself in, on the parity of an epoch that may be stale by then, or
// after, before loading the snapshot.
TEST(Protocol, AReaderParkedWhileEnteringKeepsAWholeSnapshot) {
  struct Case {
    Pause where;
    int while_parked; // publications while the reader is parked
    int while_held;   // publications while it holds its snapshot
    bool slots_taken; // every slot held by another reader
  };
  const Case cases[] = {
      {Pause::ReaderSlotClaimed, 1, 3, false}, {Pause::ReaderSlotClaimed, 5, 5, false},
      {Pause::ReaderSlotLoaded, 1, 3, false},  {Pause::ReaderSlotLoaded, 5, 5, false},
      {Pause::ReaderEpochRead, 1, 3, true},    {Pause::ReaderEpochRead, 2, 3, true},
      {Pause::ReaderEpochRead, 5, 5, true},    {Pause::ReaderRegistered, 1, 3, true},
      {Pause::ReaderRegistered, 2, 3, true},   {Pause::ReaderRegistered, 5, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pause " + std::to_string(static_cast<int>(c.where)) + ", " +
                 std::to_string(c.while_parked) + " publications");
    Owner o;
    t_scala* x = o.x();
    double base = 300.0;
    scala_set_base(x, base);
    std::vector<std::unique_ptr<ReadGuard>> others;
    for (size_t k = 0; c.slots_taken && k < scala_detail::kReaderSlots; ++k)
      others.push_back(std::make_unique<ReadGuard>(x->rt));
    std::atomic<bool> loaded{false};
    std::atomic<bool> go{false};
    double seen_base = 0.0;
    double seen_tonic = 0.0;
    double seen_offset = 0.0;
    ParkAt park(c.where);
    std::thread reader([&] {
      t_may_park = true;
      const ReadGuard guard(x->rt);
      t_may_park = false;
      loaded.store(true);
      wait_for(go);
      // Freed memory here is what AddressSanitizer reports.
      const scala_detail::Snapshot& s = guard.snapshot();
      seen_base = s.base;
      seen_tonic = s.tonic_hz;
      seen_offset = s.offsets.back() + s.offsets[1];
    });
    park.wait_parked();
    for (int i = 0; i < c.while_parked; ++i)
      scala_set_base(x, base += 10.0);
    // Either way the reader takes what is in force when it goes on: a
    // slot reader finds the snapshot it named replaced and names the new
    // one; a counted reader loads it then.
    const double loaded_base = base;
    park.release();
    wait_for(loaded);
    for (int i = 0; i < c.while_held; ++i)
      scala_set_base(x, base += 10.0);
    go.store(true);
    reader.join();
    // The snapshot it took, whole.
    EXPECT_EQ(seen_base, loaded_base);
    EXPECT_EQ(seen_tonic, loaded_base / exp2_(0.75));
    EXPECT_EQ(seen_offset, 1.0 + record_offset(x, 1));
  }
}

// A block's reader on the resident path, parked while it enters: at its
// first entry after loading the snapshot it claims a resident slot for,
// or, keeping a slot from an earlier block, after naming the newer
// snapshot that publications put in force meanwhile, before checking it.
// Publications while it is parked and while it holds its snapshot; it
// takes what is in force when it goes on, and reads it whole.
TEST(Protocol, AResidentReaderParkedWhileEnteringKeepsAWholeSnapshot) {
  struct Case {
    Pause where;
    bool kept;        // the reader keeps a slot from an earlier block
    int before;       // publications between that block and this entry
    int while_parked; // publications while the reader is parked
    int while_held;   // publications while it holds its snapshot
  };
  const Case cases[] = {
      {Pause::ReaderSlotLoaded, false, 0, 1, 3},
      {Pause::ReaderSlotLoaded, false, 0, 5, 5},
      {Pause::ReaderSlotClaimed, true, 1, 1, 3},
      {Pause::ReaderSlotClaimed, true, 3, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pause " + std::to_string(static_cast<int>(c.where)) + ", " +
                 std::to_string(c.while_parked) + " publications");
    Owner o;
    t_scala* x = o.x();
    double base = 300.0;
    scala_set_base(x, base);
    std::atomic<bool> kept{false};
    std::atomic<bool> published{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> go{false};
    double seen_base = 0.0;
    double seen_tonic = 0.0;
    double seen_offset = 0.0;
    ParkAt park(c.where);
    std::thread reader([&] {
      if (c.kept) {
        const ReadGuard earlier(x->rt, ReadGuard::kResident);
      }
      kept.store(true);
      wait_for(published);
      t_may_park = true;
      const ReadGuard guard(x->rt, ReadGuard::kResident);
      t_may_park = false;
      loaded.store(true);
      wait_for(go);
      // Freed memory here is what AddressSanitizer reports.
      const scala_detail::Snapshot& s = guard.snapshot();
      seen_base = s.base;
      seen_tonic = s.tonic_hz;
      seen_offset = s.offsets.back() + s.offsets[1];
    });
    wait_for(kept);
    for (int i = 0; i < c.before; ++i)
      scala_set_base(x, base += 10.0);
    published.store(true);
    park.wait_parked();
    for (int i = 0; i < c.while_parked; ++i)
      scala_set_base(x, base += 10.0);
    const double loaded_base = base;
    park.release();
    wait_for(loaded);
    for (int i = 0; i < c.while_held; ++i)
      scala_set_base(x, base += 10.0);
    go.store(true);
    reader.join();
    EXPECT_EQ(seen_base, loaded_base);
    EXPECT_EQ(seen_tonic, loaded_base / exp2_(0.75));
    EXPECT_EQ(seen_offset, 1.0 + record_offset(x, 1));
    // What the thread's slot kept is one snapshot at most.
    scala_set_base(x, base += 10.0);
    EXPECT_LE(scala_detail::retired_count(x), 1u);
  }
}

// A reader whose every check finds the snapshot it named replaced (a
// publication comes before each) gives its slot back after its renames and
// counts itself in: it still holds the snapshot in force, whole.
TEST(Protocol, AReaderOutrunByPublicationsCountsItselfIn) {
  Owner o;
  static t_scala* x;
  static double base;
  static int publications;
  x = o.x();
  base = 300.0;
  publications = 0;
  scala_set_base(x, base);
  scala_detail::pause_hook.store([](Pause where, const void*) {
    if (where == Pause::ReaderSlotClaimed) {
      ++publications;
      scala_set_base(x, base += 10.0);
    }
  });
  {
    const ReadGuard guard(x->rt);
    scala_detail::pause_hook.store(nullptr);
    EXPECT_EQ(publications, scala_detail::kSlotRenames + 1);
    EXPECT_EQ(guard.snapshot().base, base);
    EXPECT_EQ(guard.snapshot().tonic_hz, base / exp2_(0.75));
    for (const auto& slot : x->rt->slots)
      EXPECT_EQ(slot.load(), scala_detail::kSlotFree);
    EXPECT_EQ(x->rt->readers[0].load() + x->rt->readers[1].load(), 1u);
  }
  EXPECT_EQ(x->rt->readers[0].load() + x->rt->readers[1].load(), 0u);
}

// The publisher parked between putting a snapshot in force and retiring
// the one it replaced: readers entering meanwhile see the new tuning whole
// (a field written after the exchange would show here), and a reader that
// entered before still holds the old one.
TEST(Protocol, ASnapshotIsWholeWhenItTakesEffect) {
  Owner o;
  t_scala* x = o.x();
  Owner reference;
  Array scale = make_list({5, 200, 0, 400, 0, 700, 0, 900, 0, 1200, 0});
  ASSERT_EQ(scala_updateScale(reference.x(), scale.get()), 1);
  const double notes[] = {60.0, 61.3, 64.5, 70.0, 72.25};
  std::vector<double> want;
  for (double note : notes)
    want.push_back(scala_notehz(reference.x(), note));
  std::vector<double> before;
  for (double note : notes)
    before.push_back(scala_notehz(x, note));

  auto old_guard = std::make_unique<ReadGuard>(x->rt);
  ParkAt park(Pause::WriterExchanged);
  std::thread writer([&] {
    t_may_park = true;
    scala_updateScale(x, scale.get());
    t_may_park = false;
  });
  park.wait_parked();
  // Several readers while the publisher is parked.
  std::vector<std::vector<double>> got(3);
  std::vector<std::thread> readers;
  for (auto& g : got)
    readers.emplace_back([&g, x, &notes] {
      for (double note : notes)
        g.push_back(scala_notehz(x, note));
      double block[5];
      scala_notehz_block(x, notes, block, 5);
      g.insert(g.end(), block, block + 5);
    });
  for (std::thread& t : readers)
    t.join();
  EXPECT_EQ(old_guard->snapshot().scale_size, 12);
  park.release();
  writer.join();
  old_guard.reset();
  std::vector<double> twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  for (const auto& g : got)
    EXPECT_EQ(g, twice);
  EXPECT_NE(want, before);
}

// A cache writer parked between the note and the frequency of its pair:
// another thread must not take the half-written pair for a whole one, in
// either direction, and must not wait for it either.
TEST(Protocol, AHalfWrittenCachedPairNeverAnswers) {
  Owner o;
  t_scala* x = o.x();
  const double held_hz = scala_notehz(x, 60.0); // (60, hz) cached
  const double want70 = reference_notehz(x, 70.0);
  ParkAt park(Pause::CacheWriting);
  std::thread writer([&] {
    t_may_park = true;
    scala_notehz(x, 70.0); // stores 70, parks before its frequency
    t_may_park = false;
  });
  park.wait_parked();
  EXPECT_EQ(x->last_midi, 70.0);
  EXPECT_EQ(scala_notehz(x, 70.0), want70);
  EXPECT_NE(scala_hznote(x, held_hz), 70.0);
  double out[4];
  const double in[4] = {70.0, 70.0, 70.0, 70.0};
  x->custom_scale = 1; // a tuning in effect, so that the block converts
  scala_publish(x);
  EXPECT_EQ(scala_sound_block(x, in, out, 4), SCALA_BLOCK_TUNED);
  for (double y : out)
    EXPECT_EQ(y, want70);
  park.release();
  writer.join();
}

} // namespace
