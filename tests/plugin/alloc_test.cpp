// The block routine allocates and frees nothing, on either path, whatever
// attribute changed before the block. This binary replaces the global
// allocation functions (and, outside sanitizer builds, malloc and friends)
// with counting versions.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WIRROW_SANITIZED 1
#else
#define WIRROW_SANITIZED 0
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_new_calls{0};
std::atomic<long> g_delete_calls{0};
std::atomic<long> g_malloc_calls{0};
std::atomic<long> g_free_calls{0};

void count(std::atomic<long>& counter) {
  if (g_counting.load(std::memory_order_relaxed)) {
    counter.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  count(g_new_calls);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  count(g_new_calls);
  void* p = nullptr;
  const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return p;
}

void release(void* p) {
  if (p != nullptr) {
    count(g_delete_calls);
  }
  std::free(p);
}

} // namespace

// ---- the replaced allocation functions --------------------------------------

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}

#if !WIRROW_SANITIZED
// The C allocator of the whole process, the host layer and the module
// included, counted on its way to the C library's own functions.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  count(g_malloc_calls);
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count(g_malloc_calls);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  count(g_malloc_calls);
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  count(g_malloc_calls);
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  count(g_malloc_calls);
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  count(g_malloc_calls);
  void* p = __libc_memalign(align, size);
  if (p == nullptr) {
    return ENOMEM;
  }
  *out = p;
  return 0;
}
void free(void* p) {
  if (p != nullptr) {
    count(g_free_calls);
  }
  __libc_free(p);
}
} // extern "C"
#endif

namespace {

using namespace plugin_test;

struct Counts {
  long news, deletes, mallocs, frees;
};

// Runs `blocks` with counting on, only around the chain's run.
Counts run_counted(wirrow::SignalChain& chain, std::vector<std::vector<double>>& inputs,
                   std::vector<std::vector<double>>& outputs) {
  g_new_calls = 0;
  g_delete_calls = 0;
  g_malloc_calls = 0;
  g_free_calls = 0;
  g_counting = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    chain.run(inputs[i], outputs[i]);
    chain.run_in_place(outputs[i]);
  }
  g_counting = false;
  return {g_new_calls.load(), g_delete_calls.load(), g_malloc_calls.load(), g_free_calls.load()};
}

TEST(Allocation, CountersSeeAllocations) {
  // The counting itself works, or the test below could not fail.
  g_new_calls = 0;
  g_malloc_calls = 0;
  g_counting = true;
  auto* p = new std::vector<int>(100);
  delete p;
#if !WIRROW_SANITIZED
  void* volatile q = std::malloc(24);
  std::free(q);
#endif
  g_counting = false;
  EXPECT_GE(g_new_calls.load(), 1);
#if !WIRROW_SANITIZED
  EXPECT_GE(g_malloc_calls.load(), 1);
#endif
}

TEST(Allocation, BlocksAllocateNothingAfterAnyAttributeChange) {
#if WIRROW_SANITIZED
  GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
  ASSERT_EQ(load_module(), "");
  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());

  // Blocks of several lengths, with held notes (answered from the cache)
  // and changing ones, prepared before counting starts.
  std::vector<std::vector<double>> inputs;
  for (size_t n : {1, 2, 7, 64, 4096}) {
    std::vector<double> in(n);
    for (size_t i = 0; i < n; ++i) {
      in[i] = i % 4 == 0 ? 69.0 : 40.0 + 0.37 * static_cast<double>(i % 97);
    }
    inputs.push_back(in);
  }
  std::vector<std::vector<double>> outputs;
  for (const auto& in : inputs) {
    outputs.emplace_back(in.size());
  }

  struct Step {
    const char* attribute;
    Atoms value;
    bool tuned;
  };
  const std::vector<Step> steps = {
      {nullptr, {}, false},
      {"base", {F(432.0)}, false},
      {"mid", {L(62)}, true},
      {"ref", {L(67)}, true},
      {"map",
       {L(12), L(0), L(127), L(62), L(67), F(432.0), L(12), L(0), L(1), S("x"), L(3), L(4), L(5),
        L(6), L(7), L(8), L(9), L(10), L(11)},
       true},
      {"map", {L(0), L(0), L(0), L(60), L(69), F(440.0)}, false},
      {"scale",
       {L(5), F(200.0), L(0), F(400.0), L(0), F(700.0), L(0), F(900.0), L(0), L(2), L(1)},
       true},
      {"scalename", {S("nine_mixed")}, true},
      {"scalename", {S("none")}, false},
      {"mapname", {S("stress.kbm")}, false},
      {"mid", {L(64)}, true},
      {"mapname", {}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.attribute != nullptr ? step.attribute : "fresh");
    if (step.attribute != nullptr) {
      set_attr(box.get(), step.attribute, step.value);
    }
    ASSERT_EQ(scala_ineffect(tuning_of(box.get())) != 0, step.tuned);
    const Counts counts = run_counted(chain, inputs, outputs);
    EXPECT_EQ(counts.news, 0);
    EXPECT_EQ(counts.deletes, 0);
    EXPECT_EQ(counts.mallocs, 0);
    EXPECT_EQ(counts.frees, 0);
    // A second round on the state now settled.
    const Counts again = run_counted(chain, inputs, outputs);
    EXPECT_EQ(again.news + again.deletes + again.mallocs + again.frees, 0);
  }
}

} // namespace
