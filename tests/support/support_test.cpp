// The comparison every suite relies on: if it let a difference through,
// every exact test built on it would pass without looking.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/atoms.h"
#include "support/expect.h"

namespace {

using namespace test_support;

double from_bits(uint64_t word) {
  return std::bit_cast<double>(word);
}

// Three NaNs that differ in one bit at most from the first: kPayload in the lowest bit, kMinusNaN
// in the sign bit.
const double kQuiet = std::numeric_limits<double>::quiet_NaN();
const double kPayload = from_bits(0x7ff8000000000001);
const double kMinusNaN = from_bits(0xfff8000000000000);

TEST(SameBits, TellsApartWhatEqualityMixesUp) {
  struct Case {
    const char* what;
    double a, b;
    bool same_bits, same_or_both_nan;
  };
  // The last two columns part only where both values are NaN with different bits. The neighbours
  // 1.0 and the next double up differ in the last bit, so a comparison with any tolerance would
  // fail here.
  const Case cases[] = {
      {"equal numbers", 0.1, 0.1, true, true},
      {"neighbours", 1.0, std::nextafter(1.0, 2.0), false, false},
      {"0 and -0", 0.0, -0.0, false, false},
      {"the same NaN", kQuiet, kQuiet, true, true},
      {"NaNs of two payloads", kQuiet, kPayload, false, true},
      {"NaNs of two signs", kQuiet, kMinusNaN, false, true},
      {"a NaN and a number", kQuiet, 0.0, false, false},
      {"infinities of two signs", std::numeric_limits<double>::infinity(),
       -std::numeric_limits<double>::infinity(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_bits(c.a, c.b), c.same_bits);
    // Swapped arguments must give the same answer.
    EXPECT_EQ(same_bits(c.b, c.a), c.same_bits);
    EXPECT_EQ(same_or_both_nan(c.a, c.b), c.same_or_both_nan);
    // Float atoms follow the strict comparison, not the one that accepts any two NaNs.
    EXPECT_EQ(same_atom(F(c.a), F(c.b)), c.same_bits);
  }
}

TEST(SameBits, BlocksDifferInLengthOrInAnySample) {
  const std::vector<double> block{1.0, 0.0, kQuiet};
  std::string why;
  EXPECT_TRUE(same_bits(block, block, &why));
  EXPECT_EQ(why, "");
  // The first two samples agree, so the text holds the sizes alone.
  EXPECT_FALSE(same_bits(block, std::vector<double>{1.0, 0.0}, &why));
  EXPECT_EQ(why, "sizes 3 and 2; ");
  // Sample 0 matches and is not listed. The exact text also shows that `why` was replaced, not
  // appended to, since the sizes from the previous call are gone.
  EXPECT_FALSE(same_bits(block, std::vector<double>{1.0, -0.0, kPayload}, &why));
  EXPECT_EQ(why, "[1] got 0 want -0; [2] got nan(0x7ff8000000000000) want "
                 "nan(0x7ff8000000000001); ");
}

TEST(SameAtoms, KindValueAndLengthCount) {
  struct Case {
    const char* what;
    Atoms a, b;
    bool same;
  };
  // Each unequal pair differs in one respect: kind, value, sign of zero or length. 3 and 3.0 are
  // equal as numbers but not as atoms.
  const std::vector<Case> cases = {
      {"the same list", {L(3), F(0.5), S("x")}, {L(3), F(0.5), S("x")}, true},
      {"an integer and the same float", {L(3)}, {F(3.0)}, false},
      {"two integers", {L(3)}, {L(4)}, false},
      {"two symbols", {S("x")}, {S("X")}, false},
      {"0 and -0", {F(0.0)}, {F(-0.0)}, false},
      {"one atom more", {L(3)}, {L(3), L(3)}, false},
      {"both empty", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_atom_list(c.a, c.b), c.same);
    EXPECT_EQ(static_cast<bool>(same_atoms(c.a, c.b)), c.same);
  }
  // The message must carry both sides, with the float marked by its suffix and its sign kept.
  EXPECT_EQ(same_atoms(Atoms{L(3)}, {F(-0.0)}).message(), std::string("got [3], want [-0f]"));
}

TEST(Describe, ShowsWhatTheComparisonSees) {
  // 0.1 prints with 17 significant digits, and a default-made atom, being none of the three kinds,
  // prints as a question mark.
  EXPECT_EQ(describe({L(-7), F(7.5), F(-0.0), F(0.1), S("x y"), t_atom{}}),
            "-7 7.5f -0f 0.10000000000000001f 'x y' ?");
  EXPECT_EQ(describe(F(kMinusNaN)), "-nan(0xfff8000000000000)f");
}

} // namespace
