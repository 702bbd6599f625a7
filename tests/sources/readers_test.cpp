// The library's .kbm reader against real and broken files and against the
// mapname loader; the generators against their closed forms; the .scl
// writer over the whole archive; the C interface of the readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "readers.h"
#include "support/files.h"

using namespace readers_test;
using test_support::slurp;

namespace {

// Gathers regular files at any depth below the folder. A folder that does not exist gives an empty
// list rather than an exception, which lets callers pass the shared folders without checking that
// they are there.
std::vector<fs::path> files_under(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code passed in, a failed open or step sets ec and ends the loop, where the
  // plain constructor and ++ would throw out of the test.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == extension)
      found.push_back(it->path());
  // Directory iteration has no defined order; sorting keeps the order of cases, and so of failure
  // messages, the same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

// The text as the host's text reading hands it to the mapname loader: CR LF
// and lone CR become LF.
std::string unix_lines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Steps over the LF of a CR LF pair so that it counts as one line break: "a\r\nb\rc" becomes
      // "a\nb\nc". A CR as the very last character still gives a LF, because the bounds test comes
      // first.
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The map list the mapname loader makes of a text, and whether it parsed.
struct Strict {
  bool parsed = false;
  std::vector<t_atom> list;
};

// Only this path converts the line ends; the library's reader is given the raw text. The list is
// filled in even when the parse fails, so callers must look at `parsed` before using it.
Strict strict_parse(t_scala* x, const std::string& text) {
  Strict s;
  const Loaded loaded = mapname_load(x, "strict", unix_lines(text));
  s.parsed = loaded.parsed;
  t_count n = 0;
  t_atom* atoms = nullptr;
  atomarray_getatoms(loaded.list.get(), &n, &atoms);
  // The atoms are copied because `loaded` owns the array they lie in and frees it on return.
  s.list.assign(atoms, atoms + n);
  return s;
}

// The fields a map installs and the frequency of every key, under a
// twelve-degree scale with unequal steps (so that a wrong degree shows).
struct Played {
  // Fields and keys are both kept: two maps can sound alike on all 128 keys and still differ in a
  // field such as map_size.
  int32_t map_size, first_note, last_note, mid, ref, octave_degree, map_entries;
  double base;
  std::array<double, 128> hz;
};

// Takes a snapshot by value, so a state can be kept and compared after later calls on the same
// object. The initialisers follow the order in which the fields are declared; a new field must be
// added at the same place in both.
Played played(t_scala* x) {
  Played p{x->map_size,      x->first_note,  x->last_note, x->mid, x->ref,
           x->octave_degree, x->map_entries, x->base,      {}};
  p.hz = tuningfiles::key_table(x).hz;
  return p;
}

// Returns void because the ASSERT macros need that. A failed ASSERT marks the test as failed but
// leaves only this function, not the test that called it.
void install_werck3(t_scala* x) {
  const scl::Scale scale = scl::parse_scl_text(slurp(test_data / "readers" / "werck3.scl"));
  ASSERT_TRUE(scale.ok());
  ASSERT_TRUE(tuningfiles::install_scale(x, scale));
}

::testing::AssertionResult same_played(const Played& a, const Played& b) {
  // The base frequency is compared by its bits, so a difference in the last place counts, and 0.0
  // and -0.0 count as different.
  if (a.map_size != b.map_size || a.first_note != b.first_note || a.last_note != b.last_note ||
      a.mid != b.mid || a.ref != b.ref || a.octave_degree != b.octave_degree ||
      a.map_entries != b.map_entries ||
      std::bit_cast<uint64_t>(a.base) != std::bit_cast<uint64_t>(b.base))
    return ::testing::AssertionFailure() << "the installed fields differ";
  // Stops at the first key that differs and names it with both frequencies.
  for (int k = 0; k < 128; ++k)
    if (std::bit_cast<uint64_t>(a.hz[k]) != std::bit_cast<uint64_t>(b.hz[k]))
      return ::testing::AssertionFailure()
             << "key " << k << ": " << a.hz[k] << " against " << b.hz[k];
  return ::testing::AssertionSuccess();
}

// The "bad" folder is listed on purpose: the files refused by the loader exercise the branch that
// demands a reason. A folder that is absent adds nothing to the list.
std::vector<fs::path> real_maps() {
  std::vector<fs::path> maps;
  for (const fs::path& folder : {test_data / "readers", test_data / "tools", test_data / "sources",
                                 test_data / "bad" / "sources", shared_data / "kbm"})
    for (const fs::path& f : files_under(folder, ".kbm"))
      maps.push_back(f);
  return maps;
}

} // namespace

// Every map file at hand, real and made, through both readers: where the
// mapname loader reads a file and installs it, the library's reader gives
// the same tuning, bit for bit; where the loader refuses a file, the
// reader says why (a warning for what it accepts, else an error).
TEST(KbmReader, AgreesWithTheMapnameLoaderWhereverItAccepts) {
  // Counts only the files that get as far as the comparison of the two tunings; refused files and
  // lone zeros leave the loop body earlier.
  int agreed = 0;
  for (const fs::path& file : real_maps()) {
    SCOPED_TRACE(file.string());
    const std::string text = slurp(file);
    // New owners for each file, so that a map installed from the file before cannot hide a failed
    // install or change the comparison.
    Owner strict_owner;
    Owner lenient_owner;
    t_scala* a = strict_owner.x();
    t_scala* b = lenient_owner.x();
    // Both sides get the same scale first; any difference between the key tables then comes from
    // the map alone.
    install_werck3(a);
    install_werck3(b);
    const Strict strict = strict_parse(a, text);
    const kbm::Map map = kbm::parse_kbm_text(text);
    // A list that parsed can still be turned down by scala_updateMap, and that counts as a refusal
    // too. The && keeps the list of a failed parse from being installed. The temporary array lives
    // until the end of the whole expression, so the pointer from get() holds during the call.
    const bool strict_installed =
        strict.parsed && scala_updateMap(a, test_support::make_array(strict.list).get()) == 1;
    if (!strict_installed) {
      // Either errors or warnings will do; what fails is a map that is accepted without a word
      // although the loader refused it.
      EXPECT_FALSE(map.ok() && map.warnings.empty()) << "the loader refuses it: say why";
      continue;
    }
    // A lone 0 is the loader's default map; a file of it is no keyboard map.
    if (strict.list.size() == 1)
      continue;
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty error list.
    ASSERT_TRUE(map.ok()) << map.errors.front().line << ": " << map.errors.front().reason;
    ASSERT_TRUE(tuningfiles::install_map(b, map));
    EXPECT_TRUE(same_played(played(a), played(b)));
    ++agreed;
  }
  // Guards against a pass with nothing compared, for example when a data folder has moved. The
  // bound is lower when the shared data is absent.
  if (fs::is_directory(shared_data))
    EXPECT_GT(agreed, 30); // the peer maps and the fixtures, not a skipped loop
  else
    EXPECT_GT(agreed, 4);
}

// What real files hold and the loader refuses: each leniency is read and
// named on its line.
TEST(KbmReader, LeniencyIsReadAndWarnedOnItsLine) {
  const kbm::Map map = kbm::read_kbm_file(test_data / "readers" / "lenient.kbm");
  ASSERT_TRUE(map.ok());
  // The seven header values come first, then one entry for each key of the map: size 5 makes 7 + 5
  // = 12 atoms. An "x" in the file is stored as -1.
  const std::vector<t_atom> expected = {L(5), L(0), L(127), L(60), L(69), F(440.0),
                                        L(5), L(0), L(1),   L(2),  L(-1), L(4)};
  ASSERT_TRUE(test_support::atoms_are(test_support::make_array(map.list).get(), expected));
  const std::vector<int> lines = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};
  EXPECT_EQ(map.lines, lines);
  const std::vector<scl::Problem> warnings = {
      {1, "a byte-order mark before the first line (refused by: mapname)"},
      {11, "white space before the \"!\" of a comment (refused by: mapname)"},
      {13, "white space around \"x\" (refused by: mapname)"},
  };
  EXPECT_EQ(map.warnings, warnings);
}

