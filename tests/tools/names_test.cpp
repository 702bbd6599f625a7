// Names as people type them: Unicode letter case, globs, edit distance and
// the nearest names of the shipped archive.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "names.h"
#include "run.h"

namespace {

using namespace wirrow::names;

TEST(Names, FoldingIgnoresLetterCaseAcrossScripts) {
  struct Case {
    const char* a;
    const char* b;
  };
  // Each pair folds to the same text.
  const Case same[] = {
      {"TÜRCK", "türck"},   {"ÀÉÎÕÜÇÑ", "àéîõüçñ"}, {"STRASSE", "straße"},  {"ẞ", "ss"},
      {"ŁÓDŹ", "łódź"},     {"ŸAĞIZ", "ÿağiz"},     {"ΜΟΥΣΙΚΉ", "μουσική"}, {"Σ", "ς"},
      {"МУЗЫКА", "музыка"}, {"ЁЖ", "ёж"},           {"ԱԲ", "աբ"},           {"ỆẠ", "ệạ"},
  };
  for (const Case& c : same) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(fold(c.a), fold(c.b));
  }
  // Letters that only look alike stay apart, and so do broken bytes.
  EXPECT_NE(fold("ı"), fold("i"));
  EXPECT_NE(fold("\xff"), fold("\xfe"));
  EXPECT_EQ(fold("a\xff"), fold("A\xff"));
  EXPECT_TRUE(contains_folded("Daniel Gottlob Türck's 1806", "TÜRCK"));
  EXPECT_FALSE(contains_folded("Turck", "TÜRCK"));
}

TEST(Names, GlobsMatchWholeNamesInAnyCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"werck*", "WERCK3_turck", true},
      {"werck?", "werck3", true},
      {"werck?", "werck30", false},
      {"*türck", "werck3_TÜRCK", true},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[]]", "]", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"?", "ü", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    std::string error;
    const auto glob = Glob::compile(c.pattern, &error);
    ASSERT_TRUE(glob) << error;
    EXPECT_EQ(glob->matches(c.name), c.match);
  }
}

TEST(Names, MalformedGlobsAreRefusedWithTheirPlace) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"werck[3", "'[' is not closed at character 6"},
      {"[!", "'[' is not closed at character 1"},
      {"ab\\", "a lone '\\' ends the pattern at character 3"},
      {"[z-a]", "a range that runs backwards ends at character 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    EXPECT_FALSE(Glob::compile(c.pattern, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Names, DistanceCountsEditsAndSwaps) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t d;
  };
  const Case cases[] = {
      {"werck3", "werck3", 0}, {"WERCK3", "werck3", 0}, {"werck33", "werck3", 1},
      {"wreck3", "werck3", 1}, {"werk3", "werck3", 1},  {"werck4", "werck3", 1},
      {"türck", "turck", 1},   {"", "abc", 3},          {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(distance(c.a, c.b), c.d);
    EXPECT_EQ(distance(c.b, c.a), c.d);
  }
}

TEST(Names, NearestNamesOfTheShippedArchive) {
  // Every name of the shipped archive, read straight from its JSON (names
  // are the keys of "scales", each followed by an object).
  std::ifstream in(WIRROW_ARCHIVE, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> all;
  for (std::size_t at = 0; (at = text.find("\":{\"description\"", at)) != std::string::npos; ++at) {
    const std::size_t open = text.rfind('"', at - 1);
    all.push_back(text.substr(open + 1, at - open - 1));
  }
  ASSERT_GT(all.size(), 5000u);
  struct Case {
    const char* wanted;
    std::string hint;
  };
  const Case cases[] = {
      {"werck33", "did you mean: werck3, werck1, werck4?"},
      {"WERCK3", "did you mean: werck3?"},
      {"wreckmeister", ""},
      {"young22", "did you mean: young2, young, young-g?"},
      {"zzzzzzzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(did_you_mean(nearest(c.wanted, all)), c.hint);
  }
}

TEST(Names, CountsInCorrectEnglish) {
  EXPECT_EQ(count(0, "file"), "0 files");
  EXPECT_EQ(count(1, "file"), "1 file");
  EXPECT_EQ(count(2, "file"), "2 files");
  EXPECT_EQ(count(1, "pitch", "pitches"), "1 pitch");
  EXPECT_EQ(count(12, "pitch", "pitches"), "12 pitches");
}

TEST(Names, ListFindsUnicodeCaseAndRefusesBrokenGlobs) {
  const auto turck = tools_test::run({WIRROW_SCALES, "list", "--file", WIRROW_ARCHIVE, "TÜRCK"});
  EXPECT_EQ(turck.status, 0);
  EXPECT_EQ(turck.out.substr(0, turck.out.find('\t')), "werck3_turck");
  const auto broken = tools_test::run({WIRROW_SCALES, "list", "--file", WIRROW_ARCHIVE, "werck[3"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err,
            "wirrow-scales: bad pattern \"werck[3\": '[' is not closed at character 6\n");
  const auto nowhere = tools_test::run({WIRROW_SCALES, "list", "-p", "/nonexistent/dir", "x"});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.err, "wirrow-scales: -p: no such folder: /nonexistent/dir\n");
  const auto near = tools_test::run({WIRROW_SCALES, "list", "--file", WIRROW_ARCHIVE, "werck33"});
  EXPECT_EQ(near.status, 1);
  EXPECT_EQ(near.err, std::string("wirrow-scales: nothing matches \"werck33\" in ") +
                          WIRROW_ARCHIVE + "; did you mean: werck3, werck1, werck4?\n");
}

} // namespace
