// Scale text export: the walk over the scale list and its line formats.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wirrow/runtime.h>

#include "support/atoms.h"
#include "support/expect.h"
#include "support/install.h"
#include "support/owner.h"

using namespace test_support;

namespace {

// The text of the scale installed in a new owner, or "(none)" when no
// block was handed over.
std::string text_of(t_scala* x) {
  char* text = nullptr;
  scala_scaletostring(x, &text);
  if (text == nullptr) {
    return "(none)";
  }
  std::string s(text);
  sysmem_freeptr(text);
  return s;
}

TEST(ScaleText, DefaultScaleIsFourteenLinesOf112Characters) {
  Owner o;
  const std::string expected = "\r\n12\r\n100.000\r\n200.000\r\n300.000\r\n400.000\r\n500.000\r\n"
                               "600.000\r\n700.000\r\n800.000\r\n900.000\r\n1000.000\r\n"
                               "1100.000\r\n2/1\r\n";
  ASSERT_EQ(expected.size(), 112u);
  EXPECT_EQ(text_of(o.x()), expected);
}

TEST(ScaleText, Walk) {
  struct Case {
    const char* label;
    std::vector<t_atom> list;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"float value with denominator 0: cents, then ! for the 0",
       {L(2), F(0.5), L(0), L(2), L(1)},
       "\r\n2\r\n0.500\r\n!\r\n2/1\r\n"},
      {"integer pair with a negative denominator is a ratio line",
       {L(1), L(702), L(-1)},
       "\r\n1\r\n702/-1\r\n"},
      {"integer pair with denominator 0 is cents", {L(1), L(702), L(0)}, "\r\n1\r\n702.000\r\n"},
      {"integer pair 0 0 gives two lines !",
       {L(2), L(0), L(0), L(2), L(1)},
       "\r\n2\r\n!\r\n!\r\n2/1\r\n"},
      {"a float first atom has three decimals",
       {F(2.0), L(100), L(0), L(2), L(1)},
       "\r\n2.000\r\n100.000\r\n2/1\r\n"},
      {"negative cents", {L(1), F(-12.25), L(0)}, "\r\n1\r\n-12.250\r\n!\r\n"},
      {"float denominator read as an integer",
       {L(2), L(3), F(2.0), L(2), L(1)},
       "\r\n2\r\n3/2\r\n2/1\r\n"},
      {"float denominator that reads as integer 0 gives cents",
       {L(1), L(3), F(0.5)},
       "\r\n1\r\n3.000\r\n"},
      {"a symbol writes nothing", {L(2), S("a"), L(0), L(2), L(1)}, "\r\n2\r\n!\r\n2/1\r\n"},
      // Out of step after a float with a nonzero denominator: the
      // denominator 3 starts a pair with 2, and the 1 left over is last.
      // Decided: a nonzero integer in the last position is an integer line.
      {"out of step; last nonzero integer on a line of its own",
       {L(2), F(150.5), L(3), L(2), L(1)},
       "\r\n2\r\n150.500\r\n3/2\r\n1\r\n"},
      {"value 0 then a lone last integer", {L(1), L(0), L(7)}, "\r\n1\r\n!\r\n7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Owner o;
    ASSERT_EQ(install_scale(o.x(), c.list), 1);
    EXPECT_EQ(text_of(o.x()), c.text);
  }
}

TEST(ScaleText, BlockGrowsToHoldTheWholeText) {
  // 400 degrees of k·3 cents: far more than the first 3000-byte block.
  Owner o;
  std::vector<t_atom> list{L(400)};
  std::string expected = "\r\n400\r\n";
  for (long k = 1; k <= 400; ++k) {
    list.push_back(L(3 * k));
    list.push_back(L(0));
    expected += std::to_string(3 * k) + ".000\r\n";
  }
  ASSERT_EQ(install_scale(o.x(), list), 1);
  ASSERT_GT(expected.size(), static_cast<std::size_t>(SCALA_TEXT_BLOCK));
  EXPECT_EQ(text_of(o.x()), expected);
}

TEST(ScaleText, LongNumbersAreWrittenWhole) {
  // 1e300 in cents: the 301 digits of the double nearest to it, a point
  // and three zeros, on one line.
  Owner o;
  ASSERT_EQ(install_scale(o.x(), {1, 1e300, 0}), 1);
  const std::string text = text_of(o.x());
  const std::string head = "\r\n1\r\n";
  const std::string tail = ".000\r\n!\r\n";
  ASSERT_EQ(text.size(), head.size() + 301 + tail.size());
  EXPECT_EQ(text.substr(0, head.size() + 19), head + "1000000000000000052");
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find_first_not_of("0123456789", head.size()), head.size() + 301);
}

TEST(ScaleText, WithoutAScaleListThePlaceIsLeftAsItWas) {
  Owner o;
  t_atomarray* held = o.x()->scale_atoms;
  o.x()->scale_atoms = nullptr;
  char marker = 0;
  char* text = &marker;
  scala_scaletostring(o.x(), &text);
  o.x()->scale_atoms = held;
  EXPECT_EQ(text, &marker);
}

TEST(ScaleText, ExportChangesNothing) {
  Owner o;
  text_of(o.x());
  EXPECT_TRUE(atoms_are(o.x()->scale_atoms, default_scale_list()));
}

} // namespace
