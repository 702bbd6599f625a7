// A tuned block whose every note is the cached one is filled from the
// cache without taking the tuning's snapshot, and its results are checked
// once for all. Such blocks must give, bit for bit, what converting each
// note and cleaning each result gives (support.h), and blocks that only
// look held (the same note in other bits, a change of tuning between
// blocks, a key that plays nothing, an unusable frequency) too.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace plugin_test;

class HeldNotes : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), "");
    box_ = make_notehz();
    ASSERT_TRUE(box_);
    // A scale set as a list: the tuned path.
    ASSERT_EQ(set_attr(box_.get(), "scale", default_scale_list()), 0);
    chain_ = std::make_unique<wirrow::SignalChain>(box_.get());
    ASSERT_TRUE(chain_->compile());
  }

  // Runs a block and compares it with each note converted and cleaned.
  void expect_block(const std::vector<double>& in, const std::string& what, bool in_place) {
    std::vector<double> got;
    if (in_place) {
      got = in;
      chain_->run_in_place(got);
    } else {
      got = run_block(*chain_, in);
    }
    std::string why;
    EXPECT_TRUE(same_bits(got, tuned_block(tuning_of(box_.get()), in), &why))
        << what << (in_place ? " (in place)" : "") << ": " << why;
  }

  Box box_;
  std::unique_ptr<wirrow::SignalChain> chain_;
};

TEST_F(HeldNotes, HeldBlocksAreTheConvertedNotes) {
  for (const bool in_place : {false, true}) {
    std::vector<double> ramp;
    for (int i = 0; i < 64; ++i)
      ramp.push_back(55.0 + 0.1 * i);
    const double last = ramp.back();
    expect_block(ramp, "a ramp", in_place);
    for (const long n : {64L, 1L, 3L, 300L, 64L})
      expect_block(std::vector<double>(static_cast<size_t>(n), last), "held", in_place);
    // The same note in other bits is no held note of the cache.
    expect_block(std::vector<double>(64, 0.0), "zeros", in_place);
    expect_block(std::vector<double>(64, -0.0), "negative zeros after zeros", in_place);
    expect_block(std::vector<double>(64, 0.0), "zeros after negative zeros", in_place);
    // Held but for the last sample.
    std::vector<double> almost(64, 0.0);
    almost.back() = 61.0;
    expect_block(almost, "held but the last", in_place);
  }
}

TEST_F(HeldNotes, AChangeOfTuningBetweenHeldBlocksIsHeard) {
  const std::vector<double> held(64, 64.5);
  expect_block(held, "first", false);
  expect_block(held, "held", false);
  ASSERT_EQ(set_attr(box_.get(), "mid", {L(62)}), 0);
  expect_block(held, "after mid 62", false);
  ASSERT_EQ(set_attr(box_.get(), "base", {F(415.0)}), 0);
  expect_block(held, "after base 415", false);
  expect_block(held, "held again", false);
}

TEST_F(HeldNotes, SilentAndUnusableHeldNotesGiveZero) {
  // A map whose key 1 plays nothing: note 61 is silent.
  ASSERT_EQ(set_attr(box_.get(), "map",
                     {L(12), L(0), L(127), L(60), L(69), F(440.0), L(12), L(0), S("x"), L(2), L(3),
                      L(4), L(5), L(6), L(7), L(8), L(9), L(10), L(11)}),
            0);
  for (int block = 0; block < 3; ++block) {
    const std::vector<double> out = run_block(*chain_, std::vector<double>(64, 61.5));
    for (const double y : out)
      EXPECT_EQ(bits(y), bits(0.0)) << "block " << block;
  }
  // Without a map, a note so high that its frequency is infinite.
  ASSERT_EQ(set_attr(box_.get(), "map", {L(0), L(0), L(0), L(60), L(69), F(440.0)}), 0);
  for (int block = 0; block < 3; ++block) {
    const std::vector<double> out = run_block(*chain_, std::vector<double>(64, 20000.0));
    for (const double y : out)
      EXPECT_EQ(bits(y), bits(0.0)) << "block " << block;
  }
  // And one so low that it is subnormal.
  for (int block = 0; block < 3; ++block) {
    const std::vector<double> out = run_block(*chain_, std::vector<double>(64, -12800.0));
    for (const double y : out)
      EXPECT_EQ(bits(y), bits(0.0)) << "block " << block;
  }
}

} // namespace
