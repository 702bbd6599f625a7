// wirrow-scales run as a user runs it: build, list, atoms and check, their
// output, messages and exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run.h"

#include "../shared_data.h"

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::slurp;

namespace {

const std::string tool = WIRROW_SCALES;
const std::string host_program = WIRROW_HOST_PROGRAM;
const fs::path test_data = WIRROW_TEST_DATA;
const fs::path shared_data = WIRROW_SHARED_DATA;

// This process's scratch folders, removed when the suite ends. The process
// id keeps concurrent runs of the suite (other build trees) apart.
fs::path scratch_root() {
  return fs::path(testing::TempDir()) / ("tools_cli_" + std::to_string(::getpid()));
}

class ScratchCleanup : public testing::Environment {
public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch_root(), ec);
  }
};
testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

// A fresh, empty folder for one test.
fs::path scratch(const std::string& name) {
  const fs::path folder = scratch_root() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

} // namespace

TEST(ScalesCheck, PeerBadScaleFilesFailWithTheirLine) {
  REQUIRE_SHARED_DATA();
  struct Case {
    const char* file;
    std::string message; // after "PATH:"
  };
  const Case cases[] = {
      {"badnote.scl", "12: error: not a pitch: \"What\"\n"},
      {"blanknote.scl", "12: error: pitch 7 of 17 expected, found an empty line\n"},
      {"missingnote.scl", "21: error: file ends after 16 of 17 pitches\n"},
      {"extraline.scl", "24: error: text after the last of 17 pitches: \"All this extra garbage "
                        "after 17 notes is ignored by my parse...\"\n"},
  };
  for (const Case& c : cases) {
    const std::string path = (shared_data / "scl" / "peer-tests" / "bad" / c.file).string();
    SCOPED_TRACE(path);
    const auto r = run({tool, "check", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path + ":" + c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ScalesCheck, KeyboardMaps) {
  REQUIRE_SHARED_DATA();
  struct Case {
    fs::path file;
    int status;
    std::string err; // after "PATH:"
  };
  const fs::path peer = shared_data / "kbm" / "peer-tests";
  const fs::path bad = test_data / "bad" / "tools";
  const Case cases[] = {
      {test_data / "tools" / "twelve.kbm", 0, ""},
      {peer / "mapping-whitekeys-c261.kbm", 0, ""},
      // Each problem names the loaders that refuse the file for it.
      {peer / "bad" / "blank-line.kbm", 1,
       "27: error: an empty line among the values (a key that plays nothing is \"x\") (refused "
       "by: mapname, --kbm, kbm, Tuning::load_kbm)\n"},
      {peer / "bad" / "garbage-key.kbm", 1,
       "26: error: mapping entry 4 must be a whole number, not \"garbage\" (refused by: "
       "mapname, --kbm, kbm, Tuning::load_kbm)\n"},
      {peer / "bad" / "missing-note.kbm", 0,
       "32: warning: 11 mapping entries for a map size of 12: key 11 of each repetition is "
       "unmapped (all loaders take it)\n"},
      {peer / "bad" / "empty-bad.kbm", 0,
       "14: warning: no formal octave degree after the reference frequency: 12 is taken (all "
       "loaders take it)\n"},
      // A remark after a value is taken by every loader.
      {bad / "comment-after-value.kbm", 0,
       "7: warning: no formal octave degree after the reference frequency: 12 is taken (all "
       "loaders take it)\n"},
      {bad / "size-without-octave.kbm", 1,
       "7: error: the file ends before the formal octave degree (refused by: mapname, --kbm, "
       "kbm, Tuning::load_kbm)\n"},
      {bad / "few-values.kbm", 1,
       "4: error: the file ends after 3 values: a keyboard map needs 7 (map size, first note, "
       "last note, middle note, reference note, reference frequency, formal octave degree) "
       "(refused by: mapname, --kbm, kbm, Tuning::load_kbm)\n"},
      // The mapname attribute reads an "x" anywhere as -1; the reader refuses
      // it in the header.
      {bad / "x-in-header.kbm", 1,
       "5: error: middle note: \"x\" stands only for a mapping entry (refused by: --kbm, kbm, "
       "Tuning::load_kbm)\n"},
      {bad / "zero-frequency.kbm", 1,
       "7: error: the reference frequency must be above 0, not \"0.0\" (refused by: mapname, "
       "--kbm, kbm, Tuning::load_kbm)\n"},
  };
  for (const Case& c : cases) {
    const std::string path = c.file.string();
    SCOPED_TRACE(path);
    const auto r = run({tool, "check", path});
    EXPECT_EQ(r.status, c.status);
    std::string err = c.err;
    for (std::size_t at; (at = err.find("PATH:")) != std::string::npos;)
      err.replace(at, 4, path);
    EXPECT_EQ(r.err, err.empty() ? "" : path + ":" + err);
    EXPECT_EQ(r.out, c.status == 0 ? path + ": ok\n" : "");
  }
}

TEST(ScalesCheck, SeveralFilesAndFolders) {
  REQUIRE_SHARED_DATA();
  const std::string good = (test_data / "tools" / "quirks.scl").string();
  const std::string bad = (test_data / "bad" / "tools" / "short.scl").string();
  const auto r = run({tool, "check", good, bad, "no-such-file.scl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, good + ": ok, 10 pitches\n");
  // quirks.scl reads, but its pitches go up and down: a warning each time.
  EXPECT_EQ(r.err, good +
                       ":9: warning: pitch 3, \"-5.5\", lies below pitch 2, "
                       "\"100.000000000000000001\": the pitches descend here\n" +
                       good +
                       ":11: warning: pitch 5, \"1/1\", lies below pitch 4, \"3/2\": the pitches "
                       "descend here\n" +
                       good +
                       ":12: warning: pitch 6, \"15/16\", lies below pitch 5, \"1/1\": the "
                       "pitches descend here\n" +
                       good +
                       ":16: warning: pitch 10, \"2/1\", lies below pitch 9, \"+1200.5\": the "
                       "pitches descend here\n" +
                       bad + ":5: error: file ends after 2 of 3 pitches\n" +
                       "no-such-file.scl: error: no such file or folder\n");

  // A folder: every .scl and .kbm file in it, all good here.
  const auto peers = run({tool, "check", (shared_data / "scl" / "archive").string()});
  EXPECT_EQ(peers.status, 0);
  EXPECT_EQ(peers.err.find(": error:"), std::string::npos); // notes only (atomschis)

  const fs::path other = scratch("other") / "notes.txt";
  write(other, "hello\n");
  const auto text = run({tool, "check", other.string()});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, other.string() + ": error: not a .scl or .kbm file\n");
}

TEST(ScalesAtoms, PrintsTheScaleList) {
  const auto r = run({tool, "atoms", (test_data / "tools" / "quirks.scl").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "10 67.0 0 100.0 0 -5.5 0 3 2 1 1 15 16 700.0 0 2 1 1200.5 0 2 1\n");
  EXPECT_EQ(r.err, "");

  const std::string big = (test_data / "tools" / "bigterms.scl").string();
  const auto b = run({tool, "atoms", big});
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, "3 9223372036854775807 4611686018427387904 1.5634857843437407e+20 "
                   "1.4757395258967641e+20 2 1\n");
  EXPECT_EQ(b.err, big +
                       ":5: note: ratio term 156348578434374084375 is beyond 64 bits: taken as "
                       "the nearest double 1.5634857843437407e+20\n" +
                       big +
                       ":5: note: ratio term 147573952589676412928 is beyond 64 bits: taken as "
                       "the nearest double 1.4757395258967641e+20\n");

  const std::string bad = (test_data / "bad" / "tools" / "zero-denominator.scl").string();
  const auto e = run({tool, "atoms", bad});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, bad + ":4: error: a ratio needs terms above 0: \"3/0\"\n");
}

// The committed archive is exactly what the tool makes of the public
// archive: nothing was edited by hand or left stale.
TEST(ScalesBuild, RebuildsTheCommittedArchiveByteForByte) {
  REQUIRE_SHARED_DATA();
  const fs::path out = scratch("rebuild") / "scalaarchive.json";
  const auto r =
      run({tool, "build", "-o", out.string(), (shared_data / "scl" / "archive").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wirrow-scales: 5354 scales written to " + out.string() + "\n"),
            std::string::npos);
  const std::string built = slurp(out);
  EXPECT_TRUE(built == slurp(WIRROW_ARCHIVE)) << "scales/scalaarchive.json is stale: run "
                                                 "scales/regenerate";
  // Compact: one scale a line, a few MB at most.
  EXPECT_LT(built.size(), 3u * 1024 * 1024);
}

TEST(ScalesBuild, FoldersNamesBrokenFilesAndDuplicates) {
  const fs::path folder = scratch("build");
  const fs::path mine = folder / "mine";
  write(mine / "b.scl", "! b.scl\nB\n1\n3/1\n");
  write(mine / "my scale (x)+#.scl", "! x\nSpaces and signs\n2\n700.0\n2/1\n");
  write(mine / "deep" / "c.SCL", "!\nC upper-case extension\n1\n2\n");
  write(mine / "broken.scl", "!\nBroken\n2\n100.0\n");
  write(mine / "readme.txt", "not a scale\n");
  const fs::path theirs = folder / "theirs";
  write(theirs / "b.scl", "!\nB, older\n1\n2/1\n");

  const fs::path out = folder / "out.json";
  const auto r = run({tool, "build", "-o", out.string(), theirs.string(), mine.string(),
                      (folder / "missing").string()});
  EXPECT_EQ(r.status, 1);
  const std::string broken = (mine / "broken.scl").string();
  EXPECT_EQ(r.err, (folder / "missing").string() + ": no such file or folder\n" +
                       (mine / "b.scl").string() + ": note: replaces the scale \"b\" of " +
                       (theirs / "b.scl").string() + "\n" + broken +
                       ":4: error: file ends after 1 of 2 pitches\n" +
                       "wirrow-scales: 3 scales written to " + out.string() +
                       "; 1 file left out\n");
  EXPECT_EQ(slurp(out), "{\"scales\":{\n"
                        "\"b\":{\"description\":\"B\",\"dulk\":[1,3,1]},\n"
                        "\"c\":{\"description\":\"C upper-case extension\",\"dulk\":[1,2,1]},\n"
                        "\"my scale (x)+#\":{\"description\":\"Spaces and "
                        "signs\",\"dulk\":[2,700.0,0,2,1]}\n"
                        "}}\n");

  // Standard output without -o; a named file that is not a .scl file is
  // passed over with a message.
  const auto s = run({tool, "build", (mine / "b.scl").string(), (mine / "readme.txt").string()});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "{\"scales\":{\n\"b\":{\"description\":\"B\",\"dulk\":[1,3,1]}\n}}\n");
  EXPECT_EQ(s.err, (mine / "readme.txt").string() + ": not a .scl file, skipped\n" +
                       "wirrow-scales: 1 scale written to standard output\n");

  // Nothing to read: no archive written.
  const fs::path none = folder / "none.json";
  const auto n = run({tool, "build", "-o", none.string(), (mine / "readme.txt").string()});
  EXPECT_EQ(n.status, 1);
  EXPECT_FALSE(fs::exists(none));
}

TEST(ScalesList, PatternsAndTheSearchPath) {
  const fs::path folder = scratch("list");
  write(
      folder / "data" / "scales" / "scalaarchive.json",
      "{\"scales\":{\n"
      "\"werck3\":{\"description\":\"Andreas Werckmeister's temperament III\",\"dulk\":[1,2,1]},\n"
      "\"young2\":{\"description\":\"Thomas Young well temperament\",\"dulk\":[1,2,1]},\n"
      "\"et 19\":{\"description\":\"19-tone equal\",\"dulk\":[1,2,1]}\n"
      "}}\n");
  const std::string data = (folder / "data").string();
  struct Case {
    std::string pattern;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"", 0,
       "werck3\tAndreas Werckmeister's temperament III\nyoung2\tThomas Young well "
       "temperament\net 19\t19-tone equal\n"},
      {"WERCK", 0, "werck3\tAndreas Werckmeister's temperament III\n"}, // name, any case
      {"temperament", 0,                                                // descriptions too
       "werck3\tAndreas Werckmeister's temperament III\nyoung2\tThomas Young well temperament\n"},
      {"*2", 0, "young2\tThomas Young well temperament\n"}, // a glob: the whole name
      {"et*", 0, "et 19\t19-tone equal\n"},
      {"e?", 1, ""}, // a glob matches the whole name only
      {"nothing", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> args = {tool, "list", "-p", data};
    if (!c.pattern.empty())
      args.push_back(c.pattern);
    const auto r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.status == 0 ? ""
                                   : "wirrow-scales: nothing matches \"" + c.pattern + "\" in " +
                                         data + "/scales/scalaarchive.json\n");
  }

  // --file reads an archive file directly.
  const auto f = run({tool, "list", "--file", data + "/scales/scalaarchive.json", "young"});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out, "young2\tThomas Young well temperament\n");

  // Without options: the archive beside the program (the build tree's
  // share/wirrow, as an installation's).
  const auto shipped = run({tool, "list", "werck*"}, folder);
  EXPECT_EQ(shipped.status, 0);
  EXPECT_NE(shipped.out.find("werck3\t"), std::string::npos);

  const auto missing = run({tool, "list", "--file", (folder / "none.json").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "wirrow-scales: " + (folder / "none.json").string() + ": no such file\n");

  write(folder / "broken.json", "{\"scales\": [1, 2");
  const auto broken = run({tool, "list", "--file", (folder / "broken.json").string()});
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.err, "wirrow-scales: " + (folder / "broken.json").string() +
                            ": not an archive (malformed JSON or not an object)\n");

  write(folder / "other.json", "{\"names\":{}}");
  const auto other = run({tool, "list", "--file", (folder / "other.json").string()});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err, "wirrow-scales: " + (folder / "other.json").string() +
                           ": no \"scales\" in the archive\n");
}

