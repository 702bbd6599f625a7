// wirrow::Tuning against the C interface in one process: the value type
// (its own renamed copy of the library and the host layer, from
// wirrow::tuning) and a tuning object made through wirrow::scala and
// wirrow::host, given the same files and settings, must give the same
// results to the last bit (both run the same arithmetic, so equality is
// exact). Also: bad files give the readers' problems and change nothing,
// copies and moves, named scales, and conversions on another thread while
// the settings change.
#include <wirrow/tuning.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <scala/kbm.h>
#include <scala/scala.h>
#include <wirrow/runtime.h>

#include "support/allocations.h"
#include "support/atoms.h"
#include "support/kbm_cases.h"
#include "support/owner.h"

namespace fs = std::filesystem;
using test_support::Owner;

namespace {

// The project's own fixtures, and the real-use data beside the project
// (the public archive, a peer library's files) where it is present.
const fs::path readers = WIRROW_TEST_DATA "/readers";
const fs::path archive = WIRROW_SHARED_DATA "/scl/archive";
const fs::path peer_scl = WIRROW_SHARED_DATA "/scl/peer-tests";
const fs::path peer_kbm = WIRROW_SHARED_DATA "/kbm/peer-tests";
bool have_shared_data() {
  return fs::is_directory(WIRROW_SHARED_DATA);
}

// Notes that reach every branch: negative, fractional, outside 0..127,
// repeated (the one-entry cache), not a number.
std::vector<double> probe_notes() {
  std::vector<double> notes{-300.5,
                            -12.25,
                            -1.0,
                            -0.5,
                            60.0,
                            60.0,
                            61.5,
                            127.75,
                            128.0,
                            300.0,
                            std::numeric_limits<double>::quiet_NaN()};
  for (int k = 0; k <= 127; ++k)
    notes.push_back(k);
  for (int k = 0; k < 40; ++k)
    notes.push_back(-20.0 + 4.37 * k);
  return notes;
}

std::vector<double> probe_frequencies() {
  return {-5.0,  0.0,   1e-300, 8.1757989156437,    100.0, 261.6255653005986, 440.0,
          440.0, 441.5, 1000.0, 12543.853951415975, 1e6};
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One tuning of the table: a scale file, a map file, settings after them.
struct Case {
  const char* name;
  fs::path scl; // empty: the default scale
  fs::path kbm; // empty: no map
  int mid = -1; // -1: as the files leave it
  int ref = -1;
  double base = 0.0; // 0: as the files leave it
};

std::vector<Case> cases() {
  std::vector<Case> table{
      {"default", {}, {}},
      {"default, settings", {}, {}, 62, 70, 432.0},
      {"werck3", readers / "werck3.scl", {}},
      {"partch43, unmapped keys", readers / "partch_43.scl", readers / "whitekeys.kbm"},
      {"bohlen-p tritave, C at 256", readers / "bohlen-p.scl", readers / "linear.kbm"},
      {"carlos alpha, 7 keys at 442", readers / "carlos_alpha.scl", readers / "a442.kbm"},
      {"meanquar, clamped settings", readers / "meanquar.scl", {}, 200, -5, -1.0},
      {"werck3, base not a number",
       readers / "werck3.scl",
       {},
       -1,
       -1,
       std::numeric_limits<double>::quiet_NaN()},
      {"werck3 lenient map, settings", readers / "werck3.scl", readers / "lenient.kbm", 48, 57,
       415.3},
  };
  if (have_shared_data()) {
    const std::vector<Case> more{
        {"atomschis, 64-bit terms", archive / "atomschis.scl", {}},
        {"gann_wolfe, 579 degrees", archive / "gann_wolfe.scl", {}, 62, 70, 432.0},
        {"31edo, fifths map", peer_scl / "31edo.scl", peer_kbm / "mapping-n60-fifths.kbm"},
        {"mavila, keys from 59", archive / "mavila12.scl",
         peer_kbm / "mapping-allkeys-from-59-a440.kbm"},
        {"12-intune, empty note 69", peer_scl / "12-intune.scl", peer_kbm / "empty-note69.kbm"},
        {"zeus22, whitekeys c261", peer_scl / "zeus22.scl",
         peer_kbm / "mapping-whitekeys-c261.kbm"},
    };
    table.insert(table.end(), more.begin(), more.end());
  }
  return table;
}

void set_attribute(t_object* owner, const char* name, t_atom atom) {
  object_attr_setvalueof(owner, gensym(name), 1, &atom);
}

// The case through the C interface.
void apply(Owner& o, const Case& c) {
  char message[4096];
  scala_updateRefFreq(o.x()); // the tonic a new wirrow::Tuning computes
  if (!c.scl.empty()) {
    ASSERT_EQ(scala_readsclfile(o.x(), c.scl.c_str(), message, sizeof message), 0) << message;
  }
  if (!c.kbm.empty()) {
    ASSERT_EQ(scala_readkbmfile(o.x(), c.kbm.c_str(), message, sizeof message), 0) << message;
  }
  if (c.mid != -1)
    set_attribute(o.object(), "mid", test_support::L(c.mid));
  if (c.ref != -1)
    set_attribute(o.object(), "ref", test_support::L(c.ref));
  if (c.base != 0.0)
    set_attribute(o.object(), "base", test_support::F(c.base));
}

// The case through the value type.
void apply(wirrow::Tuning& t, const Case& c) {
  if (!c.scl.empty()) {
    ASSERT_TRUE(t.load_scl(c.scl).empty());
  }
  if (!c.kbm.empty()) {
    ASSERT_TRUE(t.load_kbm(c.kbm).empty());
  }
  if (c.mid != -1)
    t.set_mid(c.mid);
  if (c.ref != -1)
    t.set_ref(c.ref);
  if (c.base != 0.0)
    t.set_base(c.base);
}

// Every conversion of the value type against the C interface's, bit for
// bit, in the same order (so that the one-entry caches match too).
void expect_same(const wirrow::Tuning& t, t_scala* x, const std::string& what) {
  EXPECT_EQ(t.mid(), x->mid) << what;
  EXPECT_EQ(t.ref(), x->ref) << what;
  EXPECT_TRUE(same_bits(t.base(), x->base)) << what;
  EXPECT_EQ(t.scale_size(), x->scale_size) << what;
  const std::vector<double> notes = probe_notes();
  for (double note : notes) {
    const double want = scala_notehz(x, note);
    EXPECT_TRUE(same_bits(t.hz(note), want)) << what << ": note " << note << " want " << want;
  }
  for (double hz : probe_frequencies()) {
    const double want = scala_hznote(x, hz);
    EXPECT_TRUE(same_bits(t.note(hz), want)) << what << ": " << hz << " Hz";
    double deg[2];
    scala_hztodeg(x, hz, deg);
    const wirrow::Degree got = t.degree(hz);
    EXPECT_TRUE(same_bits(got.number, deg[0]) && same_bits(got.fraction, deg[1]))
        << what << ": degree of " << hz << " Hz";
  }
  std::vector<double> want(notes.size()), got(notes.size());
  scala_notehz_block(x, notes.data(), want.data(), static_cast<long>(notes.size()));
  EXPECT_EQ(t.convert(notes, got), notes.size());
  for (std::size_t k = 0; k < notes.size(); ++k)
    EXPECT_TRUE(same_bits(got[k], want[k])) << what << ": block note " << notes[k];
}

TEST(TuningValue, DefaultIsTwelveToneAt440) {
  wirrow::Tuning t;
  // The tonic is computed from note 69 at 440 Hz (not the stored 261.63 Hz
  // of a new tuning object); going back up to 69 may round by an ulp.
  EXPECT_NEAR(t.hz(69.0), 440.0, 1e-12);
  EXPECT_NEAR(t.hz(60.0), 261.6255653005986, 1e-12);
  EXPECT_EQ(t.mid(), 60);
  EXPECT_EQ(t.ref(), 69);
  EXPECT_EQ(t.base(), 440.0);
  EXPECT_EQ(t.scale_size(), 12);
  EXPECT_EQ(t.scale_name(), "");
}

TEST(TuningValue, SameResultsAsTheCInterface) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Owner o;
    ASSERT_NE(o.x(), nullptr);
    apply(o, c);
    wirrow::Tuning t;
    apply(t, c);
    expect_same(t, o.x(), c.name);
    // A copy converts alike, and goes its own way afterwards.
    wirrow::Tuning copy = t;
    expect_same(copy, o.x(), std::string(c.name) + " (copy)");
    copy.set_base(123.0);
    expect_same(t, o.x(), std::string(c.name) + " (after the copy changed)");
  }
}

