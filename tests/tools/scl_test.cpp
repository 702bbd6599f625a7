// The .scl reader: the quirks of real files, broken files with their error
// text, the encodings, the float text, and every file of the public archive.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "archive.h"
#include <scala/scl.h>

#include "../shared_data.h"

namespace wirrow::scl {
// Readable failures.
void PrintTo(const Problem& p, std::ostream* os) {
  *os << p.line << ": " << p.reason;
}
} // namespace wirrow::scl

namespace fs = std::filesystem;
using namespace wirrow;

namespace {

const fs::path test_data = WIRROW_TEST_DATA;
const fs::path shared_data = WIRROW_SHARED_DATA;

// The scale as the atoms the archive holds, as text: the most compact exact
// statement of what was read (kinds and values; floats round-trip).
std::string list_text(const scl::Scale& scale) {
  const std::vector<t_atom> list = scales::scale_list(scale);
  return scales::atoms_text(list);
}

struct TextCase {
  const char* what;
  std::string text;
  std::string description;
  std::string atoms;
};

} // namespace

TEST(SclText, QuirksOfRealFiles) {
  const TextCase cases[] = {
      {"LF, final line break", "! a.scl\nPlain\n2\n100.0\n2/1\n", "Plain", "2 100.0 0 2 1"},
      {"CR LF", "! a.scl\r\nCR LF\r\n2\r\n100.0\r\n2/1\r\n", "CR LF", "2 100.0 0 2 1"},
      {"lone CR", "! a.scl\rOld style\r2\r100.0\r2/1\r", "Old style", "2 100.0 0 2 1"},
      {"no final line break", "! a.scl\nLast\n2\n100.0\n2/1", "Last", "2 100.0 0 2 1"},
      {"empty description", "! a.scl\n\n1\n2/1\n", "", "1 2 1"},
      {"blank description", "! a.scl\n   \t \n1\n2/1\n", "", "1 2 1"},
      {"padded description and count", "!\n  Padded  \n   1   \n2/1\n", "Padded", "1 2 1"},
      {"no comment at all", "No comment\n1\n3/1\n", "No comment", "1 3 1"},
      {"comments between pitch lines", "!\nC\n2\n! one\n!\n100.0\n! two\n2/1\n! end\n", "C",
       "2 100.0 0 2 1"},
      {"remark after the value", "!\nR\n2\n100.0 ! remark\n3/2 ! fifth\n", "R", "2 100.0 0 3 2"},
      {"remark without a space", "!\nR\n1\n3/2!fifth\n", "R", "1 3 2"},
      {"the word cents after the value", "!\nW\n2\n701.955 cents\n1200.0 cents\n", "W",
       "2 701.955 0 1200.0 0"},
      {"67. is cents", "!\nP\n1\n67.\n", "P", "1 67.0 0"},
      {"a point first is cents", "!\nP\n1\n.5\n", "P", "1 0.5 0"},
      {"18 decimals", "!\nD\n1\n 111.731285269777757803\n", "D", "1 111.73128526977776 0"},
      {"whole cents stay floats", "!\nF\n2\n700.0\n1200.000\n", "F", "2 700.0 0 1200.0 0"},
      {"bare integer is n/1", "!\nB\n2\n2\n 3 ! harmonic\n", "B", "2 2 1 3 1"},
      {"tabs", "!\nT\n2\n\t100.0\t!tab\n\t2/1\t\n", "T", "2 100.0 0 2 1"},
      {"negative cents", "!\nN\n2\n-30.99719\n1200.0\n", "N", "2 -30.99719 0 1200.0 0"},
      {"plus sign on cents", "!\nS\n1\n+700.0\n", "S", "1 700.0 0"},
      {"ratio below 1 and 1/1", "!\nL\n3\n1/1\n15/16\n2/1\n", "L", "3 1 1 15 16 2 1"},
      {"indented comment", "!\nI\n1\n   ! indented\n2/1\n", "I", "1 2 1"},
      {"blank lines after the last pitch", "!\nE\n1\n2/1\n\n  \n\n", "E", "1 2 1"},
      {"text after the last pitch in a comment", "!\nE\n1\n2/1\n! more\n", "E", "1 2 1"},
      {"UTF-8 description kept", "!\nGr\xc3\xa9try\n1\n2/1\n", "Gr\xc3\xa9try", "1 2 1"},
      {"a word in a description", "!\n12 is not a count here\n1\n2/1\n", "12 is not a count here",
       "1 2 1"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    const scl::Scale scale = scl::parse_scl_text(c.text);
    ASSERT_TRUE(scale.ok()) << scale.errors.front().line << ": " << scale.errors.front().reason;
    EXPECT_EQ(scale.description, c.description);
    EXPECT_EQ(list_text(scale), c.atoms);
  }
}

TEST(SclText, PitchLinesKeepTheirLineNumbers) {
  const scl::Scale scale = scl::parse_scl_text("! a\r\nX\r\n3\r\n!\r\n100.0\r\n\r\n");
  ASSERT_FALSE(scale.ok());
  ASSERT_EQ(scale.pitches.size(), 1u);
  EXPECT_EQ(scale.pitches[0].line, 5);
  EXPECT_EQ(scale.errors,
            (std::vector<scl::Problem>{{6, "pitch 2 of 3 expected, found an empty line"}}));
}

TEST(SclFiles, GoodFilesWithTheQuirks) {
  struct FileCase {
    const char* file;
    std::string description;
    std::string atoms;
    bool converted;
  };
  const FileCase cases[] = {
      {"quirks.scl", "Quirks of real files, padded",
       "10 67.0 0 100.0 0 -5.5 0 3 2 1 1 15 16 700.0 0 2 1 1200.5 0 2 1", false},
      // ISO-8859-1 e acute and the Windows-1252 right single quote.
      {"latin1.scl", "Gr\xc3\xa9try\xe2\x80\x99s temperament", "1 2 1", true},
      // 2^63 − 1 still fits; 156348578434374084375 does not and becomes the
      // nearest double, as does its denominator (2^67, exactly a double).
      {"bigterms.scl", "Terms beyond 64 bits",
       "3 9223372036854775807 4611686018427387904 1.5634857843437407e+20 "
       "1.4757395258967641e+20 2 1",
       false},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.file);
    const scl::Scale scale = scl::read_scl_file(test_data / "tools" / c.file);
    ASSERT_TRUE(scale.ok()) << scale.errors.front().reason;
    EXPECT_EQ(scale.description, c.description);
    EXPECT_EQ(list_text(scale), c.atoms);
    EXPECT_EQ(scale.converted, c.converted);
  }
}

