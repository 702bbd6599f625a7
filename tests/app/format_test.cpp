// The text forms wirrow prints and the reading of tokens into atoms.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scala/format.h"

using namespace wirrow::app;

namespace {

struct DoubleCase {
  double value;
  const char* text;
};

TEST(Format, FloatsInShortestFormWithPointOrExponent) {
  const DoubleCase cases[] = {
      {440.0, "440.0"},
      {261.6255653005986, "261.6255653005986"},
      {1e-300, "1e-300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {123456789.0, "123456789.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const DoubleCase& c : cases)
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(Format, IntegersInDecimal) {
  const std::pair<long, const char*> cases[] = {
      {0, "0"},
      {-5, "-5"},
      {127, "127"},
      {std::numeric_limits<t_atom_long>::min(), "-9223372036854775808"}};
  for (const auto& [value, text] : cases) {
    std::string out;
    append_long(out, value);
    EXPECT_EQ(out, text);
  }
}

struct TokenCase {
  const char* text;
  bool quoted;
  short type;
  t_atom_long integer;
  double real;
  const char* symbol;
};

TEST(Tokens, BecomeAtomsAsAPatchMakesThem) {
  const TokenCase cases[] = {
      {"12", false, A_LONG, 12, 0, nullptr},
      {"-3", false, A_LONG, -3, 0, nullptr},
      {"+7", false, A_LONG, 7, 0, nullptr},
      {"0", false, A_LONG, 0, 0, nullptr},
      {"9223372036854775807", false, A_LONG, std::numeric_limits<t_atom_long>::max(), 0, nullptr},
      {"-9223372036854775808", false, A_LONG, std::numeric_limits<t_atom_long>::min(), 0, nullptr},
      // Beyond 64 bits: the nearest float rather than a wrapped integer.
      {"99999999999999999999", false, A_FLOAT, 0, 1e20, nullptr},
      {"1.5", false, A_FLOAT, 0, 1.5, nullptr},
      {"1.", false, A_FLOAT, 0, 1.0, nullptr},
      {".5", false, A_FLOAT, 0, 0.5, nullptr},
      {"-.25", false, A_FLOAT, 0, -0.25, nullptr},
      {"1e3", false, A_FLOAT, 0, 1000.0, nullptr},
      {"-2E-2", false, A_FLOAT, 0, -0.02, nullptr},
      {"440.0", false, A_FLOAT, 0, 440.0, nullptr},
      {"1e", false, A_SYM, 0, 0, "1e"},
      {"e5", false, A_SYM, 0, 0, "e5"},
      {"1.2.3", false, A_SYM, 0, 0, "1.2.3"},
      {"-", false, A_SYM, 0, 0, "-"},
      {".", false, A_SYM, 0, 0, "."},
      {"nan", false, A_SYM, 0, 0, "nan"},
      {"inf", false, A_SYM, 0, 0, "inf"},
      {"0x10", false, A_SYM, 0, 0, "0x10"},
      {"x", false, A_SYM, 0, 0, "x"},
      {"@mid", false, A_SYM, 0, 0, "@mid"},
      {"12", true, A_SYM, 0, 0, "12"},
      {"a b", true, A_SYM, 0, 0, "a b"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    t_atom atom = token_atom(Token{c.text, c.quoted});
    ASSERT_EQ(atom.a_type, c.type);
    if (c.type == A_LONG) {
      EXPECT_EQ(atom.a_w.w_long, c.integer);
    } else if (c.type == A_FLOAT) {
      EXPECT_EQ(atom.a_w.w_float, c.real); // strtod rounds correctly: exact
    } else {
      EXPECT_STREQ(atom.a_w.w_sym->s_name, c.symbol);
    }
  }
}

TEST(Tokens, SplitAtWhiteSpaceWithQuotedWords) {
  std::vector<Token> tokens;
  std::string error;
  ASSERT_TRUE(split_tokens(" set\tscalename  \"my scale\" \"\" a\"b\" \"c\"d\r", tokens, &error));
  const std::vector<std::pair<std::string, bool>> expected = {
      {"set", false},    {"scalename", false}, {"my scale", true}, {"", true},
      {"a\"b\"", false}, {"c", true},          {"d", false}};
  ASSERT_EQ(tokens.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tokens[i].text, expected[i].first) << i;
    EXPECT_EQ(tokens[i].quoted, expected[i].second) << i;
  }
}

TEST(Tokens, OpenQuoteIsAnError) {
  std::vector<Token> tokens;
  std::string error;
  EXPECT_FALSE(split_tokens("set scalename \"my scale", tokens, &error));
  EXPECT_EQ(error, "unterminated quote");
}

TEST(Samples, ReadAsDoubles) {
  const std::pair<const char*, double> numbers[] = {
      {"69", 69.0},
      {"-2.5", -2.5},
      {"1e-300", 1e-300},
      {"+4", 4.0},
      {"inf", std::numeric_limits<double>::infinity()},
      {"-inf", -std::numeric_limits<double>::infinity()},
      {"1e999", std::numeric_limits<double>::infinity()},
      {"0.1", 0.1}};
  for (const auto& [text, value] : numbers) {
    auto sample = parse_sample(text);
    ASSERT_TRUE(sample.has_value()) << text;
    EXPECT_EQ(*sample, value) << text;
  }
  auto nan = parse_sample("nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  for (const char* text : {"", "abc", "1x", "69,", "--1", " 1", "1 "})
    EXPECT_FALSE(parse_sample(text).has_value()) << '"' << text << '"';
}

TEST(Format, AtomsReadBackAsThemselves) {
  auto text_of = [](const t_atom& atom) {
    std::string out;
    append_atom(out, atom);
    return out;
  };
  t_atom a{};
  atom_setlong(&a, -7);
  EXPECT_EQ(text_of(a), "-7");
  atom_setfloat(&a, 2.0);
  EXPECT_EQ(text_of(a), "2.0");
  const std::pair<const char*, const char*> symbols[] = {
      {"x", "x"},       {"none", "none"},   {"", "\"\""}, {"a b", "\"a b\""},
      {"12", "\"12\""}, {"1.5", "\"1.5\""}, {"1e", "1e"}};
  for (const auto& [name, text] : symbols) {
    atom_setsym(&a, gensym(name));
    EXPECT_EQ(text_of(a), text) << name;
  }
}

} // namespace
