// wirrow-scales edo, make and export, and wirrow --scl / --kbm and the
// script messages scl and kbm, run as a user runs them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <scala/kbm.h>
#include <scala/scl.h>

#include "../sources/mts_decode.h"
#include "run.h"

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::slurp;
using namespace wirrow;

namespace {

const std::string tool = WIRROW_SCALES;
const std::string host_program = WIRROW_HOST_PROGRAM;
const fs::path test_data = WIRROW_TEST_DATA;
const fs::path readers = test_data / "readers";

fs::path scratch(const std::string& name) {
  const fs::path folder =
      fs::path(testing::TempDir()) / ("readers_cli_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder / name;
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The frequencies notehz~ sends for keys 0..127 under wirrow's options.
std::vector<double> played(const std::vector<std::string>& options) {
  const fs::path keys = scratch("keys.txt");
  std::string text;
  for (int k = 0; k < 128; ++k)
    text += std::to_string(k) + "\n";
  write(keys, text);
  std::string command = tools_test::shell_quote(host_program);
  for (const std::string& o : options)
    command += " " + tools_test::shell_quote(o);
  command += " notehz~ < " + tools_test::shell_quote(keys.string());
  const tools_test::Run r = run({"/bin/sh", "-c", command});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> hz;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    hz.push_back(std::strtod(line.c_str(), nullptr));
  EXPECT_EQ(hz.size(), 128u);
  return hz;
}

} // namespace

TEST(ScalesEdo, WritesAFileThatReadsBackToTheDivision) {
  const fs::path file = scratch("31edo.scl");
  const tools_test::Run r = run({tool, "edo", "31", "-o", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const scl::Scale scale = scl::read_scl_file(file);
  ASSERT_TRUE(scale.ok());
  EXPECT_EQ(scale.description, "31 equal divisions of 2/1");
  ASSERT_EQ(scale.pitches.size(), 31u);
  EXPECT_EQ(scale.pitches[0].cents, 1200.0 / 31.0); // exactly, through the text
  EXPECT_EQ(scale.pitches[30].kind, scl::Pitch::Kind::ratio);
  EXPECT_EQ(run({tool, "check", file.string()}).out, file.string() + ": ok, 31 pitches\n");

  const tools_test::Run tritave = run({tool, "edo", "13", "3/1"});
  ASSERT_EQ(tritave.status, 0);
  const scl::Scale bp = scl::parse_scl_text(tritave.out);
  ASSERT_TRUE(bp.ok());
  EXPECT_EQ(bp.pitches[0].cents, 1200.0 * std::log2(3.0) / 13.0);

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"edo", "0"}, "wirrow-scales: edo: the number of steps must be 1 to 100000, not 0\n"},
      {{"edo", "12", "1/2"}, "wirrow-scales: edo: the interval must lie above unison: 1/2\n"},
      {{"edo", "12", "two"}, "wirrow-scales: interval: not a pitch: \"two\"\n"},
      {{"make", "9/8", "x", "2/1"}, "wirrow-scales: pitch 2: not a pitch: \"x\"\n"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const tools_test::Run bad = run(argv);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, c.err);
    EXPECT_EQ(bad.out, "");
  }
}

TEST(ScalesMake, PrintsTheScaleOfThePitches) {
  const tools_test::Run r =
      run({tool, "make", "9/8", "5/4", "4/3", "3/2", "5/3", "15/8", "2/1", "-d", "just major"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "!\njust major\n 7\n!\n 9/8\n 5/4\n 4/3\n 3/2\n 5/3\n 15/8\n 2/1\n");
  const tools_test::Run cents = run({tool, "make", "701.955", "1200."});
  EXPECT_EQ(cents.out, "!\n701.955 1200.\n 2\n!\n 701.955\n 1200.0\n");
}

// The dump's keys against what notehz~ plays, within the format's
// resolution; keys that play nothing are "no change" and reported.
TEST(ScalesExport, MtsDumpAgreesWithNotehz) {
  const fs::path dump_file = scratch("werck3.syx");
  const std::string scl_file = (readers / "werck3.scl").string();
  const std::string kbm_file = (readers / "whitekeys.kbm").string();
  struct Case {
    std::vector<std::string> options;
    bool reports;
  };
  const Case cases[] = {
      {{"--scl", scl_file}, false},
      {{"--scl", scl_file, "--kbm", kbm_file}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {tool, "export", "mts", "-o", dump_file.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const tools_test::Run r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("no frequency, written as no change") != std::string::npos, c.reports)
        << r.err;
    mts_test::Dump dump;
    ASSERT_TRUE(mts_test::decode(slurp(dump_file), dump));
    EXPECT_EQ(dump.name, "werck3          ");
    const std::vector<double> hz = played(c.options);
    ASSERT_EQ(hz.size(), 128u);
    for (std::size_t k = 0; k < 128; ++k) {
      ASSERT_EQ(dump.hz[k].has_value(), hz[k] > 0) << "key " << k;
      if (hz[k] > 0) {
        EXPECT_LE(std::fabs(1200.0 * std::log2(*dump.hz[k] / hz[k])), 0.0061) << "key " << k;
      }
    }
  }
}

// The .scl + .kbm pair written by export plays the same frequencies in
// notehz~ as the files it came from, to the last digit; the mapname
// attribute loads the .kbm without a word.
TEST(ScalesExport, SclAndKbmPairPlaysTheSame) {
  const fs::path scl_out = scratch("out.scl");
  const fs::path kbm_out = scratch("out.kbm");
  const std::vector<std::string> settings = {"--scl",  (readers / "meanquar.scl").string(),
                                             "--kbm",  (readers / "lenient.kbm").string(),
                                             "--mid",  "62",
                                             "--base", "261.5"};
  std::vector<std::string> argv = {tool, "export", "scl", "-o", scl_out.string()};
  argv.insert(argv.end(), settings.begin(), settings.end());
  ASSERT_EQ(run(argv).status, 0);
  argv[2] = "kbm";
  argv[4] = kbm_out.string();
  ASSERT_EQ(run(argv).status, 0);

  const std::vector<double> original = played(
      {"--scl", (readers / "meanquar.scl").string(), "--kbm", (readers / "lenient.kbm").string()});
  const std::vector<double> back = played({"--scl", scl_out.string(), "--kbm", kbm_out.string()});
  // The original files with --mid/--base applied: through a script.
  const fs::path script = scratch("apply.txt");
  std::string text = "new notehz~\nscl " + (readers / "meanquar.scl").string() + "\nkbm " +
                     (readers / "lenient.kbm").string() + "\nset mid 62\nset base 261.5\nnotehz";
  for (int k = 0; k < 128; ++k)
    text += " " + std::to_string(k);
  text += "\nnew notehz~\nscl out.scl\nset mapname out.kbm\nnotehz";
  for (int k = 0; k < 128; ++k)
    text += " " + std::to_string(k);
  text += "\n";
  write(script, text);
  const tools_test::Run r =
      run({host_program, "--script", script.string()}, scratch("").parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string with_settings, through_mapname;
  std::getline(lines, with_settings);
  std::getline(lines, through_mapname);
  EXPECT_EQ(through_mapname, with_settings);
  EXPECT_NE(original, back); // --mid and --base changed the tuning
  ASSERT_EQ(back.size(), 128u);
  std::istringstream values(with_settings);
  for (std::size_t k = 0; k < 128; ++k) {
    std::string v;
    values >> v;
    // The script prints the library's −1 where notehz~ sends 0 Hz.
    const double hz = std::strtod(v.c_str(), nullptr);
    EXPECT_EQ(hz == -1.0 ? 0.0 : hz, back[k]) << "key " << k;
  }
  // Only the lenient original has anything to say; the mapname loader
  // takes the exported map without a word.
  EXPECT_EQ(r.err.find("out.kbm"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unrecognized"), std::string::npos) << r.err;
}

TEST(ScalesExport, TablesAndRefusals) {
  const tools_test::Run csv =
      run({tool, "export", "csv", "--scl", (readers / "werck3.scl").string()});
  ASSERT_EQ(csv.status, 0);
  EXPECT_TRUE(csv.out.starts_with("key,hz,cents,degree\n0,")) << csv.out;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 129);
  const tools_test::Run json = run({tool, "export", "json"});
  EXPECT_TRUE(json.out.starts_with("{\"name\":\"12-TET\",\"base\":440,\"ref\":69,\"keys\":[\n"));
  const tools_test::Run tun = run({tool, "export", "tun", "--base", "432"});
  EXPECT_NE(tun.out.find("[Exact Tuning]\nBaseFreq= 8.1757989156437073336\n"), std::string::npos);

  const fs::path broken = scratch("broken.scl");
  write(broken, "broken\n 2\n 3/2\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"export", "wav"},
       2,
       "wirrow-scales: unknown format: wav (one of mts, mts-notes, mts-octave, mts-octave2, mid, "
       "tun, "
       "scl, ascl, kbm, gen51, csv, json)\n"},
      {{"export", "mts", "--scl", broken.string()},
       1,
       broken.string() + ":3: error: file ends after 1 of 2 pitches\n"},
      {{"export", "mts", "--scl", broken.string(), "--scale", "werck3"},
       2,
       "wirrow-scales: give --scl or --scale, not both\n"},
      {{"export", "kbm", "--kbm", (test_data / "bad" / "readers" / "zero-frequency.kbm").string()},
       1,
       (test_data / "bad" / "readers" / "zero-frequency.kbm").string() +
           ":8: error: the reference frequency must be above 0, not \"0.0\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const tools_test::Run r = run(argv);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// wirrow: a file that cannot be used ends the run with status 2 and the
// reader's line; warnings of a usable map are shown and the run goes on.
TEST(WirrowFiles, OptionsAndScriptMessages) {
  const fs::path broken = scratch("broken.scl");
  write(broken, "broken\n 2\n 3/2\n");
  const std::string bad_kbm = (test_data / "bad" / "readers" / "garbage-entry.kbm").string();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } unusable[] = {
      {{"--scl", broken.string(), "notehz~"},
       "wirrow: " + broken.string() + ":3: error: file ends after 1 of 2 pitches\n"},
      {{"--kbm", bad_kbm, "--script", "-"},
       "wirrow: " + bad_kbm +
           ":13: error: mapping entry 3 must be a whole number, not \"garbage\"\n"},
      {{"--scl", "/no/such.scl", "notehz~"}, "wirrow: /no/such.scl: error: can't read file\n"},
  };
  for (const auto& c : unusable) {
    std::vector<std::string> argv = {host_program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const tools_test::Run r = run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }

  const std::vector<double> werck3 = played({"--scl", (readers / "werck3.scl").string()});
  // Mid 60 plays 1/1, ref 69 (degree 9, 888.26999 cents) 440 Hz.
  EXPECT_NEAR(werck3[60], 440.0 / std::exp2(888.26999 / 1200.0), 1e-12);
  EXPECT_NEAR(werck3[69], 440.0, 1e-12);

  const fs::path script = scratch("files.txt");
  write(script, "new notehz~\nscl " + (readers / "werck3.scl").string() + "\nnotehz 60 69\nkbm " +
                    (readers / "lenient.kbm").string() + "\nget map\nscl " + broken.string() +
                    "\nscl\nnew notehz~\nnotehz 60\n");
  const tools_test::Run r =
      run({host_program, "--kbm", (readers / "linear.kbm").string(), "--script", script.string()});
  EXPECT_EQ(r.status, 1);
  std::istringstream out(r.out);
  std::string line;
  std::getline(out, line);
  std::getline(out, line);
  EXPECT_EQ(line, "map 5 0 127 60 69 440.0 5 0 1 2 x 4");
  std::getline(out, line);
  EXPECT_EQ(line, "256.0"); // the second object: the --kbm map (C at 256 Hz), default scale
  EXPECT_NE(r.err.find(":13: warning: white space around \"x\" (refused by: mapname)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("wirrow: " + broken.string() +
                       ":3: error: file ends after 1 of 2 pitches\n"
                       "wirrow: line 6: " +
                       broken.string() +
                       ": can't use the file\n"
                       "wirrow: line 7: scl: one file expected\n"),
            std::string::npos)
      << r.err;
}
