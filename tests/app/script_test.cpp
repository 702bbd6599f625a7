// Script mode: one message a line against the current object.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "run.h"

namespace fs = std::filesystem;

namespace wirrow::test {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find(' ', i);
    if (end == std::string::npos)
      end = line.size();
    result.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return result;
}

// A line of numbers printed by wirrow, each compared bit for bit.
void expect_numbers(const std::string& line, const std::vector<double>& expected) {
  const std::vector<std::string> items = words(line);
  ASSERT_EQ(items.size(), expected.size()) << line;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(prints_as(items[i], expected[i])) << "item " << i << " of: " << line;
}

std::string archive() {
  return (test_data() / "archive").string();
}

TEST(Script, GetPrintsTheAttributeAndItsAtoms) {
  Result r = script("new notehz~\n"
                    "get base\n"
                    "get mid\n"
                    "get map\n"
                    "get scale\n"
                    "get scalename\n"
                    "set base 99.5\n"
                    "get map\n"
                    "set mid 200\n"
                    "get mid\n"
                    "set ref -5\n"
                    "get ref\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "base 440.0\n"
            "mid 60\n"
            "map 0 0 0 60 69 440.0\n"
            "scale 12 100 0 200 0 300 0 400 0 500 0 600 0 700 0 800 0 900 0 1000 0 1100 0 2 1\n"
            "scalename none\n"
            "map 0 0 0 60 69 99.5\n"
            "mid 127\n"
            "ref 0\n");
}

