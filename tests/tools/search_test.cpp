// Finding scales by words: every word in the name or the description, in
// any order, letter case ignored, glob words against the name; and what a
// search that finds nothing suggests. On a small fixture, on the shipped
// archive, and through wirrow-scales list.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "search.h"

namespace {

using wirrow::names::NameSearch;

struct Scales {
  std::vector<std::string> names;
  std::vector<std::string> descriptions;
};

// The names and descriptions of the shipped archive, read straight from
// its JSON: {"scales":{NAME:{"description":TEXT,"dulk":[...]},...}}, one
// scale a line, strings escaped only for quotes, backslashes and control
// characters.
const Scales& shipped() {
  static const Scales scales = [] {
    Scales s;
    std::ifstream in(WIRROW_ARCHIVE, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string key = "\":{\"description\":\"";
    auto string_at = [&](std::size_t at) { // at: just after the opening quote
      std::string out;
      for (; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
          const char c = text[++at];
          out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          out += text[at];
        }
      }
      return out;
    };
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; ++at) {
      const std::size_t open = text.rfind('"', at - 1);
      s.names.push_back(text.substr(open + 1, at - open - 1));
      s.descriptions.push_back(string_at(at + key.size()));
    }
    return s;
  }();
  return scales;
}

std::vector<std::string> found(const Scales& scales, const std::string& pattern) {
  std::string error;
  const std::optional<NameSearch> search = NameSearch::compile(pattern, &error);
  EXPECT_TRUE(search) << error;
  std::vector<std::string> names;
  if (search)
    for (std::size_t i = 0; i < scales.names.size(); ++i)
      if (search->matches(scales.names[i], scales.descriptions[i]))
        names.push_back(scales.names[i]);
  return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(WordSearch, EveryWordInNameOrDescriptionInAnyOrder) {
  const Scales fixture{{"werck3", "meantone", "tet31", "arch_eb", "Equal_Spaced"},
                       {"Andreas Werckmeister's temperament III", "Quarter-comma meantone",
                        "31 equal steps of the octave", "Cycle of equal beating fifths",
                        "eleven \"tones\""}};
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Werckmeister III", {"werck3"}},
      {"III werckmeister", {"werck3"}},
      {"wERCKMEISTER   iii", {"werck3"}},
      {"werck3 temperament", {"werck3"}}, // one word in the name, one in the description
      {"werckmeister IV", {}},            // every word, not any
      {"equal 31", {"tet31"}},            // "31" in tet31's name and description
      {"31 equal", {"tet31"}},            //
      {"equal", {"tet31", "arch_eb", "Equal_Spaced"}},
      {"equal beating", {"arch_eb"}},             // a phrase as before
      {"beating equal", {"arch_eb"}},             //
      {"equal\\ beating", {"arch_eb"}},           // "\ " keeps the words together
      {"beating\\ equal", {}},                    //
      {"\"tones\"", {"Equal_Spaced"}},            // quotes are characters like any other
      {"*_* equal", {"arch_eb", "Equal_Spaced"}}, // a glob word against the name only
      {"*_* beating", {"arch_eb"}},
      {"tet* equal", {"tet31"}},
      {"equal_*", {"Equal_Spaced"}}, // letter case ignored in globs too
      {"e*", {"Equal_Spaced"}},      // the whole name, not a word of the description
      {"", {"werck3", "meantone", "tet31", "arch_eb", "Equal_Spaced"}},
      {"   ", {"werck3", "meantone", "tet31", "arch_eb", "Equal_Spaced"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(found(fixture, c.pattern), c.names);
  }
}

TEST(WordSearch, OddPatternsAreReadAsWritten) {
  const Scales fixture{{"back\\slash", "ÿ", "\xff", "tab"},
                       {"one\\ two", "small y with diaeresis", "a stray byte", "qx\tzj"}};
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"\\", {"back\\slash"}},            // a lone backslash is itself
      {"k\\s", {}},                       // "\s" is s: this looks for "ks"
      {"k\\\\s", {"back\\slash"}},        // "\\" is one backslash
      {"one\\\\\\ two", {"back\\slash"}}, // "\\" then "\ ": one word "one\ two"
      {"\xff", {"\xff"}},                 // a stray byte finds itself, not ÿ
      {"Ÿ", {"ÿ"}},
      {"zj\tqx", {"tab"}}, // tabs and line ends separate words like spaces
      {"zj\n\rqx", {"tab"}},
      {"qx\\\tzj", {"tab"}},      // and "\" keeps them in a word
      {"stray\\ byte", {"\xff"}}, // a phrase as written
      {"a\\ stray", {"\xff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(found(fixture, c.pattern), c.names);
  }
}

TEST(WordSearch, FindsTheArchivesScalesByTheWordsOfTheirDescriptions) {
  const Scales& all = shipped();
  ASSERT_GT(all.names.size(), 5000u);
  struct Case {
    const char* pattern;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
  };
  const Case cases[] = {
      // "Andreas Werckmeister's temperament III (the most famous one, 1681)"
      {"Werckmeister III", {"werck3", "werck3_eb", "werck3_turck"}, {"werck1", "werck4", "werck5"}},
      {"iii WERCKMEISTER", {"werck3", "werck3_eb"}, {"werck4"}},
      // "31-tET with l.s. ...; equal weights", "Cycle of 31 equal beating fifths"
      {"equal 31", {"cet39b", "temp31ebf", "temp31ebt"}, {"cet39a", "werck3"}},
      {"31 EQUAL", {"cet39b", "temp31ebf"}, {"cet39a"}},
      {"werck* III", {"werck3", "werck3_mod2"}, {"val-werck", "werck4"}},
      {"türck 1806", {"werck3_turck"}, {"werck3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::vector<std::string> names = found(all, c.pattern);
    for (const std::string& n : c.include)
      EXPECT_TRUE(has(names, n)) << n;
    for (const std::string& n : c.exclude)
      EXPECT_FALSE(has(names, n)) << n;
  }
  // The same words in another order and case find the same scales, in the
  // archive's order; and whatever the words found as one literal string
  // (the search before words) is still found.
  EXPECT_EQ(found(all, "Werckmeister III"), found(all, "iii WERCKMEISTER"));
  EXPECT_EQ(found(all, "equal 31"), found(all, "31 EQUAL"));
  const std::vector<std::string> words = found(all, "equal beating");
  std::size_t phrases = 0;
  for (std::size_t i = 0; i < all.names.size(); ++i)
    if (all.descriptions[i].find("equal beating") != std::string::npos) {
      ++phrases;
      EXPECT_TRUE(has(words, all.names[i])) << all.names[i];
    }
  EXPECT_GT(phrases, 5u);
  EXPECT_GT(words.size(), phrases - 1);
}

TEST(WordSearch, SuggestsTheNearestNamesWhenNothingIsFound) {
  const Scales& all = shipped();
  struct Case {
    const char* pattern;
    std::vector<std::string> suggested;
  };
  const Case cases[] = {
      // A misspelt name: the names a few edits away.
      {"werk3", {"werck3"}},
      {"werck33", {"werck3", "werck1", "werck4"}},
      // Misspelt words: the scales whose words are near them, fewest
      // edits first, then the shortest names.
      {"Werkmeister III", {"werck3", "val-werck", "werck3_eb"}},
      {"III Werkmeister", {"werck3", "val-werck", "werck3_eb"}},
      {"Werkmeister", {"werck1", "werck3", "werck4"}},
      {"werck3 temprament", {"werck3", "werck4", "werck5"}}, // werck4: 2 edits
      // A glob word must still match as it stands.
      {"werck3_* Werkmeister", {"werck3_eb", "werck3_ebm", "werck3_mim"}},
      {"zzzzzz qqqqqq", {}},
      {"xq*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    const std::optional<NameSearch> search = NameSearch::compile(c.pattern, &error);
    ASSERT_TRUE(search) << error;
    EXPECT_TRUE(found(all, c.pattern).empty());
    EXPECT_EQ(search->suggest(all.names, all.descriptions), c.suggested);
  }
  // An unknown scale name taken literally: the scales its words find,
  // shortest names first, when no name is near it.
  EXPECT_EQ(NameSearch::literal("Werckmeister III").suggest(all.names, all.descriptions),
            (std::vector<std::string>{"werck3", "val-werck", "werck3_eb"}));
  EXPECT_EQ(NameSearch::literal("werck*").suggest(all.names, all.descriptions),
            (std::vector<std::string>{"werck1", "werck3", "werck4"}));
}

TEST(WordSearch, AMalformedGlobWordIsRefusedWithItsPlaceInThePattern) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"werck[3", "'[' is not closed at character 6"},
      {"werck[3 III", "'[' is not closed at character 6"},
      {"III werck[3", "'[' is not closed at character 10"},
      {"türck  [z-a]", "a range that runs backwards ends at character 11"},
      {"x a*\\", "a lone '\\' ends the pattern at character 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    EXPECT_FALSE(NameSearch::compile(c.pattern, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(WordSearch, ListFindsByWordsAndSuggestsWhenNothingMatches) {
  struct Case {
    const char* pattern;
    int status;
    std::string first; // the first name listed
    std::string err;
  };
  const std::string none = std::string("wirrow-scales: nothing matches ");
  const Case cases[] = {
      {"Werckmeister III", 0, "val-werck", ""},
      {"III werckmeister", 0, "val-werck", ""},
      {"werck* III", 0, "werck3", ""},
      {"equal 31", 0, "16-31", ""},
      {"Werkmeister III", 1, "",
       none + "\"Werkmeister III\" in " + WIRROW_ARCHIVE +
           "; did you mean: werck3, val-werck, werck3_eb?\n"},
      {"zzzzzz qqqqqq", 1, "", none + "\"zzzzzz qqqqqq\" in " + WIRROW_ARCHIVE + "\n"},
      {"III werck[3", 2, "",
       "wirrow-scales: bad pattern \"III werck[3\": '[' is not closed at character 10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto r = tools_test::run({WIRROW_SCALES, "list", "--file", WIRROW_ARCHIVE, c.pattern});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), c.first);
    // Every line listed is one the search finds.
    std::vector<std::string> listed;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      listed.push_back(line.substr(0, line.find('\t')));
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    if (c.status == 0) {
      EXPECT_EQ(listed, found(shipped(), c.pattern));
    }
  }
  // Words given as separate arguments are one pattern, as a shell user
  // types them unquoted.
  const auto split = tools_test::run(
      {WIRROW_SCALES, "list", "--file", WIRROW_ARCHIVE, "III", "Werckmeister", "werck3*"});
  const auto quoted = tools_test::run(
      {WIRROW_SCALES, "list", "--file", WIRROW_ARCHIVE, "III Werckmeister werck3*"});
  EXPECT_EQ(split.status, 0);
  EXPECT_EQ(split.out, quoted.out);
  EXPECT_EQ(split.out.rfind("werck3\t", 0), 0u);
}

// wirrow, given a scale name the archive lacks, suggests what the same
// matcher suggests: a misspelt name, or the scales a description's words
// find.
TEST(WordSearch, AnUnknownScaleNameGetsTheSameSuggestions) {
  struct Case {
    const char* name;
    const char* hint;
  };
  const Case cases[] = {
      {"werck33", "did you mean: werck3, werck1, werck4?"},
      {"Werkmeister", "did you mean: werck1, werck3, werck4?"},
      {"Werckmeister", "did you mean: werck1, werck3, werck4?"},
      {"zzzzzzzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = tools_test::run({"/bin/sh", "-c",
                                    tools_test::shell_quote(WIRROW_HOST_PROGRAM) + " notehz~ " +
                                        tools_test::shell_quote(c.name) + " </dev/null"});
    EXPECT_EQ(r.status, 1);
    const std::string line = std::string("wirrow: ") + c.name + ": no such scale in ";
    const std::size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string rest = r.err.substr(at, r.err.find('\n', at) - at);
    if (*c.hint == '\0') {
      EXPECT_EQ(rest.find("did you mean"), std::string::npos) << rest;
    } else {
      EXPECT_EQ(rest.substr(rest.size() - std::strlen(c.hint)), c.hint) << rest;
    }
  }
}

} // namespace