TEST(ScalesCommandLine, UsageErrorsExitWith2) {
  const std::vector<std::vector<std::string>> cases = {
      {tool},          {tool, "frobnicate"}, {tool, "build"},
      {tool, "check"}, {tool, "atoms"},      {tool, "list", "--bogus"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
    const auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err, "");
  }
  const auto help = run({tool, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("build"), std::string::npos);
  const auto version = run({tool, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("wirrow-scales ", 0), 0u);
}

// What atoms prints is what the scale attribute takes: notehz~ given the
// atoms of a file plays what it plays given the archived scale's name.
TEST(ScalesAtoms, TheScaleAttributeTakesThemAsTheArchiveGivesThem) {
  REQUIRE_SHARED_DATA();
  const char* names[] = {
      "werck3", "atomschis", "05-24", "mavila12", "buselik pentachord 13-limit", "gann_wolfe"};
  const std::string notes = "0 59.5 60 61 61.25 69 72 127";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string file = (shared_data / "scl" / "archive" / name).string() + ".scl";
    const auto atoms = run({tool, "atoms", file});
    ASSERT_EQ(atoms.status, 0);
    ASSERT_FALSE(atoms.out.empty());
    const std::string list = atoms.out.substr(0, atoms.out.size() - 1); // without the line feed
    const auto by_atoms = run({"sh", "-c",
                               "echo " + notes + " | " + tools_test::shell_quote(host_program) +
                                   " notehz~ @scale " + list});
    const auto by_name = run({"sh", "-c",
                              "echo " + notes + " | " + tools_test::shell_quote(host_program) +
                                  " notehz~ " + tools_test::shell_quote(name)});
    EXPECT_EQ(by_atoms.status, 0) << by_atoms.err;
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(by_atoms.err, "");
    EXPECT_EQ(by_name.err, "");
    EXPECT_EQ(std::count(by_name.out.begin(), by_name.out.end(), '\n'), 8);
    EXPECT_EQ(by_atoms.out, by_name.out);
  }
}
