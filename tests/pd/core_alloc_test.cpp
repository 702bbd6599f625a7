// The external's block conversion allocates and frees nothing, on the
// plug-in's equal-tempered path and its tuned one, for blocks as long as
// prepared and longer, after attribute changes; and a long block, which the
// adapter hands the plug-in in chunks, gives what short blocks give. This
// binary links the test
// support's counting allocation functions and drives the adapter in
// process, on the host layer's shared library.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core.h"
#include "support/allocations.h"

namespace {

using test_support::allocations::Counts;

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
#if WIRROW_TEST_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
  // The counter sees an allocation when there is one.
  test_support::allocations::start();
  std::string* volatile text = new std::string(100, 'x');
  delete text;
  const Counts seen = test_support::allocations::stop();
  ASSERT_GE(seen.news + seen.deletes, 2);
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
      test_support::allocations::start();
      object->perform(in.data(), out.data(), 64);
      object->perform(in.data() + 64, out.data() + 64, 64);
      // Longer than prepared: converted in pieces.
      object->perform(in.data() + 128, out.data() + 128, 172);
      // In place, as Pd may hand the same buffer in and out.
      object->perform(out.data(), out.data(), 64);
      const Counts counts = test_support::allocations::stop();
      EXPECT_EQ(counts.news + counts.deletes, 0) << "round " << round;
      object->message("mid", {number(60 + round)});
    }
    // The far notes gave 0 Hz, the others a frequency.
    EXPECT_EQ(out[128 + 2], 0.0f); // note 20000 (k = 130)
    EXPECT_GT(out[202], 0.0f);     // note 61.37
    EXPECT_TRUE(lines.empty());
  }
}

// Pd's [block~] can make blocks of any length: one of 1,000 samples, in
// place or not, gives every sample the bits that blocks of 7 give (the
// conversion carries its cached note across blocks and chunks alike).
TEST(PdCore, LongBlocksGiveWhatShortOnesGive) {
  notehz_pd::setup(WIRROW_PD_EXTERNAL_DIR, [](bool, const std::string&) {});
  std::vector<float> in(1000);
  for (size_t k = 0; k < in.size(); ++k)
    in[k] = k % 97 < 40  ? 55.0f + 0.01f * static_cast<float>(k % 97) // glides
            : k % 7 == 0 ? 61.0f                                      // repeats
                         : static_cast<float>((k * 37) % 128) + 0.3f; // leaps
  notehz_pd::Sinks sinks;
  sinks.outlet = [](const std::string&, const std::vector<notehz_pd::Value>&) {};
  sinks.console = [](bool, const std::string&) {};
  const auto run = [&](int block, bool in_place) {
    auto object = notehz_pd::Object::create({word("werck3")}, sinks);
    object->prepare(block);
    std::vector<float> out = in;
    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(block)) {
      const int n = std::min(block, static_cast<int>(in.size() - start));
      object->perform(in_place ? out.data() + start : in.data() + start, out.data() + start, n);
    }
    return out;
  };
  const std::vector<float> want = run(7, false);
  for (const bool in_place : {false, true}) {
    const std::vector<float> got = run(1000, in_place);
    for (size_t k = 0; k < in.size(); ++k)
      ASSERT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]))
          << "sample " << k << (in_place ? ", in place" : "");
  }
}

} // namespace
