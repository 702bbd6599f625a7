// The snapshot machinery, driven from one thread: what a snapshot holds,
// reclamation of replaced snapshots while readers hold them, and the cache
// guard (generation tags, writers that find the guard taken).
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
