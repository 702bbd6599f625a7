// Bad input in the files the system reads besides map files: the host's
// JSON reader, which reads the archive of named scales, and the .scl reader
// of wirrow-scales. Each kind of bad file is written at run time (or taken
// from tests/data/bad/robustness) and read; what it gives is checked: a
// refusal with its code or its message and line, or the values it holds.
// (The archive's own states, read once per process, are tested one process
// each in tests/sources: Archive.*.)
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "support.h"
#include <scala/scl.h>

namespace robustness {
namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  static const fs::path dir = [] {
    const fs::path d =
        fs::temp_directory_path() / ("wirrow-robustness-files-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path write_file(const std::string& name, const std::string& bytes) {
  const fs::path file = scratch() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return file;
}

class FileInput : public ::testing::Test {
protected:
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }
};

const std::string kArchive = "{\"scales\":{\"a\":{\"dulk\":[1,2,1]}}}";

// {"a":{"a":...1...}} with `levels` objects.
std::string deep_objects(int levels) {
  std::string text;
  for (int k = 0; k < levels; ++k)
    text += "{\"a\":";
  text += "1";
  return text + std::string(static_cast<size_t>(levels), '}');
}

// The atoms under scales/a/dulk of a dictionary, or none.
Atoms dulk_of(t_dictionary* d) {
  void* scales = nullptr;
  void* entry = nullptr;
  void* list = nullptr;
  dictionary_getdictionary(d, gensym("scales"), &scales);
  if (scales != nullptr)
    dictionary_getdictionary(static_cast<t_dictionary*>(scales), gensym("a"), &entry);
  if (entry != nullptr)
    dictionary_getatomarray(static_cast<t_dictionary*>(entry), gensym("dulk"), &list);
  return contents(static_cast<t_atomarray*>(list));
}

TEST_F(FileInput, JsonReaderRefusesBadFilesWithTheirCode) {
  const struct {
    const char* kind;
    fs::path file;
    t_err code;
  } cases[] = {
      {"missing file", scratch() / "no-such.json", ERR_NOT_FOUND},
      {"a folder, not a file", scratch(), ERR_READ},
      // The reader takes the length the file reports, 0 here: an empty text.
      {"unreadable file (found, read fails)", "/proc/self/mem", ERR_FORMAT},
      {"empty file", write_file("empty.json", ""), ERR_FORMAT},
      {"binary file", write_file("binary.json", std::string("\x00\x01\xff\xfe{\x89PNG", 10)),
       ERR_FORMAT},
      {"ISO-8859-1 in a string", write_file("latin1.json", "{\"scales\":{\"Gr\xe9try\":{}}}"),
       ERR_FORMAT},
      {"NaN", write_file("nan.json", "{\"scales\":{\"a\":{\"dulk\":[1,NaN,0]}}}"), ERR_FORMAT},
      {"Infinity", write_file("inf.json", "{\"scales\":{\"a\":{\"dulk\":[1,Infinity,0]}}}"),
       ERR_FORMAT},
      {"truncated", write_file("truncated.json", kArchive.substr(0, kArchive.size() - 3)),
       ERR_FORMAT},
      // A byte-order mark is not JSON; such an archive is refused.
      {"UTF-8 with a byte-order mark", write_file("bom.json", "\xef\xbb\xbf" + kArchive),
       ERR_FORMAT},
      {"lists nested deeper than the reader goes",
       write_file("deep.json", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}"),
       ERR_FORMAT},
      // Found here: 100,000 levels (200 kB) once overflowed the reader's
      // stack and ended the process.
      {"lists nested 100,000 deep",
       write_file("deeper.json",
                  "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       ERR_FORMAT},
      {"objects nested 100,000 deep", write_file("deep-objects.json", deep_objects(100000)),
       ERR_FORMAT},
      // Found by fuzzing: a malformed null literal once ended the process
      // with an uncaught exception.
      {"malformed null in a list", bad_data_dir() + "/json/null-in-array.json", ERR_FORMAT},
      {"malformed null as a value", bad_data_dir() + "/json/null-in-object.json", ERR_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto* const untouched = reinterpret_cast<t_dictionary*>(0x1);
    t_dictionary* d = untouched;
    EXPECT_EQ(dictionary_read(c.file.c_str(), 0, &d), c.code);
    EXPECT_EQ(d, untouched) << "a refused file gives no dictionary";
  }
}

TEST_F(FileInput, JsonReaderReadsOddButWellFormedFiles) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* kind;
    std::string text;
    Atoms dulk;
  } cases[] = {
      {"LF", kArchive, {L(1), L(2), L(1)}},
      {"CR LF", "{\r\n\"scales\":{\r\n\"a\":{\"dulk\":[1,2,1]}\r\n}\r\n}\r\n", {L(1), L(2), L(1)}},
      {"numbers beyond a double",
       "{\"scales\":{\"a\":{\"dulk\":[2,1e400,0,-1e400,0]}}}",
       {L(2), F(inf), L(0), F(-inf), L(0)}},
      {"numbers below a double",
       "{\"scales\":{\"a\":{\"dulk\":[1,1e-400,0]}}}",
       {L(1), F(0.0), L(0)}},
      {"integers beyond 64 bits",
       "{\"scales\":{\"a\":{\"dulk\":[1,18446744073709551617,3]}}}",
       {L(1), F(18446744073709551617.0), L(3)}},
      {"a duplicate name keeps the last",
       "{\"scales\":{\"a\":{\"dulk\":[1]},\"a\":{\"dulk\":[7]}}}",
       {L(7)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    t_dictionary* d = nullptr;
    ASSERT_EQ(dictionary_read(write_file("odd.json", c.text).c_str(), 0, &d), ERR_NONE);
    EXPECT_TRUE(same_atoms(dulk_of(d), c.dulk)) << describe(dulk_of(d));
    object_free(d);
  }
}

TEST_F(FileInput, JsonReaderReadsNestingItCanHold) {
  t_dictionary* d = nullptr;
  ASSERT_EQ(dictionary_read(write_file("nested.json", deep_objects(200)).c_str(), 0, &d), ERR_NONE);
  object_free(d);
}

TEST_F(FileInput, JsonReaderReadsAHugeArchive) {
  // 100,000 named scales of 12 degrees, about 8 MB.
  std::string text = "{\"scales\":{";
  for (int k = 0; k < 100000; ++k) {
    text += (k > 0 ? ",\n\"s" : "\n\"s") + std::to_string(k) + "\":{\"dulk\":[12";
    for (int j = 1; j <= 11; ++j)
      text += "," + std::to_string(100 * j + k % 7) + ".0,0";
    text += ",2,1]}";
  }
  text += "}}";
  t_dictionary* d = nullptr;
  ASSERT_EQ(dictionary_read(write_file("huge.json", text).c_str(), 0, &d), ERR_NONE);
  void* scales = nullptr;
  dictionary_getdictionary(d, gensym("scales"), &scales);
  ASSERT_NE(scales, nullptr);
  EXPECT_EQ(dictionary_getentrycount(static_cast<t_dictionary*>(scales)), 100000);
  void* last = nullptr;
  dictionary_getdictionary(static_cast<t_dictionary*>(scales), gensym("s99999"), &last);
  EXPECT_NE(last, nullptr);
  object_free(d);
}

// ---- .scl files ---------------------------------------------------------------

using wirrow::scl::Problem;

std::string twelve_scl(const std::string& eol) {
  std::string text = "! twelve.scl" + eol + "Twelve" + eol + " 12" + eol;
  for (int k = 1; k <= 11; ++k)
    text += " " + std::to_string(100 * k) + ".0" + eol;
  return text + " 2/1" + eol;
}

TEST_F(FileInput, SclReaderRefusesBadFilesNamingTheLine) {
  const struct {
    const char* kind;
    fs::path file;
    std::vector<Problem> errors;
  } cases[] = {
      {"missing file", scratch() / "no-such.scl", {{0, "can't read file"}}},
      {"a folder, not a file", scratch(), {{0, "can't read file"}}},
      {"unreadable file (found, read fails)", "/proc/self/mem", {{0, "can't read file"}}},
      {"empty file", write_file("empty.scl", ""), {{0, "no description line"}}},
      {"binary file",
       write_file("binary.scl", std::string("\x00\x01\n\xff\xfe\n\x89PNG\n", 11)),
       {{2, "count expected, found \"\xc3\xbf\xc3\xbe\""}}},
      {"not a number",
       write_file("nan.scl", "nan\n2\nnan.\n2/1\n"),
       {{3, "not a pitch: \"nan.\""}}},
      {"infinite", write_file("inf.scl", "inf\n1\ninf.0\n"), {{3, "not a pitch: \"inf.0\""}}},
      {"cents beyond a double",
       write_file("huge-cents.scl", "huge\n1\n1" + std::string(400, '0') + ".0\n"),
       {{3, "cents value out of range: \"1" + std::string(59, '0') + "...\""}}},
      {"ratio term beyond a double",
       write_file("huge-ratio.scl", "huge\n1\n" + std::string(400, '9') + "/1\n"),
       {{3, "ratio term too large: \"" + std::string(60, '9') + "...\""}}},
      {"count beyond 32 bits",
       write_file("count.scl", "big\n4294967296\n2/1\n"),
       {{2, "count too large: \"4294967296\""}}},
      {"count 0",
       write_file("zero.scl", "none\n0\n"),
       {{2, "count 0: a scale needs at least one pitch"}}},
      {"fewer pitches than the count",
       write_file("short.scl", "short\n3\n100.0\n2/1\n"),
       {{4, "file ends after 2 of 3 pitches"}}},
      {"more pitches than the count",
       write_file("long.scl", "long\n1\n2/1\n3/1\n"),
       {{4, "text after the last of 1 pitches: \"3/1\""}}},
      {"negative ratio",
       write_file("negative.scl", "negative\n1\n-3/2\n"),
       {{3, "a ratio must be positive: \"-3/2\""}}},
      {"ratio of 0",
       write_file("zero-ratio.scl", "zero\n1\n0/1\n"),
       {{3, "a ratio needs terms above 0: \"0/1\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const wirrow::scl::Scale scale = wirrow::scl::read_scl_file(c.file);
    EXPECT_EQ(scale.errors, c.errors);
  }
}

TEST_F(FileInput, SclReaderReadsOddButWellFormedFiles) {
  const wirrow::scl::Scale lf = wirrow::scl::parse_scl_text(twelve_scl("\n"));
  ASSERT_TRUE(lf.ok());
  ASSERT_EQ(lf.pitches.size(), 12u);
  // The same scale with CR LF and with lone CR line ends.
  for (const char* eol : {"\r\n", "\r"}) {
    const wirrow::scl::Scale scale = wirrow::scl::parse_scl_text(twelve_scl(eol));
    ASSERT_TRUE(scale.ok());
    ASSERT_EQ(scale.pitches.size(), 12u);
    for (size_t k = 0; k < 12; ++k)
      EXPECT_EQ(scale.pitches[k].cents, lf.pitches[k].cents);
  }
  // ISO-8859-1: converted, the description in UTF-8.
  const wirrow::scl::Scale latin1 = wirrow::scl::parse_scl_text("Gr\xe9try\n1\n2/1\n");
  ASSERT_TRUE(latin1.ok());
  EXPECT_TRUE(latin1.converted);
  EXPECT_EQ(latin1.description, "Gr\xc3\xa9try");
  // A huge scale: 100,000 pitches.
  std::string huge = "huge\n100000\n";
  for (int k = 1; k <= 100000; ++k)
    huge += std::to_string(k) + "/1\n";
  const wirrow::scl::Scale big = wirrow::scl::parse_scl_text(huge);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.pitches.size(), 100000u);
  // A zero period and degrees that fall are the scale's own business.
  EXPECT_TRUE(wirrow::scl::parse_scl_text("odd\n2\n700.0\n0.0\n").ok());
}

TEST_F(FileInput, SclReaderSkipsAByteOrderMark) {
  // A UTF-8 byte-order mark starts the file, not its first line: the comment
  // behind it stays a comment and the description is read without it.
  const wirrow::scl::Scale scale =
      wirrow::scl::parse_scl_text("\xef\xbb\xbf! bom.scl\nWith a mark\n1\n2/1\n");
  ASSERT_TRUE(scale.ok());
  EXPECT_EQ(scale.description, "With a mark");
  const wirrow::scl::Scale plain = wirrow::scl::parse_scl_text("\xef\xbb\xbfMarked\n1\n2/1\n");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.description, "Marked");
  // Only at the start: elsewhere the same bytes are text.
  const wirrow::scl::Scale inner = wirrow::scl::parse_scl_text("A\xef\xbb\xbf\n1\n2/1\n");
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner.description, "A\xef\xbb\xbf");
}

} // namespace
} // namespace robustness
