// The snapshot machinery, driven from one thread: what a snapshot holds,
// reclamation of replaced snapshots while readers hold them, and the cache
// guard (generation tags, writers that find the guard taken).
#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "realtime.h"
#include "support.h"

namespace {

using namespace engine_test;
using scala_detail::ReadGuard;
using scala_detail::Snapshot;

uint64_t current_tag(t_scala* x) {
  const ReadGuard guard(x->rt);
  return guard.snapshot().tag;
}

TEST(Snapshot, MirrorsTheRecord) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_EQ(install_scale(x, {3, 200, 0, 3, 2, 1200, 0}), 1);
  ASSERT_EQ(install_map(x, {4, 10, 90, 61, 64, 415.0, 3, 2, "x", 0, 7, 1}), 1);
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  EXPECT_EQ(s.scale_size, 3);
  ASSERT_EQ(s.offsets.size(), 4u);
  EXPECT_TRUE(same_bits(s.offsets[0], 0.0));
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(s.offsets[static_cast<size_t>(k)], record_offset(x, k));
  EXPECT_EQ(s.period, x->period);
  EXPECT_EQ(s.tonic_hz, x->tonic_hz);
  EXPECT_EQ(s.base, 415.0);
  EXPECT_EQ(s.mid, 61);
  EXPECT_EQ(s.map_size, 4);
  EXPECT_EQ(s.first_note, 10);
  EXPECT_EQ(s.last_note, 90);
  EXPECT_EQ(s.octave_degree, 3);
  EXPECT_EQ(s.map_entries, 5);
  EXPECT_EQ(std::vector<int32_t>(s.entries.begin(), s.entries.end()),
            (std::vector<int32_t>{2, -1, 0, 7, 1}));
  EXPECT_TRUE(s.in_effect); // mid 61
  EXPECT_EQ(s.tag, s.generation);
}

TEST(Snapshot, GenerationsIncrease) {
  Owner o;
  t_scala* x = o.x();
  uint64_t last = 0;
  for (int i = 0; i < 5; ++i) {
    scala_set_base(x, 400.0 + i);
    const ReadGuard guard(x->rt);
    const uint64_t now = guard.snapshot().generation;
    EXPECT_GT(now, last);
    last = now;
    // A new base changes the tonic, and so every result: a tag of its own.
    EXPECT_EQ(guard.snapshot().tag, now);
    EXPECT_EQ(guard.snapshot().base, 400.0 + i);
  }
}

TEST(Reclamation, WithoutReadersNothingIsKept) {
  Owner o;
  t_scala* x = o.x();
  for (int i = 0; i < 100; ++i)
    scala_set_base(x, 100.0 + i);
  EXPECT_EQ(scala_detail::retired_count(x), 0u);
}

TEST(Reclamation, AHeldSnapshotOutlivesItsReplacements) {
  Owner o;
  t_scala* x = o.x();
  scala_set_base(x, 300.0);
  {
    const ReadGuard guard(x->rt);
    const Snapshot& held = guard.snapshot();
    for (int i = 0; i < 20; ++i)
      scala_set_base(x, 500.0 + i);
    // Still readable (AddressSanitizer would see a freed one) and unchanged.
    EXPECT_EQ(held.base, 300.0);
    EXPECT_EQ(held.tonic_hz, 300.0 / exp2_(0.0 * 1.0 + 900 / 1200.0));
    EXPECT_GT(scala_detail::retired_count(x), 0u);
    EXPECT_LE(scala_detail::retired_count(x), 20u);
    // A reader entering now sees the newest.
    const ReadGuard late(x->rt);
    EXPECT_EQ(late.snapshot().base, 519.0);
  }
  scala_set_base(x, 440.0);
  EXPECT_EQ(scala_detail::retired_count(x), 0u);
}

// The audio thread's pattern: always one block in flight, each block
// entering before the previous one leaves. Memory stays bounded.
TEST(Reclamation, OverlappingReadersKeepMemoryBounded) {
  Owner o;
  t_scala* x = o.x();
  std::vector<std::unique_ptr<ReadGuard>> guards;
  guards.push_back(std::make_unique<ReadGuard>(x->rt));
  for (int i = 0; i < 200; ++i) {
    scala_set_base(x, 200.0 + i);
    guards.push_back(std::make_unique<ReadGuard>(x->rt));
    EXPECT_EQ(guards.back()->snapshot().base, 200.0 + i);
    guards.erase(guards.begin());
    EXPECT_LE(scala_detail::retired_count(x), 2u) << i;
  }
}

