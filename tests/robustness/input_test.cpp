// Bad input through the attributes a user sets on notehz~: map files
// (mapname), map lists (map), scale lists (scale), named scales (scalename)
// and mid, ref and base.
//
// Nothing lost: after every refused input the object holds the same
// attribute values as before (but for the one a refusal is documented to
// change) and converts every note of a probe block to the same frequency,
// bit for bit. Inputs that are accepted however odd give defined results:
// every sample 0 or a finite frequency above 0, and the exact values that
// the conversion defines where these are simple to state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scala/convert.h"
#include "support.h"

namespace robustness {
namespace {

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Note numbers every state is heard at: whole, fractional, negative, far
// out of range, held.
const std::vector<double> kProbe = {0.0,  12.5, 47.25, 59.5, 60.0,  60.0,  61.5,   62.0,  64.0,
                                    65.0, 69.0, 71.75, 84.0, 127.0, -3.5,  -0.6,   200.0, 1e9,
                                    kNaN, kInf, 61.0,  66.0, 67.0,  68.25, 1000.0, 72.0};

// Files made at run time, in a folder of their own on the search path.
fs::path generated_dir() {
  static const fs::path dir = [] {
    const fs::path d =
        fs::temp_directory_path() / ("wirrow-robustness-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string twelve_header() {
  return "! generated\n12\n0\n127\n60\n69\n440.0\n12\n";
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

class BadInput : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(load_notehz(), "");
    static bool made = false;
    if (made)
      return;
    made = true;
    const fs::path dir = generated_dir();
    // A numeric line longer than the parser's line buffer.
    write_file(dir / "huge-line.kbm", "! huge-line.kbm\n" + std::string(100000, '7') + "\n");
    // A million mapping entries: the first twelve play, as in twelve.kbm.
    std::string huge = twelve_header();
    for (int k = 0; k < 1000000; ++k)
      huge += std::to_string(k % 12) + "\n";
    write_file(dir / "huge-valid.kbm", huge);
    wirrow::search_path_add(dir.string());
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(generated_dir(), ec);
  }

  void SetUp() override {
    box_ = make_notehz(
        {S("werck3"), S("@mapname"), S("seven.kbm"), S("@mid"), L(62), S("@base"), F(432.0)});
    ASSERT_NE(box_, nullptr);
    chain_ = std::make_unique<wirrow::SignalChain>(box_.get(), 44100.0, 4096);
    ASSERT_TRUE(chain_->compile());
  }

  void TearDown() override {
    chain_.reset();
    box_.reset();
  }

  struct State {
    std::vector<Atoms> attributes;
    std::vector<double> block;
  };

  static constexpr const char* kAttributes[] = {"scale", "mid",       "ref",    "base",
                                                "map",   "scalename", "mapname"};

  State state(const char* except = nullptr) {
    State s;
    for (const char* name : kAttributes)
      s.attributes.push_back(
          except != nullptr && std::string(name) == except ? Atoms{} : get_attr(box_.get(), name));
    s.block = run_block(*chain_, kProbe);
    return s;
  }

  void expect_same(const State& before, const State& after) {
    for (size_t i = 0; i < before.attributes.size(); ++i)
      EXPECT_TRUE(same_atoms(before.attributes[i], after.attributes[i]))
          << kAttributes[i] << " was " << describe(before.attributes[i]) << ", now "
          << describe(after.attributes[i]);
    EXPECT_TRUE(same_bits(before.block, after.block)) << "the tuning converts differently";
  }

  void expect_playable() {
    for (double y : run_block(*chain_, kProbe))
      EXPECT_TRUE(playable(y)) << y;
  }

  t_scala* tuning() { return tuning_of(box_.get()); }

  // The frequency of one note through the chain.
  double hz(double note) { return run_block(*chain_, {note})[0]; }

  Box box_;
  std::unique_ptr<wirrow::SignalChain> chain_;
};

struct Refused {
  const char* kind;      // as docs/robustness.md names it
  const char* attribute; // set to...
  Atoms (*atoms)();      // ...these atoms
  std::vector<std::string> console;
  const char* changes; // the one attribute the refusal changes, or null
};

std::string huge_line_message() {
  // The value is quoted cut.
  return "notehz~: huge-line.kbm:2: error: map size too large: \"" + std::string(60, '7') + "...\"";
}

const Refused kRefused[] = {
    // Map files.
    {"missing file",
     "mapname",
     [] { return Atoms{S("nosuch.kbm")}; },
     {"notehz~: nosuch.kbm: can't find file"},
     nullptr},
    {"unreadable file (found, read fails)",
     "mapname",
     [] { return Atoms{S("/proc/self/mem")}; },
     {"notehz~: /proc/self/mem: can't read file"},
     nullptr},
    {"empty file",
     "mapname",
     [] { return Atoms{S("empty.kbm")}; },
     {"notehz~: empty.kbm: error: the file ends after 0 values: a keyboard map needs 7 (map "
      "size, first note, last note, middle note, reference note, reference frequency, formal "
      "octave degree)"},
     "mapname"},
    {"binary file",
     "mapname",
     [] { return Atoms{S("binary.kbm")}; },
     {"notehz~: binary.kbm:1: error: map size must be a whole number, not \"\\0\x01\x02\xff\xfe\"",
      "notehz~: binary.kbm:3: error: unrecognized line in map file: \x89PNG (refused by: mapname)",
      "notehz~: binary.kbm:4: error: unrecognized line in map file: \x1a (refused by: mapname)"},
     nullptr},
    {"huge line",
     "mapname",
     [] { return Atoms{S("huge-line.kbm")}; },
     {huge_line_message()},
     nullptr},
    {"UTF-8 with a byte-order mark",
     "mapname",
     [] { return Atoms{S("bom.kbm")}; },
     {"notehz~: bom.kbm:1: error: a byte-order mark before the first line (refused by: "
      "mapname)"},
     nullptr},
    {"ISO-8859-1 in a value line",
     "mapname",
     [] { return Atoms{S("latin1-value.kbm")}; },
     {"notehz~: latin1-value.kbm:21: error: mapping entry 11 must be a whole number, not "
      "\"\xe9\""},
     nullptr},
    {"not a number",
     "mapname",
     [] { return Atoms{S("nan.kbm")}; },
     {"notehz~: nan.kbm:7: error: the reference frequency must be above 0, not \"nan\""},
     nullptr},
    {"float too large for a double",
     "mapname",
     [] { return Atoms{S("huge-float.kbm")}; },
     {"notehz~: huge-float.kbm:7: error: reference frequency expected, found \"1" +
      std::string(59, '0') + "...\""},
     nullptr},
    {"integer too large for 32 bits",
     "mapname",
     [] { return Atoms{S("too-large.kbm")}; },
     {"notehz~: too-large.kbm:2: error: map size too large: \"2147483648\""},
     nullptr},
    {"negative formal octave in a file",
     "mapname",
     [] { return Atoms{S("octave-negative.kbm")}; },
     {"notehz~: octave-negative.kbm:9: error: formal octave degree must be a whole number "
      "without a sign, not \"-12\""},
     nullptr},
    {"map file of a wrong length",
     "mapname",
     [] { return Atoms{S("five-values.kbm")}; },
     {"notehz~: five-values.kbm:6: error: the file ends after 5 values: a keyboard map needs 7 "
      "(map size, first note, last note, middle note, reference note, reference frequency, "
      "formal octave degree)"},
     "mapname"},
    // Map lists.
    {"map list, no atoms", "map", [] { return Atoms{}; }, {}, nullptr},
    {"map list, one atom not 0", "map", [] { return Atoms{L(7)}; }, {}, nullptr},
    {"map list, two atoms",
     "map",
     [] {
       return Atoms{L(0), L(0)};
     },
     {},
     nullptr},
    {"map list, three atoms",
     "map",
     [] {
       return Atoms{L(0), L(0), L(0)};
     },
     {},
     nullptr},
    {"map list, four atoms",
     "map",
     [] {
       return Atoms{L(0), L(0), L(0), L(60)};
     },
     {},
     nullptr},
    {"map list, five atoms",
     "map",
     [] {
       return Atoms{L(0), L(0), L(0), L(60), L(69)};
     },
     {},
     nullptr},
    {"map list, six atoms with a map size",
     "map",
     [] { return Atoms{L(12), L(0), L(127), L(60), L(69), F(440.0)}; },
     {},
     nullptr},
    {"map list, negative map size",
     "map",
     [] { return Atoms{L(-1), L(0), L(0), L(60), L(69), F(440.0), L(12)}; },
     {},
     nullptr},
    // Scale lists: every wrong length for three degrees, and counts that
    // are no count.
    {"scale list, no atoms", "scale", [] { return Atoms{}; }, {}, nullptr},
    {"scale list, one atom", "scale", [] { return Atoms{L(3)}; }, {}, nullptr},
    {"scale list, 2 atoms for 3 degrees",
     "scale",
     [] {
       return Atoms{L(3), F(200.0)};
     },
     {},
     nullptr},
    {"scale list, 3 atoms for 3 degrees",
     "scale",
     [] {
       return Atoms{L(3), F(200.0), L(0)};
     },
     {},
     nullptr},
    {"scale list, 4 atoms for 3 degrees",
     "scale",
     [] {
       return Atoms{L(3), F(200.0), L(0), F(500.0)};
     },
     {},
     nullptr},
    {"scale list, 5 atoms for 3 degrees",
     "scale",
     [] {
       return Atoms{L(3), F(200.0), L(0), F(500.0), L(0)};
     },
     {},
     nullptr},
    {"scale list, 6 atoms for 3 degrees",
     "scale",
     [] { return Atoms{L(3), F(200.0), L(0), F(500.0), L(0), L(2)}; },
     {},
     nullptr},
    {"scale list, 8 atoms for 3 degrees",
     "scale",
     [] { return Atoms{L(3), F(200.0), L(0), F(500.0), L(0), L(2), L(1), L(9)}; },
     {},
     nullptr},
    {"scale list, 9 atoms for 3 degrees",
     "scale",
     [] { return Atoms{L(3), F(200.0), L(0), F(500.0), L(0), L(2), L(1), L(9), L(8)}; },
     {},
     nullptr},
    {"scale list, count 0",
     "scale",
     [] {
       return Atoms{L(0), L(2), L(1)};
     },
     {},
     nullptr},
    {"scale list, negative count",
     "scale",
     [] {
       return Atoms{L(-1), L(2), L(1)};
     },
     {},
     nullptr},
    {"scale list, count beyond 32 bits",
     "scale",
     [] {
       return Atoms{L(4294967297L), L(2), L(1)};
     },
     {},
     nullptr},
    {"scale list, count that is a word",
     "scale",
     [] {
       return Atoms{S("twelve"), L(2), L(1)};
     },
     {},
     nullptr},
    {"scale list, count not a number",
     "scale",
     [] {
       return Atoms{F(kNaN), L(2), L(1)};
     },
     {},
     nullptr},
    // Named scales.
    {"named scale missing",
     "scalename",
     [] { return Atoms{S("no such scale")}; },
     {"notehz~: no such scale: no named scale"},
     nullptr},
    {"named scale that is no dictionary",
     "scalename",
     [] { return Atoms{S("not_a_dictionary")}; },
     {"notehz~: not_a_dictionary: no named scale"},
     nullptr},
    {"named scale without a list",
     "scalename",
     [] { return Atoms{S("no_dulk")}; },
     {"notehz~: no_dulk: unknkown scale format"},
     nullptr},
    {"named scale list of a wrong length",
     "scalename",
     [] { return Atoms{S("wrong_length")}; },
     {},
     "scalename"},
    {"named scale count beyond 32 bits",
     "scalename",
     [] { return Atoms{S("count_too_big")}; },
     {},
     "scalename"},
    {"named scale list of words", "scalename", [] { return Atoms{S("words")}; }, {}, "scalename"},
};

TEST_F(BadInput, RefusedInputLosesNothing) {
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.kind);
    TearDown();
    SetUp();
    const State before = state(r.changes);
    wirrow::ConsoleCapture console;
    set_attr(box_.get(), r.attribute, r.atoms());
    EXPECT_EQ(console.lines(), r.console);
    expect_same(before, state(r.changes));
  }
}

TEST_F(BadInput, RefusalsThatKeepTheNameSayWhatTheyKept) {
  // A map file that parses but whose list is refused, and a named scale
  // whose list is refused, leave the map or the scale as it was and take
  // the name all the same.
  set_attr(box_.get(), "mapname", {S("five-values.kbm")});
  EXPECT_TRUE(same_atoms(get_attr(box_.get(), "mapname"), {S("five-values.kbm")}));
  set_attr(box_.get(), "scalename", {S("wrong_length")});
  EXPECT_TRUE(same_atoms(get_attr(box_.get(), "scalename"), {S("wrong_length")}));
}

// Root reads any file, so as root the reading is done by a child process
// that has become nobody (uid and gid 65534) first: the check runs
// wherever the suite runs, a root CI machine included. The child's
// failures print as they happen and come back as its exit status.
TEST_F(BadInput, UnreadableByPermissionIsReportedAndChangesNothing) {
  const fs::path file = generated_dir() / "locked.kbm";
  write_file(file, twelve_header() + "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
  fs::permissions(file, fs::perms::none);
  auto check = [&] {
    const State before = state();
    wirrow::ConsoleCapture console;
    set_attr(box_.get(), "mapname", {S("locked.kbm")});
    EXPECT_EQ(console.lines(), std::vector<std::string>{"notehz~: locked.kbm: can't read file"});
    expect_same(before, state());
  };
  if (geteuid() != 0) {
    check();
    return;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                         setresuid(65534, 65534, 65534) == 0;
    EXPECT_TRUE(dropped) << "could not become nobody";
    if (dropped)
      check();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the check as nobody failed (its messages are above)";
}

TEST_F(BadInput, NotesEqualToTheHeldNoteInOtherBitsStayInTheBlock) {
  // Found by fuzzing: a block whose notes all equal the held (cached) note
  // without having its bits (−0 after 0) made the tuned path read past the
  // end of the block, and write as far into a buffer of its own. The block
  // here ends where readable memory ends, so that any read past it faults.
  run_block(*chain_, {0.0}); // holds note 0
  const long page = sysconf(_SC_PAGESIZE);
  void* memory = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(memory) + page, static_cast<size_t>(page), PROT_NONE), 0);
  constexpr size_t kCount = 100;
  double* block = reinterpret_cast<double*>(static_cast<char*>(memory) + page) - kCount;
  std::fill(block, block + kCount, -0.0);
  std::vector<double> out(kCount, -1.0);
  chain_->run(std::span<const double>(block, kCount), out);
  munmap(memory, static_cast<size_t>(2 * page));
  const double expected = hz(0.0);
  for (double y : out)
    EXPECT_EQ(bits(y), bits(expected));
}

// ---- accepted, with defined results -----------------------------------------

TEST_F(BadInput, LineEndsEncodingsAndSizeOfMapFilesThatWork) {
  // CR LF line ends, ISO-8859-1 in a comment and a million entries after
  // the twelve that play give the twelve-key map exactly.
  set_attr(box_.get(), "mapname", {S("twelve.kbm")});
  const std::vector<double> twelve = run_block(*chain_, kProbe);
  for (const char* name : {"crlf.kbm", "latin1.kbm", "huge-valid.kbm"}) {
    SCOPED_TRACE(name);
    set_attr(box_.get(), "mapname", {S("seven.kbm")});
    ASSERT_FALSE(same_bits(run_block(*chain_, kProbe), twelve));
    wirrow::ConsoleCapture console;
    set_attr(box_.get(), "mapname", {S(name)});
    // The million entries are read, and said never to be played.
    if (std::string_view(name) == "huge-valid.kbm") {
      ASSERT_EQ(console.lines().size(), 1u);
      EXPECT_NE(console.lines()[0].find(": the entries from here on are never played"),
                std::string::npos)
          << console.lines()[0];
    } else {
      EXPECT_TRUE(console.lines().empty());
    }
    EXPECT_TRUE(same_bits(run_block(*chain_, kProbe), twelve));
  }
}

// Scale lists and named scales whose values make no ordinary scale: every
// sample is 0 or a frequency, never NaN, infinite or negative.
TEST_F(BadInput, OddScalesGiveOnlyPlayableSamples) {
  const struct {
    const char* kind;
    const char* attribute;
    Atoms atoms;
  } cases[] = {
      {"degree not a number", "scale", {L(1), F(kNaN), L(0)}},
      {"degree infinite", "scale", {L(2), F(100.0), L(0), F(kInf), L(0)}},
      {"degree too large", "scale", {L(2), F(1e308), L(0), L(2), L(1)}},
      {"zero period", "scale", {L(2), F(100.0), L(0), F(0.0), L(0)}},
      {"negative period", "scale", {L(2), F(100.0), L(0), F(-1200.0), L(0)}},
      {"non-ascending", "scale", {L(3), F(700.0), L(0), F(400.0), L(0), F(1200.0), L(0)}},
      {"ratio of 0", "scale", {L(2), L(0), L(1), L(2), L(1)}},
      {"negative ratio", "scale", {L(2), L(-3), L(2), L(2), L(1)}},
      {"integer terms beyond 32 bits", "scale", {L(1), L(8589934592L), L(4294967296L)}},
      {"named: zero period", "scalename", {S("zero_period")}},
      {"named: descending", "scalename", {S("descending")}},
      {"named: cents beyond a double (read as infinite)", "scalename", {S("huge_cents")}},
      {"named: negative ratio", "scalename", {S("negative_ratio")}},
      {"named: ratio of 0", "scalename", {S("zero_ratio")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const char* map : {"seven.kbm", "beyond.kbm", "octave-zero.kbm", "none"}) {
      SCOPED_TRACE(map);
      set_attr(box_.get(), "mapname", {S(map)});
      set_attr(box_.get(), c.attribute, c.atoms);
      expect_playable();
    }
  }
}

TEST_F(BadInput, ValuesThatAreNoNumberSilenceTheTuning) {
  // A degree that is not a number makes the period one: every conversion
  // gives NaN, sent as 0 Hz.
  set_attr(box_.get(), "scale", {L(1), F(kNaN), L(0)});
  for (double y : run_block(*chain_, kProbe))
    EXPECT_EQ(y, 0.0);
  // An infinite last degree: every note of degree 0 in octave 0 is
  // 0 · ∞ = NaN octaves away, the others infinitely far: all 0 Hz.
  set_attr(box_.get(), "scalename", {S("huge_cents")});
  for (double y : run_block(*chain_, kProbe))
    EXPECT_EQ(y, 0.0);
}

TEST_F(BadInput, ZeroPeriodScaleRepeatsWithoutRising) {
  // Offsets 1/12 and 0: every other key sounds the tonic, the others one
  // semitone above, in every period. Exact: 2^(q·0 + o)·tonic.
  set_attr(box_.get(), "mapname", {S("none")}); // mid 60, ref 69, base 440, no map
  set_attr(box_.get(), "scale", {L(2), F(100.0), L(0), F(0.0), L(0)});
  const double tonic = tuning()->tonic_hz;
  for (double note : {60.0, 62.0, 40.0, 100.0})
    EXPECT_EQ(hz(note), std::exp2(0.0) * tonic) << note;
  for (double note : {61.0, 63.0, 41.0, 99.0})
    EXPECT_EQ(hz(note), std::exp2(100.0 / 1200.0) * tonic) << note;
  // Going back there is no period to count: the degree position is not a
  // number and so is the note (the library's choice), nothing fails.
  double position[2] = {0.0, 0.0};
  scala_hztodeg(tuning(), 440.0, position);
  EXPECT_TRUE(std::isnan(position[0]) && std::isnan(position[1]));
  scala_updateRefFreq(tuning()); // nothing cached
  EXPECT_TRUE(std::isnan(scala_hznote(tuning(), 440.0)));
}

TEST_F(BadInput, NonAscendingScaleFirstIntervalWins) {
  // Offsets 7/12, 4/12, 1: a frequency 5/12 of an octave above the tonic
  // lies in degree 0's interval [0, 7/12) and also past degree 2's start;
  // the first interval in index order decides.
  set_attr(box_.get(), "mapname", {S("none")});
  set_attr(box_.get(), "scale", {L(3), F(700.0), L(0), F(400.0), L(0), F(1200.0), L(0)});
  const double tonic = tuning()->tonic_hz;
  double position[2] = {0.0, 0.0};
  scala_hztodeg(tuning(), tonic * std::exp2(5.0 / 12.0), position);
  EXPECT_EQ(position[0], 0.0);
  EXPECT_NEAR(position[1], 5.0 / 7.0, 1e-6); // a ratio of single-precision logarithms
  expect_playable();
}

TEST_F(BadInput, MapDegreesBeyondTheScaleCountOnInLaterPeriods) {
  // beyond.kbm: keys play degrees 0, 5, 20 and 30 of the twelve-degree
  // scale, mid = ref = 60, base 440 (so the tonic is 440). Degree 20 is
  // degree 8 of the next period, 30 degree 6 two periods up. Exact.
  set_attr(box_.get(), "scalename", {S("none")});
  set_attr(box_.get(), "mapname", {S("beyond.kbm")});
  set_attr(box_.get(), "mid", {L(60)}); // the tuned path (mid 60 = ref: set anew, in effect)
  set_attr(box_.get(), "scale",
           {L(12),  L(100),  L(0),   L(200),  L(0),   L(300), L(0),   L(400), L(0),
            L(500), L(0),    L(600), L(0),    L(700), L(0),   L(800), L(0),   L(900),
            L(0),   L(1000), L(0),   L(1100), L(0),   L(2),   L(1)});
  EXPECT_EQ(hz(60.0), 440.0);
  EXPECT_EQ(hz(61.0), std::exp2(0.0 + 500.0 / 1200.0) * 440.0);
  EXPECT_EQ(hz(62.0), std::exp2(1.0 + 800.0 / 1200.0) * 440.0);
  EXPECT_EQ(hz(63.0), std::exp2(2.0 + 600.0 / 1200.0) * 440.0);
  EXPECT_EQ(hz(64.0), std::exp2(1.0 + 0.0) * 440.0); // next repetition: degree 12
}

TEST_F(BadInput, FormalOctaveZeroAndNegative) {
  set_attr(box_.get(), "scalename", {S("none")});
  set_attr(box_.get(), "scale",
           {L(12),  L(100),  L(0),   L(200),  L(0),   L(300), L(0),   L(400), L(0),
            L(500), L(0),    L(600), L(0),    L(700), L(0),   L(800), L(0),   L(900),
            L(0),   L(1000), L(0),   L(1100), L(0),   L(2),   L(1)});
  // octave-zero.kbm: five keys, degrees 0 to 4, each repetition advancing
  // 0 degrees: the same five frequencies over and over.
  set_attr(box_.get(), "mapname", {S("octave-zero.kbm")});
  for (double note : {65.0, 66.0, 57.0, 3.0, 124.0})
    EXPECT_EQ(bits(hz(note)), bits(hz(60.0 + std::fmod(note - 60.0 + 600.0, 5.0)))) << note;
  expect_playable();
  // A formal octave of −12 (possible in a map list, not in a map file):
  // each repetition of the twelve keys goes down an octave. Exact.
  set_attr(box_.get(), "map",
           {L(12), L(0), L(127), L(60), L(60), F(440.0), L(-12), L(0), L(1), L(2), L(3), L(4), L(5),
            L(6), L(7), L(8), L(9), L(10), L(11)});
  EXPECT_EQ(hz(60.0), 440.0);
  EXPECT_EQ(hz(72.0), 220.0);
  EXPECT_EQ(hz(48.0), 880.0);
  EXPECT_EQ(hz(74.0), std::exp2(-1.0 + 200.0 / 1200.0) * 440.0);
  // Back from frequencies, repetitions count the other way: 220 Hz is key
  // 72 again (nothing cached: the search itself runs).
  scala_updateRefFreq(tuning());
  EXPECT_EQ(scala_hznote(tuning(), 220.0), 72.0);
  scala_updateRefFreq(tuning());
  EXPECT_EQ(scala_hznote(tuning(), 880.0), 48.0);
  // Formal octave 0 from frequencies: the degree's key in repetition 0.
  set_attr(box_.get(), "mapname", {S("octave-zero.kbm")});
  scala_updateRefFreq(tuning());
  const double back = scala_hznote(tuning(), 880.0);
  EXPECT_TRUE(std::isfinite(back)) << back;
}

TEST_F(BadInput, UnmappedReferenceKeyKeepsTheTonic) {
  // ref-unmapped.kbm leaves the reference key (69, key 9) unmapped: the
  // tonic stays where it was, the key sounds nothing.
  set_attr(box_.get(), "mapname", {S("none")});
  set_attr(box_.get(), "mid", {L(60)});
  const double tonic = tuning()->tonic_hz;
  const double note60 = hz(60.0);
  set_attr(box_.get(), "mapname", {S("ref-unmapped.kbm")});
  EXPECT_EQ(tuning()->tonic_hz, tonic);
  EXPECT_EQ(hz(60.0), note60);
  EXPECT_EQ(hz(69.0), 0.0);
  expect_playable();
}

// mid and ref are clamped to 0..127, base at or below 0 becomes 440; every
// value, however odd, gives playable samples.
TEST_F(BadInput, SettingsOutOfRangeAreClampedOrReplaced) {
  const struct {
    const char* attribute;
    t_atom value;
    t_atom stored;
  } cases[] = {
      {"mid", L(200), L(127)},
      {"mid", L(-5), L(0)},
      // The value is taken as a 32-bit note before clamping: 2^32 + 61 is 61.
      {"mid", L(4294967357L), L(61)},
      {"mid", F(61.9), L(61)},
      {"mid", F(kNaN), L(0)},
      {"mid", F(kInf), L(0)},
      {"mid", F(1e300), L(0)},
      {"mid", S("sixty"), L(0)},
      {"ref", L(1000), L(127)},
      {"ref", L(-2147483648L), L(0)},
      {"base", F(0.0), F(440.0)},
      {"base", F(-3.0), F(440.0)},
      {"base", F(-kInf), F(440.0)},
      {"base", L(415), F(415.0)},
      {"base", S("high"), F(440.0)},
      // NaN and infinity pass; every frequency is then unusable and leaves
      // as 0 Hz.
      {"base", F(kNaN), F(kNaN)},
      {"base", F(kInf), F(kInf)},
      {"base", F(1e300), F(1e300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " " + describe({c.value}));
    for (bool tuned : {false, true}) {
      set_attr(box_.get(), "scalename", {S(tuned ? "werck3" : "none")});
      set_attr(box_.get(), "mapname", {S("none")});
      set_attr(box_.get(), c.attribute, {c.value});
      EXPECT_TRUE(same_atoms(get_attr(box_.get(), c.attribute), {c.stored}))
          << describe(get_attr(box_.get(), c.attribute));
      expect_playable();
    }
  }
}

} // namespace
} // namespace robustness