TEST(TuningValue, ThirtyOneEqualMiddleCIsNotA440) {
  if (!have_shared_data())
    GTEST_SKIP() << "no real-use data at " << WIRROW_SHARED_DATA;
  // 31 equal divisions with the default map: note 60 is degree 0, 9 degrees
  // below note 69 at 440 Hz. Linked beside the host layer, the value type
  // keeps to its own copy and gives the tuning's answer.
  wirrow::Tuning t;
  ASSERT_TRUE(t.load_scl(peer_scl / "31edo.scl").empty());
  // (The library keeps ratios' offsets at float precision: 359.796447.)
  EXPECT_NEAR(t.hz(60.0), 440.0 * std::exp2(-9.0 / 31.0), 1e-5);
  EXPECT_GT(std::fabs(t.hz(60.0) - 440.0), 80.0);
}

// Bad files: the reader's own problems, line and reason, and nothing changed.
TEST(TuningValue, BadFilesGiveTheReadersProblems) {
  struct Bad {
    fs::path file;
    bool scale;
  };
  std::vector<Bad> bad;
  auto add_folder = [&bad](const fs::path& folder, const char* extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == extension)
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
      bad.push_back({f, std::string(extension) == ".scl"});
  };
  add_folder(WIRROW_TEST_DATA "/bad/tools", ".scl");
  add_folder(WIRROW_TEST_DATA "/bad/readers", ".kbm");
  if (have_shared_data()) {
    add_folder(peer_scl / "bad", ".scl");
    add_folder(peer_kbm / "bad", ".kbm");
  }
  bad.push_back({"/nonexistent/folder/file.scl", true});
  bad.push_back({"/nonexistent/folder/file.kbm", false});
  ASSERT_GT(bad.size(), 10u);

  const Case base_case{
      "werck3 whitekeys", readers / "werck3.scl", readers / "whitekeys.kbm", 61, 70, 430.0};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file.string());
    Owner o;
    apply(o, base_case);
    wirrow::Tuning t;
    apply(t, base_case);
    std::vector<wirrow::Problem> got = b.scale ? t.load_scl(b.file) : t.load_kbm(b.file);
    std::vector<wirrow::Problem> want;
    if (b.scale) {
      for (const auto& p : wirrow::scl::read_scl_file(b.file).errors)
        want.push_back({p.line, p.reason});
    } else {
      for (const auto& p : wirrow::kbm::read_kbm_file(b.file).errors)
        want.push_back({p.line, p.reason});
    }
    if (!want.empty()) {
      EXPECT_EQ(got, want);
    } else {
      // The lenient map reader takes some of the peer library's bad maps
      // (with warnings); then both sides install them.
      EXPECT_TRUE(got.empty());
      ASSERT_EQ(scala_readkbmfile(o.x(), b.file.c_str(), nullptr, 0), 0);
    }
    expect_same(t, o.x(), b.file.string());
  }
  wirrow::Tuning t;
  EXPECT_EQ(t.load_scl("/nonexistent/x.scl"),
            (std::vector<wirrow::Problem>{{0, "can't read file"}}));
}