TEST(CacheGuard, PairsAreTaggedWithTheirTuning) {
  Owner o;
  t_scala* x = o.x();
  scala_updateLast(x, 64.0, 1234.5);
  EXPECT_EQ(scala_notehz(x, 64.0), 1234.5);
  // A publication that changes nothing a conversion reads keeps the pair.
  x->custom_scale = 1;
  scala_publish(x);
  EXPECT_EQ(scala_notehz(x, 64.0), 1234.5);
  // One that changes a conversion's result drops it, although last_valid
  // still says 1: the pair belongs to the replaced tuning.
  x->tonic_hz = 300.0;
  scala_publish(x);
  EXPECT_EQ(x->last_valid, 1);
  EXPECT_EQ(scala_notehz(x, 64.0), reference_notehz(x, 64.0));
  const uint64_t tag = current_tag(x);
  scala_detail::cache_write(x, tag, 70.0, 99.0);
  EXPECT_TRUE(scala_detail::cache_read(x, tag).valid);
  EXPECT_FALSE(scala_detail::cache_read(x, tag + 1).valid);
  EXPECT_FALSE(scala_detail::cache_read(x, tag - 1).valid);
  scala_clear_cache(x);
  EXPECT_EQ(x->last_valid, 0);
  EXPECT_FALSE(scala_detail::cache_read(x, tag).valid);
}

TEST(CacheGuard, NoReadOrWriteWhileAnotherWriterHoldsIt) {
  Owner o;
  t_scala* x = o.x();
  const uint64_t generation = current_tag(x);
  scala_detail::cache_write(x, generation, 61.0, 11.0);
  // Another thread is between claiming the guard and releasing it.
  const uint64_t seq = x->rt->cache_seq.load();
  x->rt->cache_seq.store(seq + 1);
  EXPECT_FALSE(scala_detail::cache_read(x, generation).valid);
  scala_detail::cache_write(x, generation, 62.0, 22.0); // skipped, never waits
  EXPECT_EQ(x->last_midi, 61.0);
  EXPECT_EQ(x->last_hz, 11.0);
  // A conversion meanwhile computes and leaves the cache to the other writer.
  EXPECT_EQ(scala_notehz(x, 61.0), reference_notehz(x, 61.0));
  EXPECT_EQ(x->last_hz, 11.0);
  x->rt->cache_seq.store(seq + 2);
  const scala_detail::CachedPair pair = scala_detail::cache_read(x, generation);
  EXPECT_TRUE(pair.valid);
  EXPECT_EQ(pair.midi, 61.0);
  EXPECT_EQ(pair.hz, 11.0);
}

} // namespace

// The slots a block's reader keeps across blocks: which names what, read
// on the test's own thread between blocks.
struct ResidentView {
  int slots = 0;       // resident slots taken
  int mine = -1;       // the one the calling thread keeps, or −1
  uintptr_t named = 0; // what that one names
};
ResidentView resident_view(t_scala* x) {
  ResidentView v;
  for (std::size_t i = 0; i < scala_detail::kResidentSlots; ++i) {
    if (x->rt->slots[i].load() == scala_detail::kSlotFree)
      continue;
    ++v.slots;
    if (x->rt->residents[i].load() == scala_detail::thread_word()) {
      v.mine = static_cast<int>(i);
      v.named = x->rt->slots[i].load();
    }
  }
  return v;
}

uintptr_t current_of(t_scala* x) {
  return reinterpret_cast<uintptr_t>(x->rt->current.load());
}

// A tuned block through the door, not a held one (the held route enters
// no slot).
void tuned_block(t_scala* x) {
  scala_clear_cache(x);
  const double in[4] = {60.0, 61.25, 62.5, 70.0};
  double out[4];
  ASSERT_EQ(scala_sound_block(x, in, out, 4), SCALA_BLOCK_TUNED);
}

// One thread's blocks keep one slot, naming the snapshot in force: the
// same slot and snapshot from block to block, the newer one after a
// publication, and at most the one it last named kept once replaced.
TEST(ResidentSlot, ABlockReaderKeepsOneSlotAcrossBlocks) {
  if (scala_detail::thread_word() == 0)
    GTEST_SKIP() << "no resident slots in this build";
  Owner o;
  t_scala* x = o.x();
  x->custom_scale = 1; // a tuning in effect, so that blocks convert
  scala_publish(x);
  tuned_block(x);
  const ResidentView first = resident_view(x);
  ASSERT_EQ(first.slots, 1);
  ASSERT_GE(first.mine, 0);
  EXPECT_EQ(first.named, current_of(x));
  tuned_block(x);
  const ResidentView second = resident_view(x);
  EXPECT_EQ(second.mine, first.mine);
  EXPECT_EQ(second.named, first.named);
  for (int i = 0; i < 5; ++i) {
    const uintptr_t before = current_of(x);
    scala_set_base(x, 300.0 + i);
    // Kept: the slot still names the replaced snapshot until the next block.
    EXPECT_EQ(resident_view(x).named, before);
    EXPECT_EQ(scala_detail::retired_count(x), 1u) << i;
    tuned_block(x);
    const ResidentView after = resident_view(x);
    EXPECT_EQ(after.mine, first.mine);
    EXPECT_EQ(after.named, current_of(x));
  }
  // The snapshot it named before is freed at the next publication.
  scala_set_base(x, 440.0);
  EXPECT_EQ(scala_detail::retired_count(x), 1u);
}