TEST(SclFiles, TermsBeyond64BitsAreNotedAndNearest) {
  const scl::Scale scale = scl::read_scl_file(test_data / "tools" / "bigterms.scl");
  ASSERT_TRUE(scale.ok());
  EXPECT_EQ(scale.notes,
            (std::vector<scl::Problem>{
                {5, "ratio term 156348578434374084375 is beyond 64 bits: taken as the nearest "
                    "double 1.5634857843437407e+20"},
                {5, "ratio term 147573952589676412928 is beyond 64 bits: taken as the nearest "
                    "double 1.4757395258967641e+20"}}));
  const scl::Pitch& p = scale.pitches[1];
  EXPECT_FALSE(p.numerator.exact);
  // Exact: 2^67 is a double, and the numerator's nearest double is the one
  // the decimal digits round to.
  EXPECT_EQ(p.denominator.approx, 147573952589676412928.0);
  EXPECT_EQ(p.numerator.approx, 156348578434374084375.0);
  EXPECT_TRUE(scale.pitches[0].numerator.exact);
  EXPECT_EQ(scale.pitches[0].numerator.integer, std::numeric_limits<long>::max());
}

TEST(SclFiles, BrokenFilesNameTheirLine) {
  struct BadCase {
    const char* file;
    scl::Problem error;
  };
  const BadCase cases[] = {
      {"zero-denominator.scl", {4, "a ratio needs terms above 0: \"3/0\""}},
      {"negative-ratio.scl", {4, "a ratio must be positive: \"-3/2\""}},
      {"not-a-pitch.scl", {5, "not a pitch: \"fifth\""}},
      {"count-word.scl", {3, "count expected, found \"twelve\""}},
      {"count-zero.scl", {3, "count 0: a scale needs at least one pitch"}},
      {"short.scl", {5, "file ends after 2 of 3 pitches"}},
      {"extra.scl", {7, "text after the last of 2 pitches: \"3/1\""}},
      {"empty-pitch.scl", {5, "pitch 2 of 3 expected, found an empty line"}},
      {"huge-term.scl", {4, "ratio term too large: \"" + std::string(60, '9') + "...\""}},
      {"no-count.scl", {3, "no count line after the description"}},
      {"empty.scl", {0, "no description line"}},
      {"missing.scl", {0, "can't read file"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.file);
    const scl::Scale scale = scl::read_scl_file(test_data / "bad" / "tools" / c.file);
    EXPECT_EQ(scale.errors, std::vector<scl::Problem>{c.error});
  }
}

TEST(SclFiles, PeerBadFilesFailAtTheirLine) {
  REQUIRE_SHARED_DATA();
  struct BadCase {
    const char* file;
    scl::Problem error;
  };
  const BadCase cases[] = {
      {"badnote.scl", {12, "not a pitch: \"What\""}},
      {"blanknote.scl", {12, "pitch 7 of 17 expected, found an empty line"}},
      {"missingnote.scl", {21, "file ends after 16 of 17 pitches"}},
      {"extraline.scl",
       {24, "text after the last of 17 pitches: \"All this extra garbage after 17 notes is "
            "ignored by my parse...\""}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.file);
    const scl::Scale scale =
        scl::read_scl_file(shared_data / "scl" / "peer-tests" / "bad" / c.file);
    EXPECT_EQ(scale.errors, std::vector<scl::Problem>{c.error});
  }
}

TEST(SclEncoding, Utf8AndWindows1252) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string converted; // cp1252_to_utf8 of the bytes
  };
  const Case cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"\xc3\xa9", true, "\xc3\x83\xc2\xa9"},
      {"\xe9", false, "\xc3\xa9"},
      {"\x92", false, "\xe2\x80\x99"},                         // right single quote
      {"\x80", false, "\xe2\x82\xac"},                         // euro sign
      {"\x81", false, "\xc2\x81"},                             // undefined: as ISO-8859-1
      {"\xff", false, "\xc3\xbf"},                             //
      {"\xc0\xaf", false, "\xc3\x80\xc2\xaf"},                 // overlong form
      {"\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xe2\x82\xac"}, // surrogate
      {"\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"}, // > U+10FFFF
      {"\xe2\x82", false, "\xc3\xa2\xe2\x80\x9a"},                             // cut short
      {"\xf0\x9f\x8e\xb5", true, "\xc3\xb0\xc5\xb8\xc5\xbd\xc2\xb5"},          // four bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(scl::is_utf8(c.bytes), c.utf8);
    EXPECT_EQ(scl::cp1252_to_utf8(c.bytes), c.converted);
  }
}

