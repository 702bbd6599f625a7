// The external's block conversion allocates and frees nothing, on the
// plug-in's equal-tempered path and its tuned one, for blocks as long as
// prepared and longer, after attribute changes. This binary links the test
// support's counting allocation functions and drives the adapter in
// process, on the host layer's shared library.
#include <cmath>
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

} // namespace
