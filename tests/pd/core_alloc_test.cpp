// The external's block conversion allocates and frees nothing, on the
// plug-in's equal-tempered path and its tuned one, for blocks as long as
// prepared and longer, after attribute changes. This binary replaces the
// global allocation functions with counting versions and drives the
// adapter in process, on the host layer's shared library.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WIRROW_SANITIZED 1
#else
#define WIRROW_SANITIZED 0
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_calls{0};

void* allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_calls.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}

void release(void* p) {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed))
    g_calls.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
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

namespace {

notehz_pd::Value word(const std::string& w) {
  notehz_pd::Value v;
  v.is_word = true;
  v.word = w;
  return v;
}

notehz_pd::Value number(double d) {
  notehz_pd::Value v;
  v.number = d;
  return v;
}

TEST(PdCore, BlocksAllocateNothing) {
#if WIRROW_SANITIZED
  GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
  // The counter sees an allocation when there is one.
  g_counting = true;
  std::string* volatile text = new std::string(100, 'x');
  delete text;
  g_counting = false;
  ASSERT_GE(g_calls.load(), 2);
  std::vector<std::string> console;
  notehz_pd::setup(WIRROW_PD_EXTERNAL_DIR,
                   [&](bool, const std::string& line) { console.push_back(line); });
  const std::vector<std::vector<notehz_pd::Value>> creations{
      {},
      {word("werck3")},
      {word("@scale"), number(3), number(9), number(8), number(5), number(4), number(2), number(1),
       word("@mid"), number(62)},
  };
  // Held, gliding, fractional, negative and far notes.
  std::vector<float> in(300);
  for (size_t k = 0; k < in.size(); ++k)
    in[k] = k < 64       ? 60.0f
            : k < 128    ? 40.0f + 0.25f * static_cast<float>(k)
            : k % 3 == 0 ? -12.5f
            : k % 5 == 0 ? 20000.0f
                         : 61.37f;
  std::vector<float> out(in.size());
  for (const auto& args : creations) {
    notehz_pd::Sinks sinks;
    std::vector<std::string> lines;
    sinks.outlet = [](const std::string&, const std::vector<notehz_pd::Value>&) {};
    sinks.console = [&](bool, const std::string& line) { lines.push_back(line); };
    auto object = notehz_pd::Object::create(args, sinks);
    ASSERT_NE(object, nullptr);
    object->prepare(64);
    for (int round = 0; round < 3; ++round) {
      g_calls = 0;
      g_counting = true;
      object->perform(in.data(), out.data(), 64);
      object->perform(in.data() + 64, out.data() + 64, 64);
      // Longer than prepared: converted in pieces.
      object->perform(in.data() + 128, out.data() + 128, 172);
      // In place, as Pd may hand the same buffer in and out.
      object->perform(out.data(), out.data(), 64);
      g_counting = false;
      EXPECT_EQ(g_calls.load(), 0) << "round " << round;
      object->message("mid", {number(60 + round)});
    }
    // The far notes gave 0 Hz, the others a frequency.
    EXPECT_EQ(out[128 + 2], 0.0f); // note 20000 (k = 130)
    EXPECT_GT(out[202], 0.0f);     // note 61.37
    EXPECT_TRUE(lines.empty());
  }
}

} // namespace
