// Symbols: identity, text, the common symbols table.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "wirrow/ext.h"

namespace {

TEST(Symbol, SameTextGivesSameSymbolAndTextIsKept) {
  std::string text = "superscala";
  t_symbol* a = gensym(text.c_str());
  text[0] = 'S'; // the symbol keeps its own copy of the text
  t_symbol* b = gensym("superscala");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a->s_name, "superscala");
  EXPECT_NE(gensym("Superscala"), a); // letter case counts
  EXPECT_NE(gensym("superscal"), a);
  EXPECT_EQ(gensym_tr("superscala"), a);
}

TEST(Symbol, NullAndEmptyTextGiveTheEmptySymbol) {
  t_common_symbols* common = common_symbols_gettable();
  EXPECT_EQ(gensym(nullptr), common->s_empty);
  EXPECT_EQ(gensym(""), common->s_empty);
  EXPECT_STREQ(common->s_empty->s_name, "");
}

TEST(Symbol, CommonSymbolsTable) {
  t_common_symbols* common = common_symbols_gettable();
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common, common_symbols_gettable());
  EXPECT_EQ(common->s_none, gensym("none"));
  EXPECT_EQ(common->s_atom, gensym("atom"));
  EXPECT_EQ(common->s_long, gensym("long"));
  EXPECT_EQ(common->s_float64, gensym("float64"));
  EXPECT_EQ(common->s_symbol, gensym("symbol"));
  EXPECT_NE(common->s_none, common->s_empty);
}

TEST(Symbol, ManyDistinctTextsStayDistinctAndStable) {
  // Enough symbols to make the table grow several times: earlier symbols
  // keep their address and text.
  t_symbol* first = gensym("stable-0");
  const char* first_text = first->s_name;
  for (int i = 1; i < 20000; ++i)
    gensym(("stable-" + std::to_string(i)).c_str());
  EXPECT_EQ(gensym("stable-0"), first);
  EXPECT_EQ(first->s_name, first_text);
  EXPECT_STREQ(first->s_name, "stable-0");
  EXPECT_NE(gensym("stable-1"), gensym("stable-2"));
}

} // namespace