TEST(TuningValue, WarningsAndNotesOfUsableFiles) {
  wirrow::Tuning t;
  std::vector<wirrow::Problem> notes{{1, "stale"}};
  EXPECT_TRUE(t.load_scl(readers / "werck3.scl", notes).empty());
  EXPECT_TRUE(notes.empty());
  if (have_shared_data()) {
    EXPECT_TRUE(t.load_scl(archive / "atomschis.scl", notes).empty());
    std::vector<wirrow::Problem> want_notes;
    for (const auto& p : wirrow::scl::read_scl_file(archive / "atomschis.scl").notes)
      want_notes.push_back({p.line, p.reason});
    EXPECT_FALSE(want_notes.empty());
    EXPECT_EQ(notes, want_notes);
  }

  const fs::path lenient = readers / "lenient.kbm";
  std::vector<wirrow::Problem> warnings;
  EXPECT_TRUE(t.load_kbm(lenient, warnings).empty());
  std::vector<wirrow::Problem> want_warnings;
  for (const auto& p : wirrow::kbm::read_kbm_file(lenient).warnings)
    want_warnings.push_back({p.line, p.reason});
  EXPECT_FALSE(want_warnings.empty());
  EXPECT_EQ(warnings, want_warnings);
}

// Every problem of a map file is decided once, with its line and the
// loaders it makes refuse the file; load_kbm tells its share of them, as
// the other loaders do (tests/pd runs the same files through those).
TEST(TuningValue, MapFileProblemsAreTheOnesEveryLoaderTells) {
  const fs::path folder = fs::path(testing::TempDir()) / "tuning_value_kbm_cases";
  fs::remove_all(folder);
  fs::create_directories(folder);
  test_support::write_kbm_cases(folder);
  wirrow::Tuning::set_archive_folder(WIRROW_DATA_DIR);
  for (const test_support::KbmCase& c : test_support::kbm_cases()) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> review;
    for (const wirrow::kbm::Finding& f : wirrow::kbm::review_kbm_text(c.text))
      review.push_back(std::to_string(f.line) + ": " + f.reason + " (" +
                       wirrow::kbm::refused_by_text(f.refused_by) + ")");
    std::vector<std::string> expected_review;
    for (const test_support::KbmFinding& f : c.findings)
      expected_review.push_back(std::to_string(f.line) + ": " + f.reason + " (" +
                                test_support::kbm_refused_by(f) + ")");
    EXPECT_EQ(review, expected_review);

    wirrow::Tuning t;
    ASSERT_TRUE(t.set_scale_name("werck3").empty());
    std::vector<wirrow::Problem> warnings;
    const std::vector<wirrow::Problem> errors = t.load_kbm(folder / c.file, warnings);
    EXPECT_EQ(!errors.empty(), test_support::kbm_refuses(c, false));
    std::vector<std::string> told;
    for (const wirrow::Problem& p : warnings)
      told.push_back(std::to_string(p.line) + ": " + p.message);
    EXPECT_EQ(told,
              errors.empty() ? test_support::kbm_warnings(c, false) : std::vector<std::string>{});
  }
  fs::remove_all(folder);
}

