// A reader stalled inside a conversion (a debugger, a stopped process,
// heavy preemption) while the main thread keeps publishing. A reader with a
// slot keeps the one snapshot it holds: the memory stays flat whatever the
// number of publications. A reader that found every slot taken counts
// itself in instead: every publication still costs the same, in
// allocations and in bytes, whether ten or twenty thousand snapshots wait
// for it, one snapshot each. All are freed as soon as the reader has left.
//
// Replaces the global allocation functions, to count what each publication
// allocates: a binary of its own. Under the sanitizers, whose runtimes own
// the allocator, nothing is counted and only the rest is checked.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "realtime.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCounting = false;
#else
constexpr bool kCounting = true;
#endif

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_bytes{0}; // requested, over the whole run
std::atomic<long> g_live{0};  // usable bytes currently held

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
  g_live.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

// The aligned forms too: a key table's jump entries are over-aligned, and
// a count that missed them would miss most of a snapshot.
void* counted_aligned(std::size_t size, std::align_val_t align) {
  void* p = nullptr;
  const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0)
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
#endif

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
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
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_aligned(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  uncounted(p);
}
#endif

namespace {

using namespace engine_test;

struct Cost {
  long allocations;
  long bytes;
};

// One publication: a new base (the scale's shared tables stay), or a new
// scale list, of five or three degrees in turn, its first degree a little
// higher each time (a key table and a degree index of its own for every
// snapshot: no other snapshot has these offsets).
Cost publish_once(t_scala* x, int i, bool new_scale) {
  const long a = g_allocations.load();
  const long b = g_bytes.load();
  if (new_scale) {
    const double up = 1e-6 * i;
    Array list = i % 2 == 0 ? make_list({5, 200 + up, 0, 400, 0, 700, 0, 900, 0, 1200, 0})
                            : make_list({3, 300 + up, 0, 700, 0, 1200, 0});
    scala_updateScale(x, list.get());
  } else {
    scala_set_base(x, 400.0 + 0.001 * i);
  }
  return {g_allocations.load() - a, g_bytes.load() - b};
}

// A reader that found every slot taken (the slots' readers hold the same
// snapshot the stalled one does).
TEST(StalledReader, ACountedReaderKeepsEveryReplacedSnapshotAtTheSameCost) {
  struct Case {
    const char* name;
    bool new_scale;
    int publications;
    double bytes_each_at_most; // held while the reader stays inside
  };
  const Case cases[] = {
      {"new base", false, 20000, 1024.0},
      {"new scale", true, 2000, 65536.0},
  };
  constexpr int kWindow = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    Array scale = make_list({5, 200, 0, 400, 0, 700, 0, 900, 0, 1200, 0});
    ASSERT_EQ(scala_updateScale(x, scale.get()), 1);
    scala_set_base(x, 440.0);
    std::vector<Cost> costs;
    costs.reserve(static_cast<size_t>(c.publications));
    const long live_before = g_live.load();
    {
      std::vector<std::unique_ptr<scala_detail::ReadGuard>> slot_readers;
      for (size_t k = 0; k < scala_detail::kReaderSlots; ++k)
        slot_readers.push_back(std::make_unique<scala_detail::ReadGuard>(x->rt));
      // The stalled reader: inside a conversion for the whole run.
      const scala_detail::ReadGuard stalled(x->rt);
      for (int i = 0; i < c.publications; ++i)
        costs.push_back(publish_once(x, i, c.new_scale));
      EXPECT_EQ(stalled.snapshot().base, 440.0);
      EXPECT_EQ(stalled.snapshot().scale_size, 5);
      // Every snapshot replaced while the reader stays inside is kept (the
      // one it holds among them): the memory held grows by one snapshot a
      // publication, no more.
      EXPECT_EQ(scala_detail::retired_count(x), static_cast<std::size_t>(c.publications));
      if (kCounting) {
        const double held = static_cast<double>(g_live.load() - live_before);
        const double each = held / c.publications;
        std::printf("%s: held while stalled %.0f bytes for %d publications, %.1f bytes each\n",
                    c.name, held, c.publications, each);
        RecordProperty(std::string("bytes_per_stalled_publication, ") + c.name,
                       std::to_string(each));
        EXPECT_LT(each, c.bytes_each_at_most);
      }
    }
    // Once the readers have left, the next publication frees them all.
    publish_once(x, 1, false);
    EXPECT_EQ(scala_detail::retired_count(x), 0u);
    if (!kCounting)
      continue;
    EXPECT_LT(g_live.load() - live_before, 4096);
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
    const Cost last = worst(c.publications - kWindow);
    EXPECT_EQ(last.allocations, first.allocations);
    EXPECT_EQ(last.bytes, first.bytes);
  }
}

