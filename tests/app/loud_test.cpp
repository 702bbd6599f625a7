// Mistakes that once ran quietly: each one now stops stream mode with a
// message and status 1 before any input is read (or, in script mode with
// --strict, fails its line), while --lenient keeps the old behaviour.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace fs = std::filesystem;

namespace wirrow::test {
namespace {

const std::string stop = "wirrow: stopped before reading input (--lenient runs it all the same)\n";

std::string archive_folder() {
  return (test_data() / "archive").string();
}

std::string archive_file() {
  return (test_data() / "archive" / "scales" / "scalaarchive.json").lexically_normal().string();
}

// A map file in a folder of its own, for -p.
struct MapFolder {
  TempFolder folder;
  explicit MapFolder(const std::string& text) {
    std::ofstream(folder.path() / "m.kbm", std::ios::binary) << text;
  }
  std::string path() const { return folder.path().string(); }
};

TEST(Loud, CreationMistakesStopStreamModeBeforeTheInput) {
  MapFolder short_map("12\n0\n127\n60\n69\n"); // five values: refused, no message
  struct Case {
    std::vector<std::string> args;
    std::string err; // standard error, the closing line left out
  };
  const Case cases[] = {
      // A scale name the archive lacks: the object's own line, then wirrow's
      // with the nearest names.
      {{"-p", archive_folder(), "notehz~", "trj"},
       "notehz~: trj: no named scale\nwirrow: trj: no such scale in " + archive_file() +
           "; did you mean: tri?\n"},
      {{"-p", archive_folder(), "notehz~", "@scalename", "FIFTHS"},
       "notehz~: FIFTHS: no named scale\nwirrow: FIFTHS: no such scale in " + archive_file() +
           "; did you mean: fifth?\n"},
      // Values of the wrong kind or count, which the object takes as 0.
      {{"notehz~", "@mid", "abc"}, "wirrow: @mid: not an integer: abc\n"},
      // A fraction is taken whole, said as a clamped value is.
      {{"notehz~", "@mid", "61.5"}, "wirrow: @mid: 61.5 was taken as 61\n"},
      {{"notehz~", "@ref", "127.9"}, "wirrow: @ref: 127.9 was taken as 127\n"},
      {{"notehz~", "@ref", "-0.5"}, "wirrow: @ref: -0.5 was taken as 0\n"},
      // Words after the scale name that are no settings: ignored, as the
      // host's rules have it, and told with the setting meant.
      {{"notehz~", "werck3", "mid", "62"},
       "wirrow: mid 62: not a setting, ignored; did you mean @mid 62?\n"},
      {{"notehz~", "werck3", "mdi", "62", "@ref", "70"},
       "wirrow: mdi 62: not a setting, ignored; did you mean @mid 62?\n"},
      {{"notehz~", "werck3", "ref", "70", "5", "base"},
       "wirrow: ref 70 5: not a setting, ignored; did you mean @ref 70 5?\n"
       "wirrow: base: not a setting, ignored; did you mean @base?\n"},
      {{"notehz~", "62", "63"},
       "wirrow: 62 63: ignored: the creation words are a scale name, then settings (@name "
       "values)\n"},
      {{"notehz~", "@ref", "60", "61"}, "wirrow: @ref: one integer expected, 2 given: 60 61\n"},
      {{"notehz~", "@base"}, "wirrow: @base: one number expected, 0 given\n"},
      {{"notehz~", "@base", "x"}, "wirrow: @base: not a number: x\n"},
      {{"notehz~", "@mapname", "3"}, "wirrow: @mapname: not a name: 3\n"},
      // Values the object changed without a word.
      {{"notehz~", "@mid", "200"}, "wirrow: @mid: 200 was taken as 127\n"},
      {{"notehz~", "@base", "-3"}, "wirrow: @base: -3 was taken as 440.0\n"},
      // Lists the object refused.
      {{"notehz~", "@scale", "3", "100.", "0", "1200.", "0"},
       "wirrow: @scale: the list was refused, the scale stays as it was (a scale list is a count "
       "N and N pairs of value and denominator: 7 numbers for N = 3, 5 given)\n"},
      {{"notehz~", "@map", "12", "0", "127", "60", "69", "440."},
       "wirrow: @map: the list was refused, the map stays as it was (a map list is map size, "
       "first note, last note, middle note, reference note, reference frequency, formal octave "
       "degree, then the mapping entries; a map size other than 0 needs the formal octave "
       "degree)\n"},
      // Words in lists of numbers, which the object reads as 0.
      {{"notehz~", "@scale", "2", "fifth", "0", "2", "1"}, "wirrow: @scale: not a number: fifth\n"},
      {{"notehz~", "@map", "0", "0", "0", "x", "69", "440."},
       "wirrow: @map: not a number: x (only a mapping entry may be x)\n"},
      // A map file the object reads but cannot take, told by its line as
      // every loader of map files tells it.
      {{"-p", short_map.path(), "notehz~", "@mapname", "m.kbm"},
       "notehz~: m.kbm:5: error: the file ends after 5 values: a keyboard map needs 7 (map size, "
       "first note, last note, middle note, reference note, reference frequency, formal octave "
       "degree)\n"},
      // A map file that cannot be found; an unknown attribute.
      {{"notehz~", "@mapname", "nowhere.kbm"}, "notehz~: nowhere.kbm: can't find file\n"},
      {{"notehz~", "@mdi", "62"},
       "notehz~: mdi: no such attribute\nwirrow: @mdi: no such attribute; did you mean: mid?\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args)
      shown += a + " ";
    SCOPED_TRACE(shown);
    Result r = wirrow(c.args, "69\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + stop);

    // --lenient: the object runs as it was made.
    std::vector<std::string> lenient = c.args;
    lenient.insert(lenient.begin(), "--lenient");
    r = wirrow(lenient, "69\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.empty(), false);
    EXPECT_EQ(r.err.find("wirrow:"), std::string::npos) << r.err;
  }
}

TEST(Loud, SettingsTakenAsGivenRunQuietly) {
  // The same attributes with values the object keeps as they are: no
  // message; a later setting that changes an earlier one (mid after map)
  // is no mistake either.
  const std::vector<std::vector<std::string>> cases = {
      {"-p", archive_folder(), "notehz~", "tri"},
      {"notehz~", "@mid", "62", "@ref", "70.0", "@base", "432"},
      {"notehz~", "@scale", "2", "700.", "0", "2", "1"},
      {"notehz~", "@scale", "2",  "700.", "0",  "2",  "1",  "@map", "12", "0",
       "127",     "60",     "69", "440.", "12", "0",  "1",  "X",    "3",  "4",
       "5",       "6",      "7",  "8",    "9",  "10", "11", "@mid", "62"},
      {"notehz~", "@map", "0"},
      {"notehz~", "@scalename", "none", "@mapname"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    Result r = wirrow(args, "69\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out).size(), 1u);
  }
}

TEST(Loud, AMapOnTheDefaultScaleSaysThatItWaits) {
  // Every key on degree 0: on the default scale the sound stays equal
  // temperament and the object says why; with a scale the map plays,
  // without a word.
  MapFolder zeros("12\n0\n127\n60\n69\n440.0\n12\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n");
  const std::string map = zeros.path() + "/m.kbm";
  const std::string waits =
      ": "
      "the map waits for a scale: with no scale set (scalename, scale or scl) and the middle "
      "and reference notes at 60 and 69 the sound stays twelve-tone equal temperament from "
      "the reference frequency, the map's keys unused; they apply once a scale is set"
      "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--kbm", map, "notehz~"}, "466.1637614963375\n", "notehz~" + waits},
      {{"-p", zeros.path(), "notehz~", "@mapname", "m.kbm"},
       "466.1637614963375\n",
       "notehz~: m.kbm" + waits},
      {{"--kbm", map, "notehz~", "@scale", "1", "2", "1"}, "440.0\n", ""},
      {{"-p", zeros.path(), "notehz~", "@scale", "1", "2", "1", "@mapname", "m.kbm"},
       "440.0\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = wirrow(c.args, "70\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Loud, NoArchiveSaysWhereItLooked) {
  // A copy of the program away from the build tree finds no shipped data.
  TempFolder folder;
  fs::create_directories(folder.path() / "bin");
  const fs::path program = folder.path() / "bin" / "wirrow";
  fs::copy_file(wirrow_program(), program);
  Result r = run(program, {"--plugins", plugin_folder().string(), "notehz~", "werck3"}, "69\n",
                 folder.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The path names the data folders looked at (beside the program, under
  // the configured prefix), then the working folder.
  const std::string working = fs::canonical(folder.path()).string();
  EXPECT_EQ(r.err, "wirrow: werck3: no scale archive: no folder \"scales\" (holding "
                   "scalaarchive.json) on the search path (" +
                       working +
                       "/" WIRROW_DATA_SUBDIR ", " WIRROW_CONFIGURED_PREFIX "/" WIRROW_DATA_SUBDIR
                       ", " +
                       working + ")\n" + stop);
  // Found as soon as a folder with scales/ is on the path.
  r = run(program,
          {"--plugins", plugin_folder().string(), "-p", archive_folder(), "notehz~", "tri"}, "69\n",
          folder.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Loud, StrictScriptLinesFailWithTheirReason) {
  const std::string text = "new notehz~ trj\n"
                           "set mid abc\n"
                           "set base 0\n"
                           "set mapname nowhere.kbm\n"
                           "set scalename fifth\n"
                           "get scalename\n"
                           "set scalename FIFTH\n"
                           "set scale 1 700. 0 5\n";
  Result r = script(text, {"--strict", "-p", archive_folder()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "scalename fifth\n");
  // The object's own line first, as in stream mode, then wirrow's.
  EXPECT_EQ(r.err, "wirrow: line 1: notehz~: trj: no named scale\n"
                   "wirrow: line 1: trj: no such scale in " +
                       archive_file() +
                       "; did you mean: tri?\n"
                       "wirrow: line 2: mid: not an integer: abc\n"
                       "wirrow: line 3: base: 0 was taken as 440.0\n"
                       "wirrow: line 4: notehz~: nowhere.kbm: can't find file\n"
                       "wirrow: line 7: notehz~: FIFTH: no named scale\n"
                       "wirrow: line 7: FIFTH: no such scale in " +
                       archive_file() +
                       "; did you mean: fifth?\n"
                       "wirrow: line 8: scale: the list was refused, the scale stays as it was (a "
                       "scale list is a count N and N pairs of value and denominator: 3 numbers "
                       "for N = 1, 4 given)\n");

  // Without --strict the same script runs as before: the console lines as
  // they come, status 0.
  r = script(text, {"-p", archive_folder()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "scalename fifth\n");
  EXPECT_EQ(r.err, "notehz~: trj: no named scale\n"
                   "notehz~: nowhere.kbm: can't find file\n"
                   "notehz~: FIFTH: no named scale\n");
}

TEST(Loud, InputNumbersAreDecimalAndBadTokensArePlaced) {
  struct Case {
    std::string input;
    std::string err;
    size_t samples; // output lines before the error
  };
  const Case cases[] = {
      {"69 0x45", "wirrow: input: line 1, column 4: not a number: 0x45\n", 1},
      {"69\n\n  1e", "wirrow: input: line 3, column 3: not a number: 1e\n", 1},
      {"6\x01"
       "9",
       "wirrow: input: line 1, column 1: not a number: 6\\x019\n", 0},
      {std::string("69\n7\0 8", 6), "wirrow: input: line 2, column 1: not a number: 7\\x00\n", 1},
      {"a\\b\xff\xc3\xa9", "wirrow: input: line 1, column 1: not a number: a\\\\b\\xffé\n", 0},
      {"nan(1)", "wirrow: input: line 1, column 1: not a number: nan(1)\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Result r = wirrow({"notehz~"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(lines(r.out).size(), c.samples);
  }
  // Script mode names the line, with the same escapes.
  Result s = script("new notehz~\nsignal 69 0x45\nsignal 6\x01\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "wirrow: line 2: not a number: 0x45\nwirrow: line 3: not a number: 6\\x01\n");
  // What still reads as a number: signs, points, exponents, nan and inf.
  Result r = wirrow({"notehz~"}, "+69 69.0 .5e2 6.9E1 -inf NaN INF infinity");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "440.0\n440.0\n" + lines(wirrow({"notehz~"}, "50").out)[0] +
                       "\n440.0\n0.0\n0.0\n0.0\n0.0\n");
}

TEST(Loud, OptionErrorsNameTheOption) {
  TempFolder folder;
  const std::string missing = (folder.path() / "missing").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-b", "abc", "notehz~"}, "wirrow: -b: not a number from 1 to 4096: abc\n"},
      {{"--block", "0", "notehz~"}, "wirrow: --block: not a number from 1 to 4096: 0\n"},
      {{"--block=4097", "notehz~"}, "wirrow: --block: not a number from 1 to 4096: 4097\n"},
      {{"-b", "0x10", "notehz~"}, "wirrow: -b: not a number from 1 to 4096: 0x10\n"},
      {{"-p", missing, "notehz~"}, "wirrow: -p: no such folder: " + missing + "\n"},
      {{"--path", missing, "notehz~"}, "wirrow: --path: no such folder: " + missing + "\n"},
      {{"--plugins", missing, "notehz~"}, "wirrow: --plugins: no such folder: " + missing + "\n"},
      {{"--strict", "notehz~"},
       "wirrow: --strict: for script mode only (stream mode is strict unless --lenient)\n"},
      {{"--lenient", "--script", "-"},
       "wirrow: --lenient: for stream mode only (script mode is lenient unless --strict)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Result r = wirrow(c.args, "69\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Loud, DoubleDashEndsTheOptions) {
  // After "--" the class comes, even one that looks like an option; what
  // follows the class is the object's.
  Result r = wirrow({"-b", "2", "--", "notehz~", "@mid", "-3"}, "69\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wirrow: @mid: -3 was taken as 0\n" + stop);
  r = wirrow({"--", "notehz~"}, "69\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "440.0\n");
  r = wirrow({"--", "--bogus"}, "69\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
}

} // namespace
} // namespace wirrow::test