TEST(TuningValue, NamedScalesFromTheArchive) {
  wirrow::Tuning::set_archive_folder(WIRROW_DATA_DIR);
  wirrow::search_path_add(WIRROW_DATA_DIR);
  Owner o;
  set_attribute(o.object(), "scalename", test_support::S("werck3"));
  wirrow::Tuning t;
  EXPECT_TRUE(t.set_scale_name("werck3").empty());
  EXPECT_EQ(t.scale_name(), "werck3");
  expect_same(t, o.x(), "werck3 by name");

  // Not in the archive: the library's message with the nearest names, as
  // wirrow and Pd give them; nothing changed.
  EXPECT_EQ(t.set_scale_name("werck33"),
            (std::vector<wirrow::Problem>{
                {0, "werck33: no named scale; did you mean: werck3, werck1, werck4?"}}));
  EXPECT_EQ(t.set_scale_name("Werck3"),
            (std::vector<wirrow::Problem>{{0, "Werck3: no named scale; did you mean: werck3?"}}));
  EXPECT_EQ(t.set_scale_name("qqqqqqqqqqqqqqqqqqqqqq"),
            (std::vector<wirrow::Problem>{{0, "qqqqqqqqqqqqqqqqqqqqqq: no named scale"}}));
  EXPECT_EQ(t.scale_name(), "werck3");
  expect_same(t, o.x(), "after an unknown name");

  // "" returns to the default scale, as "none" does for the attribute.
  EXPECT_TRUE(t.set_scale_name("").empty());
  set_attribute(o.object(), "scalename", test_support::S("none"));
  EXPECT_EQ(t.scale_name(), "");
  expect_same(t, o.x(), "after none");

  // No archive where it is looked for: said, not silent.
  wirrow::Tuning::set_archive_folder("/nonexistent/folder");
  const std::vector<wirrow::Problem> none = t.set_scale_name("werck3");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(none[0].message.find("werck3: no scale archive"), std::string::npos);
  wirrow::Tuning::set_archive_folder(WIRROW_DATA_DIR);
  EXPECT_TRUE(t.set_scale_name("werck3").empty());
}