TEST(KbmReader, ShortMapsAndLeftOutEntries) {
  struct Case {
    const char* text;
    std::vector<t_atom> list;
    std::vector<scl::Problem> warnings;
  };
  const Case cases[] = {
      {"0\n0\n127\n61\n61\n280.0\n",
       {L(0), L(0), L(127), L(61), L(61), F(280.0), L(12)},
       {{6, "no formal octave degree after the reference frequency: 12 is taken"}}},
      {"4\n0\n127\n60\n69\n440\n12\n0\n1\n",
       {L(4), L(0), L(127), L(60), L(69), F(440.0), L(12), L(0), L(1)},
       {{9, "2 mapping entries for a map size of 4: keys 2 to 3 of each repetition are "
            "unmapped"}}},
      {"3\n0\n127\n60.0\n69\n4.4e2\n12\n0\n1\n",
       {L(3), L(0), L(127), L(60), L(69), F(440.0), L(12), L(0), L(1)},
       {{4, "middle note 60.0 is read as 60"},
        {6, "reference frequency in exponent form (refused by: mapname)"},
        {9, "2 mapping entries for a map size of 3: key 2 of each repetition is unmapped"}}},
      {"2\n0\n127\n60\n69\n440.0\n2\n0\n1\n2\nx\n",
       {L(2), L(0), L(127), L(60), L(69), F(440.0), L(2), L(0), L(1), L(2), L(-1)},
       {{10, "4 mapping entries for a map size of 2: the entries from here on are never played"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const kbm::Map map = kbm::parse_kbm_text(c.text);
    ASSERT_TRUE(map.ok()) << map.errors.front().reason;
    EXPECT_TRUE(test_support::atoms_are(test_support::make_array(map.list).get(), c.list));
    EXPECT_EQ(map.warnings, c.warnings);
  }
}

TEST(KbmReader, BrokenFilesNameTheirLine) {
  // The tail of the message for a file that ends too early, kept apart because the count in front
  // of it depends on the file.
  const std::string needs =
      "a keyboard map needs 7 (map size, first note, last note, middle note, reference note, "
      "reference frequency, formal octave degree)";
  const struct {
    const char* file;
    scl::Problem error;
  } cases[] = {
      {"blank-in-mapping.kbm",
       {13, "an empty line among the values (a key that plays nothing is \"x\")"}},
      {"garbage-entry.kbm", {13, "mapping entry 3 must be a whole number, not \"garbage\""}},
      {"negative-middle.kbm", {6, "middle note must be a whole number without a sign, not \"-1\""}},
      {"five-values.kbm", {7, "the file ends after 5 values: " + needs}},
      {"no-octave.kbm", {8, "the file ends before the formal octave degree"}},
      {"zero-frequency.kbm", {8, "the reference frequency must be above 0, not \"0.0\""}},
      {"x-first-note.kbm", {4, "first note: \"x\" stands only for a mapping entry"}},
      {"reference-128.kbm", {7, "reference note 128 lies outside 0 to 127"}},
      {"fraction-size.kbm", {3, "map size must be a whole number, not \"12.5\""}},
      {"huge-last-note.kbm", {5, "last note too large: \"99999999999999999999\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const kbm::Map map = kbm::read_kbm_file(test_data / "bad" / "readers" / c.file);
    // Exactly one error is expected, so a first mistake must not set off others. The size is
    // asserted before errors[0] is read.
    ASSERT_EQ(map.errors.size(), 1u);
    EXPECT_EQ(map.errors[0], c.error);
    // A refused file leaves no partial list that a caller could install by mistake.
    EXPECT_TRUE(map.list.empty());
  }
  const kbm::Map missing = kbm::read_kbm_file(test_data / "bad" / "readers" / "no-such.kbm");
  EXPECT_EQ(missing.errors, (std::vector<scl::Problem>{{0, "can't read file"}}));
}

// Degree k of N equal steps of C cents is (k·C)/N, one rounding, and the
// last degree is the interval as given; compared exactly.
TEST(Generators, EqualDivisionsAreTheirClosedForm) {
  // parse_pitch wants a scale to work with, but this test looks only at the pitch it returns.
  scl::Scale unused;
  // The descriptions also fix how an interval is spelt: "3" comes out as 3/1, and a value in cents
  // gets the word "cents" after it.
  const struct {
    long steps;
    const char* interval;
    double cents; // the interval in cents as the generator computes it
    const char* description;
  } cases[] = {
      {31, "2/1", 1200.0, "31 equal divisions of 2/1"},
      {13, "3/1", 1200.0 * std::log2(3.0), "13 equal divisions of 3/1"},
      {13, "3", 1200.0 * std::log2(3.0), "13 equal divisions of 3/1"},
      {7, "1200.0", 1200.0, "7 equal divisions of 1200.0 cents"},
      {88, "1902.0", 1902.0, "88 equal divisions of 1902.0 cents"},
      {1, "2/1", 1200.0, "1 equal divisions of 2/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::optional<scl::Pitch> interval = scl::parse_pitch(c.interval, 0, unused);
    ASSERT_TRUE(interval);
    const scl::Scale scale = scl::equal_division(c.steps, *interval);
    ASSERT_TRUE(scale.ok());
    EXPECT_EQ(scale.description, c.description);
    ASSERT_EQ(scale.pitches.size(), static_cast<std::size_t>(c.steps));
    // The unison is not stored, so degree k lies at index k - 1. The loop stops before the last
    // degree, which keeps the kind of the interval and is checked below; with one step it does not
    // run at all.
    for (long k = 1; k < c.steps; ++k) {
      const scl::Pitch& p = scale.pitches[static_cast<std::size_t>(k - 1)];
      ASSERT_EQ(p.kind, scl::Pitch::Kind::cents);
      // The product is formed before the division, as in the closed form; k * (cents / steps) can
      // differ in the last bit, and this comparison allows no tolerance.
      ASSERT_EQ(p.cents, (static_cast<double>(k) * c.cents) / static_cast<double>(c.steps)) << k;
    }
    const scl::Pitch& last = scale.pitches.back();
    EXPECT_EQ(last.kind, interval->kind);
    EXPECT_EQ(last.numerator.as_double(), interval->numerator.as_double());
    EXPECT_EQ(last.cents, interval->cents);
  }
  // The step of 31-EDO is 1200/31 cents exactly as a double.
  const scl::Scale edo31 = scl::equal_division(31, *scl::parse_pitch("2/1", 0, unused));
  // Degree 1 is in cents, while degree 31, at index 30, is still the ratio 2/1 and not 1200 cents.
  EXPECT_EQ(edo31.pitches[0].cents, 1200.0 / 31.0);
  EXPECT_EQ(edo31.pitches[30].numerator.integer, 2);
  EXPECT_EQ(edo31.pitches[30].denominator.integer, 1);
}

TEST(Generators, RefuseWhatIsNoDivision) {
  scl::Scale unused;
  // The step counts sit just outside both ends of the range, plus a negative one; the intervals
  // lie below unison or on it, as ratios and as cents.
  const struct {
    long steps;
    const char* interval;
    const char* error;
  } cases[] = {
      {0, "2/1", "the number of steps must be 1 to 100000, not 0"},
      {-3, "2/1", "the number of steps must be 1 to 100000, not -3"},
      {100001, "2/1", "the number of steps must be 1 to 100000, not 100001"},
      {12, "1/2", "the interval must lie above unison: 1/2"},
      {12, "1/1", "the interval must lie above unison: 1/1"},
      {12, "-100.0", "the interval must lie above unison: -100.0 cents"},
  };
  for (const auto& c : cases) {
    // The optional is dereferenced unchecked, so each interval in the table must be one that
    // parse_pitch accepts; only the division may refuse it.
    const scl::Scale scale = scl::equal_division(c.steps, *scl::parse_pitch(c.interval, 0, unused));
    EXPECT_EQ(scale.errors, (std::vector<scl::Problem>{{0, c.error}})) << c.interval;
    EXPECT_TRUE(scale.pitches.empty());
  }
}

TEST(Generators, ScaleFromPitchesKeepsEachKindAndNamesABadOne) {
  const std::vector<std::string> just = {"9/8", "5/4", "4/3", "3/2", "5/3", "15/8", "2/1"};
  const scl::Scale scale = scl::scale_from_pitches(just, "just major");
  ASSERT_TRUE(scale.ok());
  // A scale list is the number of degrees followed by two atoms for each, here 1 + 7 * 2 = 15. A
  // ratio gives its numerator and denominator.
  const std::vector<t_atom> list = {L(7), L(9), L(8), L(5),  L(4), L(4), L(3), L(3),
                                    L(2), L(5), L(3), L(15), L(8), L(2), L(1)};
  EXPECT_TRUE(
      test_support::atoms_are(test_support::make_array(scl::scale_list(scale)).get(), list));

  // The point decides the kind: "1200." is cents and is stored as the value followed by 0, while
  // "3" is the ratio 3/1.
  const std::vector<std::string> mixed = {"701.955", "3", "1200."};
  const scl::Scale m = scl::scale_from_pitches(mixed, "");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(test_support::atoms_are(test_support::make_array(scl::scale_list(m)).get(),
                                      {L(3), F(701.955), L(0), L(3), L(1), F(1200.0), L(0)}));

  const std::vector<std::string> bad = {"9/8", "5/4", "x", "2/1"};
  // The number in the error is the position in the vector counted from 1, here the third pitch; an
  // empty vector gives 0.
  EXPECT_EQ(scl::scale_from_pitches(bad, "").errors,
            (std::vector<scl::Problem>{{3, "not a pitch: \"x\""}}));
  EXPECT_EQ(scl::scale_from_pitches({}, "").errors,
            (std::vector<scl::Problem>{{0, "no pitches given"}}));
}

// The writer's text read back installs to the same offsets bit for bit,
// for every scale of the archive (the fixtures in a bare clone), and keeps
// its description.
TEST(SclWriter, EveryArchiveScaleReadsBackToTheSameOffsets) {
  std::vector<fs::path> files = files_under(test_data / "readers", ".scl");
  for (const fs::path& f : files_under(test_data / "tools", ".scl"))
    files.push_back(f);
  for (const fs::path& f : files_under(shared_data / "scl" / "archive", ".scl"))
    files.push_back(f);
  // The owners can serve for all files because each round installs a new scale on both before
  // anything is compared.
  Owner first_owner;
  Owner second_owner;
  t_scala* a = first_owner.x();
  t_scala* b = second_owner.x();
  int written = 0;
  for (const fs::path& file : files) {
    const scl::Scale scale = scl::read_scl_file(file);
    // Files the reader refuses are no matter for the writer; the count at the end shows that
    // enough were left.
    if (!scale.ok())
      continue;
    SCOPED_TRACE(file.string());
    const std::vector<t_atom> list = scl::scale_list(scale);
    std::string text, error;
    // Such a description would be read back as a comment line, so the writer has to refuse it.
    // That is the expected result here, and the file is not counted as written.
    if (scale.description.starts_with("!")) {
      EXPECT_FALSE(scl::write_scl_text(scale.description, list, text, error));
      continue;
    }
    ASSERT_TRUE(scl::write_scl_text(scale.description, list, text, error)) << error;
    const scl::Scale back = scl::parse_scl_text(text);
    ASSERT_TRUE(back.ok()) << back.errors.front().line << ": " << back.errors.front().reason;
    EXPECT_EQ(back.description, scale.description);
    // `a` gets the list as first read, `b` the list that went through the written text.
    ASSERT_EQ(scala_updateScale(a, test_support::make_array(list).get()), 1);
    ASSERT_EQ(scala_updateScale(b, test_support::make_array(scl::scale_list(back)).get()), 1);
    // Equal sizes are asserted first because the loop below uses the size of `a` to index the
    // degrees of both.
    ASSERT_EQ(a->scale_size, b->scale_size);
    ASSERT_EQ(std::bit_cast<uint64_t>(a->period), std::bit_cast<uint64_t>(b->period));
    for (int k = 0; k < a->scale_size; ++k)
      ASSERT_EQ(std::bit_cast<uint64_t>(atomarray_getfloat(a->degrees, k)),
                std::bit_cast<uint64_t>(atomarray_getfloat(b->degrees, k)))
          << "degree " << k + 1;
    ++written;
  }
  EXPECT_GT(written, fs::is_directory(shared_data) ? 5000 : 5);
}

// Lists that no .scl text can state, and ratios that need an exact
// fraction (float terms) to read back to the same quotient.
TEST(SclWriter, RatiosOfFloatTermsAndWhatCannotBeWritten) {
  std::string text, error;
  const std::vector<t_atom> floats = {L(3), F(1.5), F(1.0), F(0.1), F(0.3), F(3.0), F(2.0)};
  ASSERT_TRUE(scl::write_scl_text("floats", floats, text, error)) << error;
  // 1.5/1.0 and 3.0/2.0 both reduce to 3/2. The quotient 0.1/0.3 as a double lies one step above
  // 1.0/3.0, so "1/3" would read back as another value; the fraction over 2^53 states it exactly.
  EXPECT_EQ(text, "!\nfloats\n 3\n!\n 3/2\n 3002399751580331/9007199254740992\n 3/2\n");
  const scl::Scale back = scl::parse_scl_text(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.pitches[1].numerator.as_double() / back.pitches[1].denominator.as_double(),
            0.1 / 0.3);

  // A second atom of 0 marks cents, so the NAN case fails as cents and not as a ratio. The list
  // that claims two degrees holds atoms for one. The blank before "!" in the last case does not
  // get the description past the check.
  const struct {
    std::vector<t_atom> list;
    const char* description;
    const char* error;
  } cases[] = {
      {{L(1), L(0), L(1)}, "d", "degree 1: the ratio 0.0/1.0 cannot be written"},
      {{L(1), L(-3), L(2)}, "d", "degree 1: the ratio -3.0/2.0 cannot be written"},
      {{L(1), F(NAN), L(0)}, "d", "degree 1: cents nan cannot be written"},
      {{L(2), L(3), L(2)}, "d", "not a scale list"},
      {{L(1), L(2), L(1)}, "two\nlines", "the description holds a line break"},
      {{L(1), L(2), L(1)},
       " ! remark",
       "the description starts with \"!\", which would make it a comment"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(scl::write_scl_text(c.description, c.list, text, error));
    EXPECT_EQ(error, c.error);
  }
}

// The C interface: files installed, errors with their lines in the message
// (cut to the room given), nothing changed on failure.
TEST(ReaderInterface, InstallsFilesAndReportsTheirLines) {
  Owner owner;
  t_scala* x = owner.x();
  char message[512];
  const std::string werck3 = (test_data / "readers" / "werck3.scl").string();
  const std::string lenient = (test_data / "readers" / "lenient.kbm").string();
  ASSERT_EQ(scala_readsclfile(x, werck3.c_str(), message, sizeof message), 0);
  EXPECT_STREQ(message, "");
  EXPECT_EQ(x->scale_size, 12);
  EXPECT_EQ(scala_ineffect(x), 1); // counts as retuned, as the scale attribute does
  // Warnings do not make the call fail: it returns 0, installs the map and leaves the warnings in
  // the message.
  ASSERT_EQ(scala_readkbmfile(x, lenient.c_str(), message, sizeof message), 0);
  EXPECT_EQ(x->map_size, 5);
  // The 14 characters after the path are ":1: warning: a", the start of the first warning; the
  // rest of the text is left open.
  EXPECT_EQ(std::string(message).substr(0, lenient.size() + 14), lenient + ":1: warning: a");

  const std::string bad_scl = (test_data / "bad" / "tools" / "count-word.scl").string();
  const std::string bad_kbm = (test_data / "bad" / "readers" / "garbage-entry.kbm").string();
  // Taken after both good files are installed, so the last check covers the scale and the map
  // through every failed call between.
  const Played before = played(x);
  if (fs::exists(bad_scl)) {
    EXPECT_EQ(scala_readsclfile(x, bad_scl.c_str(), message, sizeof message), -1);
    EXPECT_TRUE(std::string(message).starts_with(bad_scl + ":")) << message;
  }
  EXPECT_EQ(scala_readkbmfile(x, bad_kbm.c_str(), message, sizeof message), -1);
  EXPECT_EQ(std::string(message),
            bad_kbm + ":13: error: mapping entry 3 must be a whole number, not \"garbage\"");
  // Room for seven characters and the closing zero, so the message is cut within the path and
  // still ends properly.
  char small[8];
  EXPECT_EQ(scala_readkbmfile(x, bad_kbm.c_str(), small, sizeof small), -1);
  EXPECT_EQ(std::string(small), bad_kbm.substr(0, 7));
  // A null buffer with size 0 is allowed for a caller that wants only the result.
  EXPECT_EQ(scala_readkbmfile(x, "/no/such.kbm", nullptr, 0), -1);
  // The file is a good one, so the -1 comes from the null object.
  EXPECT_EQ(scala_readsclfile(nullptr, werck3.c_str(), nullptr, 0), -1);
  EXPECT_TRUE(same_played(before, played(x)));
}
