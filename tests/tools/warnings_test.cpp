// wirrow-scales check: files that read without error but probably say
// something else than their author meant get a warning at their line, and
// the check still succeeds.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace fs = std::filesystem;

namespace {

const fs::path tool = WIRROW_SCALES;
// Shared by the table test and the plug-in test, so both judge the very same trailing.kbm.
const fs::path warn = fs::path(WIRROW_TEST_DATA) / "tools" / "warn";

TEST(ScalesWarnings, EachSuspectFileGetsItsLines) {
  struct Case {
    const char* file;
    std::string ok; // standard output
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"words.scl",
       "ok, 3 pitches",
       {":4: warning: \"700 cents\" is read as the ratio 700/1 (a value without a point is a "
        "ratio): write 700.0 for cents",
        ":5: warning: \"3 / 2\" is read as the ratio 3/1 (a blank ends the pitch): write it "
        "without blanks, as 3/2",
        ":5: warning: pitch 2, \"3\", lies below pitch 1, \"700\": the pitches descend here",
        ":6: warning: pitch 3, \"2/1\", lies below pitch 2, \"3\": the pitches descend here"}},
      {"falling.scl",
       "ok, 4 pitches",
       {":5: warning: pitch 2, \"300.0\", lies below pitch 1, \"400.0\": the pitches descend "
        "here"}},
      {"unison.scl",
       "ok, 2 pitches",
       {":4: warning: pitch 2, \"1/1\", lies below pitch 1, \"100.0\": the pitches descend here",
        ":4: warning: the period (the last pitch), \"1/1\", is at or below 1/1: the scale does "
        "not rise from one period to the next"}},
      {"down.scl",
       "ok, 1 pitch",
       {":3: warning: the period (the last pitch), \"-1200.0\", is at or below 1/1: the scale "
        "does not rise from one period to the next"}},
      {"fine.scl", "ok, 3 pitches", {}},
      // A map file's warnings say which loaders refuse it: here none.
      {"refx.kbm",
       "ok",
       {":6: warning: the reference note 69 falls on key 9 of the mapping, which is unmapped: "
        "no key sounds at the reference frequency, and the scale keeps the pitch level it had "
        "before (all loaders take it)"}},
      {"refshort.kbm",
       "ok",
       {":6: warning: the reference note 69 falls on key 9 of the mapping, which is unmapped: "
        "no key sounds at the reference frequency, and the scale keeps the pitch level it had "
        "before (all loaders take it)",
        ":12: warning: 4 mapping entries for a map size of 12: keys 4 to 11 of each repetition "
        "are unmapped (all loaders take it)"}},
      // Empty lines at the end are taken by every loader, without a word.
      {"trailing.kbm",
       "ok",
       {":7: warning: no formal octave degree after the reference frequency: 12 is taken (all "
        "loaders take it)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (warn / c.file).string();
    const auto r = tools_test::run({tool.string(), "check", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, path + ": " + c.ok + "\n");
    std::string err;
    for (const std::string& w : c.warnings)
      err += path + w + "\n";
    EXPECT_EQ(r.err, err);
  }
}

TEST(ScalesWarnings, AnEmptyLineInsideAMapIsStillAnError) {
  // Only empty lines at the very end are common practice; one between two
  // values is an error for every loader.
  const std::string path =
      (fs::path(WIRROW_TEST_DATA) / "bad" / "tools" / "inner-empty.kbm").string();
  const auto r = tools_test::run({tool.string(), "check", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, path + ":4: error: an empty line among the values (a key that plays nothing is "
                          "\"x\") (refused by: mapname, --kbm, kbm, Tuning::load_kbm)\n");
}

TEST(ScalesWarnings, TheCheckedMapIsTheOneThePluginTakes) {
  // What check says of empty lines at the end is true of the plug-in: its
  // mapname attribute takes the file, with the same warning on its line.
  const auto taken = tools_test::run(
      {WIRROW_HOST_PROGRAM, "-p", warn.string(), "notehz~", "@mapname", "trailing.kbm"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err.find("error"), std::string::npos) << taken.err;
  EXPECT_NE(taken.err.find("notehz~: trailing.kbm:7: warning: no formal octave degree after the "
                           "reference frequency: 12 is taken\n"),
            std::string::npos)
      << taken.err;
}

} // namespace