// A scale list of `degrees` degrees, each `step` cents above the one
// before: the scale attribute's form (the count, then value and flag).
Array even_scale(int degrees, double step) {
  std::vector<t_atom> atoms(1 + 2 * static_cast<size_t>(degrees));
  atom_setlong(&atoms[0], degrees);
  for (int k = 1; k <= degrees; ++k) {
    atom_setfloat(&atoms[static_cast<size_t>(2 * k - 1)], step * k);
    atom_setlong(&atoms[static_cast<size_t>(2 * k)], 0);
  }
  return make_array(atoms);
}

// Readers with slots, one of them stalled, while a 600-degree scale changes
// 160,000 times: what stays allocated is at most one snapshot a slot besides
// the current one, after 20,000 changes as after 160,000. Under the
// sanitizers, which count nothing here, 20,000 changes.
constexpr int kChanges = kCounting ? 160000 : 20000;
TEST(StalledReader, AReaderWithASlotKeepsOnlyWhatItHolds) {
  Owner o;
  t_scala* x = o.x();
  const Array scales[2] = {even_scale(600, 2.0), even_scale(600, 2.0 + 1.0 / 1024)};
  ASSERT_EQ(scala_updateScale(x, scales[0].get()), 1);
  const long live_before = g_live.load();
  long live_at_20000 = 0;
  {
    const scala_detail::ReadGuard stalled(x->rt);
    for (int i = 1; i <= kChanges; ++i) {
      // Another reader enters and leaves now and then, in another slot.
      if (i % 1000 == 0) {
        const scala_detail::ReadGuard passing(x->rt);
        EXPECT_EQ(passing.snapshot().scale_size, 600);
      }
      ASSERT_EQ(scala_updateScale(x, scales[i % 2].get()), 1);
      EXPECT_LE(scala_detail::retired_count(x), 1u) << i;
      if (i == 20000)
        live_at_20000 = g_live.load() - live_before;
    }
    EXPECT_EQ(scala_detail::retired_count(x), 1u);
    // Whole: AddressSanitizer would see a freed one.
    EXPECT_EQ(stalled.snapshot().scale_size, 600);
    EXPECT_EQ(stalled.snapshot().offsets[600], 1.0); // 1200 cents: the period
    if (kCounting) {
      const long live_at_160000 = g_live.load() - live_before;
      std::printf("a 600-degree scale changed while a reader stalls: %ld bytes held after "
                  "20,000 changes, %ld after 160,000\n",
                  live_at_20000, live_at_160000);
      RecordProperty("bytes_held_after_20000_changes", std::to_string(live_at_20000));
      RecordProperty("bytes_held_after_160000_changes", std::to_string(live_at_160000));
      // Flat: within a small fraction of one snapshot (which is over 20 KB
      // here), where each change kept used to add one.
      EXPECT_LT(std::abs(live_at_160000 - live_at_20000), 1024);
      // The held snapshot, and the current one, each with its own tables.
      EXPECT_LT(live_at_160000, 2 * 64 * 1024);
    }
  }
  ASSERT_EQ(scala_updateScale(x, scales[0].get()), 1);
  EXPECT_EQ(scala_detail::retired_count(x), 0u);
}

} // namespace