TEST(SclFloat, ShortestTextWithAPoint) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {700.0, "700.0"},
      {701.955, "701.955"},
      {-30.99719, "-30.99719"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e25, "1.0e+25"},
      {1.5634857843437407e+20, "1.5634857843437407e+20"},
      {147573952589676412928.0, "1.4757395258967641e+20"},
      {5e-324, "5.0e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = scl::format_float(c.value);
    EXPECT_EQ(text, c.text);
    if (c.value == c.value && c.value != std::numeric_limits<double>::infinity() &&
        c.value != -std::numeric_limits<double>::infinity()) {
      // Reads back to the same bits.
      EXPECT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)),
                std::bit_cast<uint64_t>(c.value));
    }
  }
}

// Every file of the public archive reads without error, in the mirror's
// UTF-8 and in its original encodings; the originals give the same scale.
TEST(SclArchive, EveryFileReads) {
  REQUIRE_SHARED_DATA();
  const fs::path archive = shared_data / "scl" / "archive";
  long files = 0;
  long pitches = 0;
  for (const auto& entry : fs::directory_iterator(archive)) {
    if (entry.path().extension() != ".scl")
      continue;
    ++files;
    const scl::Scale scale = scl::read_scl_file(entry.path());
    ASSERT_TRUE(scale.ok()) << entry.path() << ':' << scale.errors.front().line << ": "
                            << scale.errors.front().reason;
    EXPECT_FALSE(scale.converted) << entry.path();
    pitches += static_cast<long>(scale.pitches.size());
  }
  EXPECT_EQ(files, 5354);
  // 50,636 ratios, 39,268 cents values and 32 bare integers.
  EXPECT_EQ(pitches, 50636 + 39268 + 32);
}

TEST(SclArchive, OriginalEncodingsGiveTheSameScales) {
  REQUIRE_SHARED_DATA();
  const fs::path originals = shared_data / "scl" / "archive-original-encoding";
  long files = 0;
  for (const auto& entry : fs::directory_iterator(originals)) {
    if (entry.path().extension() != ".scl")
      continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    const scl::Scale original = scl::read_scl_file(entry.path());
    const scl::Scale mirror =
        scl::read_scl_file(shared_data / "scl" / "archive" / entry.path().filename());
    ASSERT_TRUE(original.ok());
    EXPECT_TRUE(original.converted);
    EXPECT_EQ(original.description, mirror.description);
    EXPECT_EQ(list_text(original), list_text(mirror));
  }
  EXPECT_EQ(files, 125);
}