TEST(TuningValue, MovedFromHoldsNothing) {
  wirrow::Tuning t;
  ASSERT_TRUE(t.load_scl(readers / "werck3.scl").empty());
  const double want = t.hz(61.0);
  wirrow::Tuning moved = std::move(t);
  EXPECT_EQ(moved.hz(61.0), want);
  // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is the point.
  EXPECT_EQ(t.hz(61.0), wirrow::Tuning::no_frequency);
  EXPECT_EQ(t.note(440.0), wirrow::Tuning::no_note);
  EXPECT_FALSE(t.load_scl(readers / "werck3.scl").empty());
  t = moved;
  // NOLINTEND(bugprone-use-after-move)
  EXPECT_EQ(t.hz(61.0), want);
}

TEST(TuningValue, ConversionsAllocateNothing) {
  wirrow::Tuning t;
  ASSERT_TRUE(t.load_scl(readers / "partch_43.scl").empty());
  ASSERT_TRUE(t.load_kbm(readers / "whitekeys.kbm").empty());
  const std::vector<double> notes = probe_notes();
  std::vector<double> out(notes.size());
  test_support::allocations::start();
  double sum = 0.0;
  for (double n : notes)
    sum += t.hz(n) + t.note(n + 100.0) + t.degree(n + 100.0).fraction;
  t.convert(notes, out);
  const auto counts = test_support::allocations::stop();
  EXPECT_EQ(counts.news + counts.mallocs, 0) << sum;
}

// The owner thread switches between two maps while another thread converts
// blocks: every block is wholly one tuning or the other.
TEST(TuningValueConcurrency, BlocksSeeOneWholeTuning) {
  const fs::path map_a = readers / "whitekeys.kbm";
  const fs::path map_b = readers / "a442.kbm";
  wirrow::Tuning t;
  ASSERT_TRUE(t.load_scl(readers / "werck3.scl").empty());
  ASSERT_TRUE(t.load_kbm(map_a).empty());
  wirrow::Tuning other = t;
  ASSERT_TRUE(other.load_kbm(map_b).empty());
  std::vector<double> notes;
  for (int k = 0; k < 256; ++k)
    notes.push_back(-10.0 + 0.7 * k);
  std::vector<double> want_a(notes.size()), want_b(notes.size());
  t.convert(notes, want_a);
  other.convert(notes, want_b);
  ASSERT_NE(want_a, want_b);

  std::atomic<bool> done{false};
  std::atomic<long> mixed{0}, blocks{0};
  std::thread audio([&] {
    std::vector<double> out(notes.size());
    while (!done.load(std::memory_order_acquire)) {
      t.convert(notes, out);
      const double single = t.hz(notes[7]);
      if ((out != want_a && out != want_b) || (single != want_a[7] && single != want_b[7]))
        mixed.fetch_add(1);
      blocks.fetch_add(1);
    }
  });
  for (int round = 0; round < 200 || blocks.load() < 50; ++round)
    ASSERT_TRUE(t.load_kbm(round % 2 == 0 ? map_b : map_a).empty());
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_EQ(mixed.load(), 0);
}

// Tunings of different owner threads: each thread makes, loads, names,
// copies and frees its own while the other does the same, and every result
// is the one a single thread gets (what they share inside is guarded).
TEST(TuningValueConcurrency, OwnerThreadsOfTheirOwn) {
  wirrow::Tuning::set_archive_folder(WIRROW_DATA_DIR);
  auto results = [] {
    std::vector<double> out;
    wirrow::Tuning t;
    EXPECT_TRUE(t.load_scl(readers / "partch_43.scl").empty());
    EXPECT_TRUE(t.load_kbm(readers / "whitekeys.kbm").empty());
    t.set_mid(62);
    wirrow::Tuning named = t;
    EXPECT_TRUE(named.set_scale_name("werck3").empty());
    EXPECT_EQ(named.set_scale_name("werck33").size(), 1u);
    for (double note : probe_notes()) {
      out.push_back(t.hz(note));
      out.push_back(named.hz(note));
    }
    return out;
  };
  const std::vector<double> want = results();
  std::atomic<long> wrong{0};
  auto owner = [&] {
    for (int round = 0; round < 20; ++round) {
      const std::vector<double> got = results();
      for (std::size_t k = 0; k < got.size(); ++k)
        if (!same_bits(got[k], want[k]))
          wrong.fetch_add(1);
    }
  };
  std::thread first(owner), second(owner);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