TEST(Script, SetTakesAtomsAsAPatchMakesThem) {
  // Integers stay integers and floats floats in the list read back; "x"
  // is a word; a quoted number is a word too, printed back in quotes.
  Result r = script("new notehz~\n"
                    "set scale 2 701.955 0 2 1\n"
                    "get scale\n"
                    "set map 12 0 127 60 69 440. 12 0 x 2 3 4 5 6 7 8 9 10 11\n"
                    "get map\n"
                    "set map 1 0 127 60 69 \"440\" 12 0\n"
                    "get map\n"
                    "set scalename \"two words\"\n"
                    "get scalename\n",
                    {"-p", archive()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out << r.err;
  EXPECT_EQ(out[0], "scale 2 701.955 0 2 1");
  EXPECT_EQ(out[1], "map 12 0 127 60 69 440.0 12 0 x 2 3 4 5 6 7 8 9 10 11");
  EXPECT_EQ(out[2], "map 1 0 127 60 69 \"440\" 12 0");
  EXPECT_EQ(out[3], "scalename \"two words\"");
}

TEST(Script, SetWithNoAtomsIsAllowed) {
  // Each setter gets no atom at all; whatever it makes of that, the
  // script goes on and the object still answers.
  Result r = script("new notehz~\n"
                    "set scale\n"
                    "set mid\n"
                    "set ref\n"
                    "set base\n"
                    "set map\n"
                    "set scalename\n"
                    "set mapname\n"
                    "get scale\n"
                    "signal 69\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
}

TEST(Script, SignalRunsTheChainAndPrintsOneLine) {
  const std::vector<double> notes = {69, 57, 81, 60.5, -12.25, 0, 127, 200, -12500, 20000};
  std::string samples;
  std::vector<double> expected;
  for (double n : notes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %.17g", n);
    samples += buffer;
    expected.push_back(fast(n));
  }
  for (const char* block : {"1", "3", "64", "4096"}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(block) + (in_place ? " in place" : ""));
      std::vector<std::string> options = {"--block", block};
      if (in_place)
        options.push_back("--in-place");
      Result r =
          script("new notehz~\nsignal" + samples + "\nsignal\nsignal nan inf -inf\n", options);
      EXPECT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> out = lines(r.out);
      ASSERT_EQ(out.size(), 3u) << r.out;
      expect_numbers(out[0], expected);
      EXPECT_EQ(out[1], "");
      EXPECT_EQ(out[2], "0.0 0.0 0.0");
    }
  }
}

TEST(Script, SignalFollowsTheTuningOfTheMoment) {
  Tuning t = twelve();
  t.mid = 61;
  t.tune(69, 440.0);
  Tuning s = tri();
  s.tune(69, 440.0);
  Result r = script("new notehz~\n"
                    "signal 69\n"
                    "set mid 61\n"
                    "signal 69 61 61.5\n"
                    "set mid 60\n"
                    "set scale 3 200 0 500 0 1200 0\n"
                    "signal 69 61.5 59.5 -0.6 -1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], "440.0");
  expect_numbers(out[1], {t.note_hz(69), t.note_hz(61), t.note_hz(61.5)});
  expect_numbers(out[2], {440.0, s.note_hz(61.5), s.note_hz(59.5), s.note_hz(-0.6), s.note_hz(-1)});
}

TEST(Script, NotehzPrintsTheLibrarysResultUncleaned) {
  // A fresh tuning object keeps its stored tonic 261.63 until something
  // recomputes it; an unmapped key gives -1.0, which signal sends as 0.
  Tuning fresh = twelve();
  Result r = script("new notehz~\n"
                    "notehz 69 60 61.5 -3\n"
                    "set map 12 0 127 61 69 440.0 12 0 x 2 3 4 5 6 7 8 9 10 11\n"
                    "notehz 62 74 200\n"
                    "signal 62\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  expect_numbers(out[0],
                 {fresh.note_hz(69), fresh.note_hz(60), fresh.note_hz(61.5), fresh.note_hz(-3)});
  EXPECT_EQ(out[1], "-1.0 -1.0 -1.0");
  EXPECT_EQ(out[2], "0.0");
}

TEST(Script, HznoteAndHztodeg) {
  Result r = script("new notehz~\n"
                    "hztodeg 261.63\n"
                    "hztodeg -261.63\n"
                    "hztodeg 523.26\n"
                    "hztodeg 130.815\n"
                    "hznote 261.63 523.26 0 -0 -440\n"
                    "notehz 69\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], "0.0 0.0");
  EXPECT_EQ(out[1], "0.0 0.0");
  EXPECT_EQ(out[2], "12.0 0.0");
  EXPECT_EQ(out[3], "-12.0 0.0");
  EXPECT_EQ(out[4], "60.0 72.0 -999.0 -999.0 -999.0");
  // Back and forth through the one-entry cache: the note of a frequency
  // that notehz just gave is the note it came from, exactly.
  const std::string hz = out[5];
  r = script("new notehz~\nnotehz 69\nhznote " + hz + "\nhznote 440\n");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{hz, "69.0", lines(r.out).back()}));
  // 440 Hz lies just below note 69 with the stored tonic.
  const double below = std::stod(lines(r.out).back());
  EXPECT_LT(below, 69.0);
  EXPECT_GT(below, 68.99);
}

TEST(Script, ScaletextWritesTheTextAsMade) {
  Result r = script("new notehz~\n"
                    "scaletext\n"
                    "set scale 2 701.955 0 2 1\n"
                    "scaletext\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string twelve_text =
      "\r\n12\r\n100.000\r\n200.000\r\n300.000\r\n400.000\r\n500.000\r\n"
      "600.000\r\n700.000\r\n800.000\r\n900.000\r\n1000.000\r\n"
      "1100.000\r\n2/1\r\n";
  ASSERT_EQ(twelve_text.size(), 112u);
  EXPECT_EQ(r.out, twelve_text + "\r\n2\r\n701.955\r\n!\r\n2/1\r\n");
}

TEST(Script, AssistAndAttrs) {
  Result r = script("new notehz~\nassist\nattrs\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "inlet 0: (signal) Floating-point MIDI Value\n"
                   "outlet 0: (signal) Frequency in Hz\n"
                   "scale atom label \"Scale Data\" style \"text_large\"\n"
                   "mid long label \"Middle Note Number\"\n"
                   "ref long label \"Reference Note Number\"\n"
                   "base float64 label \"Base Frequency\"\n"
                   "map atom label \"Keyboard Map\"\n"
                   "scalename symbol label \"Scale Name\"\n"
                   "mapname symbol label \"Keyboard Map File\" style \"filename\"\n");
}

TEST(Script, LinesThatCannotRunAreReportedAndTheScriptGoesOn) {
  Result r = script("# a comment\n"
                    "get mid\n"
                    "\n"
                    "   # an indented comment\n"
                    "new nosuchclass~\n"
                    "signal 69\n"
                    "new notehz~\n"
                    "frob 1 2\n"
                    "set bogus 1\n"
                    "get bogus\n"
                    "signal 69 abc 81\n"
                    "notehz 69 \"70\"\n"
                    "hztodeg\n"
                    "hztodeg 1 2\n"
                    "get\n"
                    "set\n"
                    "new\n"
                    "set scalename \"open\n"
                    "scaletext now\n"
                    "get mid\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "mid 60\n");
  const std::vector<std::string> err = lines(r.err);
  const std::vector<std::string> expected = {
      "wirrow: line 2: no object",
      "", // the class error, checked below
      "wirrow: line 6: no object",
      "wirrow: line 8: unknown message: frob",
      "wirrow: line 9: no such attribute: bogus",
      "wirrow: line 10: no such attribute: bogus",
      "wirrow: line 11: not a number: abc",
      "wirrow: line 12: not a number: 70",
      "wirrow: line 13: hztodeg: one frequency expected",
      "wirrow: line 14: hztodeg: one frequency expected",
      "wirrow: line 15: get: one attribute expected",
      "wirrow: line 16: set: no attribute given",
      "wirrow: line 17: new: no class given",
      "wirrow: line 18: unterminated quote",
      "wirrow: line 19: scaletext: takes no arguments",
  };
  ASSERT_EQ(err.size(), expected.size()) << r.err;
  for (size_t i = 0; i < expected.size(); ++i)
    if (i != 1) {
      EXPECT_EQ(err[i], expected[i]);
    }
  EXPECT_EQ(err[1].rfind("wirrow: line 5: ", 0), 0u) << err[1];
  EXPECT_NE(err[1].find("nosuchclass~"), std::string::npos) << err[1];
}

TEST(Script, AFailedNewLeavesNoObject) {
  Result r = script("new notehz~\nnew nosuchclass~\nget mid\nnew notehz~ @mid 62\nget mid\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "mid 62\n");
  EXPECT_NE(r.err.find("wirrow: line 3: no object"), std::string::npos) << r.err;
}

TEST(Script, AllLinesRunningGivesStatusZero) {
  Result r = script("# nothing but comments\n\n  \t\n#new nosuchclass~\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Windows line ends are white space like any other.
  r = script("new notehz~\r\nget mid\r\nsignal 69\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mid 60\n440.0\n");
}

TEST(Script, NewReplacesTheObject) {
  Result r = script("new notehz~ @mid 62\n"
                    "new notehz~\n"
                    "get mid\n"
                    "new notehz~ tri @base 220\n"
                    "get scalename\n"
                    "get base\n"
                    "signal 69\n",
                    {"-p", archive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mid 60\nscalename tri\nbase 220.0\n220.0\n");
}

TEST(Script, NotifyPrintsEachAnnouncementWithTheValueOfTheMoment) {
  Result r = script("new notehz~\n"
                    "set mid 62\n"
                    "set base 0\n"
                    "set map 0 0 0 61 70 450.0\n"
                    "set scalename tri\n"
                    "get mid\n",
                    {"--notify", "-p", archive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "notify map 0 0 0 62 69 440.0\n"
                   "notify map 0 0 0 62 69 440.0\n"
                   "notify mid 61\n"
                   "notify ref 70\n"
                   "notify base 450.0\n"
                   // announced once the named scale's list is installed
                   "notify scale 3 200 0 500 0 1200 0\n"
                   "mid 61\n");
  // The same when the name comes with the creation, and once only.
  r = script("new notehz~ tri\nget scale\n", {"--notify", "-p", archive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "notify scale 3 200 0 500 0 1200 0\nscale 3 200 0 500 0 1200 0\n");
  // Without --notify nothing of it is printed.
  r = script("new notehz~\nset mid 62\n", {"-p", archive()});
  EXPECT_EQ(r.out, "");
}

TEST(Script, NamedScalesAndMapFiles) {
  // A map file in the working folder is found by its plain name.
  TempFolder work;
  fs::copy_file(test_data() / "maps" / "skip.kbm", work.path() / "skip.kbm");
  fs::copy_file(test_data() / "maps" / "broken.kbm", work.path() / "broken.kbm");
  const std::string text = "new notehz~\n"
                           "set scalename fifth\n"
                           "get scalename\n"
                           "get scale\n"
                           "set mapname skip.kbm\n"
                           "get mapname\n"
                           "get map\n"
                           "notehz 61\n"
                           "set mapname broken.kbm\n"
                           "set mapname nosuch.kbm\n"
                           "set scalename nosuch\n";
  Result r = wirrow({"-p", archive(), "--script", "-"}, text, work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "scalename fifth\n"
                   "scale 2 3 2 2 1\n"
                   "mapname skip.kbm\n"
                   "map 12 0 127 60 69 440.0 12 0 x 2 3 4 5 6 7 8 9 10 11\n"
                   "-1.0\n");
  EXPECT_EQ(r.err,
            "notehz~: broken.kbm:5: error: middle note must be a whole number, not \"sixty\"\n"
            "notehz~: nosuch.kbm: can't find file\n"
            "notehz~: nosuch: no named scale\n");
}

TEST(Script, ScriptFromAFile) {
  TempFolder work;
  {
    std::FILE* f = std::fopen((work.path() / "job.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("new notehz~\nsignal 69\n", f);
    std::fclose(f);
  }
  Result r = wirrow({"--script", "job.txt"}, "", work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "440.0\n");
}

} // namespace
} // namespace wirrow::test
