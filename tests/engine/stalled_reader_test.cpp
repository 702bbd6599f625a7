// A reader stalled inside a conversion (a debugger, a stopped process,
// heavy preemption) while the main thread keeps publishing: every
// publication still costs the same, in allocations and in bytes, whether
// ten or twenty thousand snapshots wait for the reader, and they are all
// freed as soon as it has left. The memory they hold is one snapshot each.
//
// Replaces the global allocation functions, to count what each publication
// allocates: a binary of its own.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "realtime.h"
#include "support.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_bytes{0}; // requested, over the whole run
std::atomic<long> g_live{0};  // usable bytes currently held

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
  g_live.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void uncounted(void* p) {
  if (p == nullptr)
    return;
  g_live.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
  return counted(size);
}
void* operator new[](std::size_t size) {
  return counted(size);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncounted(p);
}

namespace {

using namespace engine_test;

struct Cost {
  long allocations;
  long bytes;
};

Cost publish_once(t_scala* x, double base) {
  const long a = g_allocations.load();
  const long b = g_bytes.load();
  scala_set_base(x, base);
  return {g_allocations.load() - a, g_bytes.load() - b};
}

TEST(StalledReader, PublicationsCostTheSameAndAllAreFreedAfterwards) {
  constexpr int kPublications = 20000;
  constexpr int kWindow = 1000;
  Owner o;
  t_scala* x = o.x();
  Array scale = make_list({5, 200, 0, 400, 0, 700, 0, 900, 0, 1200, 0});
  ASSERT_EQ(scala_updateScale(x, scale.get()), 1);
  scala_set_base(x, 440.0);
  std::vector<Cost> costs;
  costs.reserve(kPublications);
  const long live_before = g_live.load();
  {
    // The stalled reader: inside a conversion for the whole run.
    const scala_detail::ReadGuard stalled(x->rt);
    for (int i = 0; i < kPublications; ++i)
      costs.push_back(publish_once(x, 400.0 + 0.001 * i));
    EXPECT_EQ(stalled.snapshot().base, 440.0);
    // Every snapshot replaced while the reader stays inside is kept (the
    // one it holds among them): the memory held grows by one snapshot a
    // publication, no more.
    EXPECT_EQ(scala_detail::retired_count(x), static_cast<std::size_t>(kPublications));
    const double held = static_cast<double>(g_live.load() - live_before);
    std::printf("held while stalled: %.0f bytes for %d publications, %.1f bytes each\n", held,
                kPublications, held / kPublications);
    RecordProperty("bytes_per_stalled_publication", std::to_string(held / kPublications));
    EXPECT_LT(held / kPublications, 1024.0);
  }
  // The same cost at the end of the stall as at its start: a publication
  // allocates its snapshot and nothing that grows with the retired ones.
  auto worst = [&](int from) {
    Cost w{0, 0};
    for (int i = from; i < from + kWindow; ++i) {
      w.allocations = std::max(w.allocations, costs[static_cast<size_t>(i)].allocations);
      w.bytes = std::max(w.bytes, costs[static_cast<size_t>(i)].bytes);
    }
    return w;
  };
  const Cost first = worst(0);
  const Cost last = worst(kPublications - kWindow);
  EXPECT_EQ(last.allocations, first.allocations);
  EXPECT_EQ(last.bytes, first.bytes);
  // Once the reader has left, the next publication frees them all.
  publish_once(x, 441.0);
  EXPECT_EQ(scala_detail::retired_count(x), 0u);
  EXPECT_LT(g_live.load() - live_before, 4096);
}

} // namespace
