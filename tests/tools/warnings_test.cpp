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
    // Each text starts at the colon before the line number; the loop puts the path in front and a
    // newline behind. They must stand in the order the tool prints them, and an empty list means
    // standard error has to stay empty.
    std::vector<std::string> warnings;
  };
  // One misread value can bring further warnings. In words.scl "700 cents" becomes 700/1 and "3 /
  // 2" becomes 3/1, so pitch 2 falls below pitch 1, and the correct 2/1 after it falls below 3. A
  // descent is reported at the line of the later, lower pitch. In refshort.kbm the 4 entries fill
  // keys 0 to 3, which leaves key 9, where the reference note falls, unmapped as well.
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
      {"refx.kbm",
       "ok",
       {":6: warning: the reference note 69 falls on key 9 of the mapping, which is unmapped: "
        "no key sounds at the reference frequency, and the scale keeps the pitch level it had "
        "before"}},
      {"refshort.kbm",
       "ok",
       {":6: warning: the reference note 69 falls on key 9 of the mapping, which is unmapped: "
        "no key sounds at the reference frequency, and the scale keeps the pitch level it had "
        "before",
        ":12: warning: 4 mapping entries for a map size of 12: keys 4 to 11 of each repetition "
        "are unmapped"}},
      {"trailing.kbm",
       "ok",
       {":7: warning: no formal octave degree after the reference frequency: 12 is taken",
        ":8: warning: an empty line at the end: the plug-in refuses the whole file for it "
        "(\"unrecognized line in map file\"); delete the empty lines at the end"}},
  };
  for (const Case& c : cases) {
    // All cases share the same checks below, so a failure needs the file name to tell which one
    // broke.
    SCOPED_TRACE(c.file);
    // The tool repeats the path as it was given, so this one string serves as argument and as
    // expected prefix.
    const std::string path = (warn / c.file).string();
    const auto r = tools_test::run({tool.string(), "check", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, path + ": " + c.ok + "\n");
    std::string err;
    for (const std::string& w : c.warnings)
      err += path + w + "\n";
    // The whole of standard error is compared: an extra, missing or reordered warning fails the
    // case.
    EXPECT_EQ(r.err, err);
  }
}

TEST(ScalesWarnings, AnEmptyLineInsideAMapIsStillAnError) {
  // Only empty lines at the very end are common practice; one between two
  // values is an error as before.
  const std::string path =
      (fs::path(WIRROW_TEST_DATA) / "bad" / "tools" / "inner-empty.kbm").string();
  const auto r = tools_test::run({tool.string(), "check", path});
  EXPECT_EQ(r.status, 1);
  // A file with an error gets no "ok" line, unlike one that only has warnings.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, path + ":4: error: unrecognized line in map file: (an empty line)\n");
}

TEST(ScalesWarnings, TheWarnedMapIsTheOneThePluginRefuses) {
  // The warning about empty lines at the end is true: the plug-in refuses
  // that file, and takes it once they are gone.
  const auto refused = tools_test::run(
      {WIRROW_HOST_PROGRAM, "-p", warn.string(), "notehz~", "@mapname", "trailing.kbm"});
  EXPECT_EQ(refused.status, 1);
  // Only a part is searched for, so the host may print other things around it. The newline right
  // after the last colon and blank shows that the line quoted as unrecognized is empty.
  EXPECT_NE(refused.err.find("notehz~: trailing.kbm: unrecognized line in map file: \n"),
            std::string::npos)
      << refused.err;
}

} // namespace