// Each live thread that runs blocks keeps a slot of its own, as long as
// resident slots are free; a thread beyond them takes a slot for the
// block and gives it back. A thread that ended leaves its slot to the
// next thread that gets its thread word (glibc reuses a joined thread's
// stack, and with it the word).
TEST(ResidentSlot, EachLiveThreadKeepsItsOwnUntilTheyRunOut) {
  if (scala_detail::thread_word() == 0)
    GTEST_SKIP() << "no resident slots in this build";
  Owner o;
  t_scala* x = o.x();
  x->custom_scale = 1;
  scala_publish(x);
  constexpr std::size_t kThreads = scala_detail::kResidentSlots + 2;
  std::latch ran(kThreads);
  std::latch done(1);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < kThreads; ++t)
    readers.emplace_back([&] {
      const double in[3] = {48.5, 72.0, 90.25};
      double out[3];
      EXPECT_EQ(scala_sound_block(x, in, out, 3), SCALA_BLOCK_TUNED);
      ran.count_down();
      done.wait();
    });
  ran.wait();
  // Only the resident slots stay taken, each by another live thread.
  std::vector<uintptr_t> owners;
  for (std::size_t i = 0; i < scala_detail::kReaderSlots; ++i) {
    const bool taken = x->rt->slots[i].load() != scala_detail::kSlotFree;
    EXPECT_EQ(taken, i < scala_detail::kResidentSlots) << i;
    if (i < scala_detail::kResidentSlots)
      owners.push_back(x->rt->residents[i].load());
  }
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(std::adjacent_find(owners.begin(), owners.end()), owners.end());
  EXPECT_EQ(std::count(owners.begin(), owners.end(), uintptr_t{0}), 0);
  done.count_down();
  for (std::thread& r : readers)
    r.join();
  // Threads that ended keep their slots: one snapshot each, no more.
  scala_set_base(x, 300.0);
  EXPECT_EQ(scala_detail::retired_count(x), 1u);
}

// The cached pair is written once a block, and only when the block leaves
// another pair than it found: a block that ends on the cached note stores
// nothing (the guard's count stays), one that ends on a new note stores
// it, and the next block of that note is filled as a held one.
TEST(CachedPair, ABlockWritesItOnceAndOnlyWhenItChanges) {
  Owner o;
  t_scala* x = o.x();
  x->custom_scale = 1; // a tuning in effect, so that blocks convert
  scala_publish(x);
  const double held_hz = scala_notehz(x, 70.0); // (70, hz) cached
  const uint64_t before = x->rt->cache_seq.load();
  const double back[5] = {70.0, 62.0, 63.5, 64.0, 70.0};
  double out[5];
  ASSERT_EQ(scala_sound_block(x, back, out, 5), SCALA_BLOCK_TUNED);
  EXPECT_EQ(out[4], held_hz);
  EXPECT_EQ(x->rt->cache_seq.load(), before);
  const double away[5] = {70.0, 62.0, 63.5, 64.0, 66.25};
  ASSERT_EQ(scala_sound_block(x, away, out, 5), SCALA_BLOCK_TUNED);
  EXPECT_EQ(x->rt->cache_seq.load(), before + 2); // one write for the block
  const double last = out[4];
  const double held[4] = {66.25, 66.25, 66.25, 66.25};
  ASSERT_EQ(scala_sound_block(x, held, out, 4), SCALA_BLOCK_HELD);
  for (const double y : out)
    EXPECT_EQ(y, last);
  // Blocks converted in stretches (out two samples after in) also write
  // once.
  double buffer[8] = {50.0, 51.0, 52.5, 53.0, 54.0, 55.5, 0.0, 0.0};
  const uint64_t now = x->rt->cache_seq.load();
  ASSERT_EQ(scala_sound_block(x, buffer, buffer + 2, 6), SCALA_BLOCK_TUNED);
  EXPECT_EQ(x->rt->cache_seq.load(), now + 2);
}
