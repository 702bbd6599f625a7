// Keyboard-map files: the line reader, the parser, and the mapname attribute.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <wirrow/runtime.h>

#include "support/atoms.h"
#include "support/expect.h"
#include "support/install.h"
#include "support/owner.h"

#include "../shared_data.h"

using namespace test_support;

namespace {

const std::string kMaps = std::string(WIRROW_TEST_DATA) + "/sources/maps";
const std::string kBadMaps = std::string(WIRROW_TEST_DATA) + "/bad/sources";

// A text in a host handle, as the setter hands it to the parser.
struct Text {
  explicit Text(const std::string& s) : handle(sysmem_newhandle(static_cast<t_count>(s.size()))) {
    if (!s.empty()) {
      std::memcpy(*handle, s.data(), s.size());
    }
  }
  ~Text() { sysmem_freehandle(handle); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  long length() const { return static_cast<long>(sysmem_handlesize(handle)); }
  t_handle handle;
};

class MapFiles : public ::testing::Test {
protected:
  void SetUp() override {
    wirrow::search_path_clear();
    wirrow::search_path_add(kMaps);
    wirrow::search_path_add(kBadMaps);
    owner.emplace();
    ASSERT_NE(owner->object(), nullptr);
    x = owner->x();
    ASSERT_NE(x, nullptr);
  }
  void TearDown() override { wirrow::search_path_clear(); }

  void set_mapname(const char* name) { set_attr(owner->object(), "mapname", {S(name)}); }

  std::optional<Owner> owner;
  t_scala* x = nullptr;
};

TEST(MapnameAndScalename, RegisteredLastInTheAttributeTableWithLabelAndStyle) {
  struct Row {
    const char* name;
    const char* type;
    const char* label;
    const char* style; // null: none
  };
  const std::vector<Row> rows = {{"scalename", "symbol", "Scale Name", nullptr},
                                 {"mapname", "symbol", "Keyboard Map File", "filename"}};
  t_class* c = owner_class();
  ASSERT_EQ(class_attr_count(c), 7);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    void* attr = class_attr_at(c, static_cast<t_count>(5 + i));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr_name(attr), gensym(rows[i].name));
    EXPECT_EQ(attr_type(attr), gensym(rows[i].type));
    EXPECT_EQ(class_attr_getproperty(c, gensym(rows[i].name), gensym("label")),
              gensym(rows[i].label));
    EXPECT_EQ(class_attr_getproperty(c, gensym(rows[i].name), gensym("style")),
              rows[i].style ? gensym(rows[i].style) : nullptr);
  }
}

// ---- the line reader --------------------------------------------------------

struct ReadStep {
  std::string line;
  char is_float;
  char is_numeric;
  char truncated;
  long result;
  long position_after;
};

void expect_steps(const std::string& text, long size, const std::vector<ReadStep>& steps) {
  Text t(text);
  long position = 0;
  // Exactly `size` bytes, so that a write past the buffer is caught by the
  // address sanitizer.
  std::vector<char> line(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    char is_float = 7, is_numeric = 7, truncated = 7;
    const long result = scala_readline(nullptr, t.handle, t.length(), &position, line.data(), size,
                                       &is_float, &is_numeric, &truncated);
    EXPECT_EQ(std::string(line.data()), steps[i].line);
    EXPECT_EQ(is_float, steps[i].is_float);
    EXPECT_EQ(is_numeric, steps[i].is_numeric);
    EXPECT_EQ(truncated, steps[i].truncated);
    EXPECT_EQ(result, steps[i].result);
    EXPECT_EQ(position, steps[i].position_after);
  }
}

TEST(ReadLine, ThreeLinesWithoutFinalBreakThenEmptyLinesAtTheEnd) {
  // 1, an empty line, x: the numeric flag tells digits from the rest, and
  // once the text is used up every call gives an empty line and 1.
  expect_steps("1\n\nx", 16,
               {{"1", 0, 1, 0, 0, 2},
                {"", 0, 0, 0, 0, 3},
                {"x", 0, 0, 0, 1, 4},
                {"", 0, 0, 0, 1, 4},
                {"", 0, 0, 0, 1, 4}});
}

TEST(ReadLine, FlagsAndLineBreaks) {
  // A CR ends a line as an LF does, so a CR LF pair holds an empty line.
  expect_steps(" 12.5 \r\n\t7\r. .\nab1\n2 x", 32,
               {{" 12.5 ", 1, 1, 0, 0, 7},
                {"", 0, 0, 0, 0, 8},
                {"\t7", 0, 1, 0, 0, 11},
                {". .", 1, 1, 0, 0, 15},
                {"ab1", 0, 0, 0, 0, 19},
                {"2 x", 0, 0, 0, 1, 22}});
}

TEST(ReadLine, LongerLineIsCutAtTheBufferAndTheRestSkipped) {
  // Size 4 keeps three bytes; the rest of the line up to its break is
  // skipped and the flags describe what was kept.
  expect_steps("123.5x\n6\nabcd", 4,
               {{"123", 0, 1, 1, 0, 7}, {"6", 0, 1, 0, 0, 9}, {"abc", 0, 0, 1, 1, 13}});
  // A line of exactly size − 1 bytes is whole.
  expect_steps("1.5\n", 4, {{"1.5", 1, 1, 0, 0, 4}, {"", 0, 0, 0, 1, 4}});
  // With room for the terminator alone nothing is kept, and an empty kept
  // part is not numeric.
  expect_steps("42\n", 1, {{"", 0, 0, 1, 0, 3}});
}

TEST(ReadLine, TruncatedFlagIsOptional) {
  Text t("12345");
  long position = 0;
  char line[3];
  char is_float = 0, is_numeric = 0;
  EXPECT_EQ(scala_readline(nullptr, t.handle, t.length(), &position, line, sizeof line, &is_float,
                           &is_numeric, nullptr),
            1);
  EXPECT_STREQ(line, "12");
  EXPECT_EQ(position, 5);
}

// ---- the parser over texts ----------------------------------------------------

struct ParseCase {
  const char* label;
  std::string text;
  long result;
  std::vector<t_atom> atoms;
  std::string message; // empty: none expected
};

TEST(ParseMapFile, Texts) {
  const std::string prefix = "t.kbm: unrecognized line in map file: ";
  const std::vector<ParseCase> cases = {
      {"empty text", "", 0, {}, ""},
      {"comments only", "! a\n!\n", 0, {}, ""},
      {"integer without a point", "440\n", 0, {L(440)}, ""},
      {"float with a point", "440.0", 0, {F(440.0)}, ""},
      {"blanks around an integer", "  60  \n", 0, {L(60)}, ""},
      {"first number of two, float because of the point", "12 34.5\n", 0, {F(12.0)}, ""},
      {"first number of two, integer", "1 2\n", 0, {L(1)}, ""},
      {"points at either end", "5.\n.5\n", 0, {F(5.0), F(0.5)}, ""},
      {"x and X", "x\nX", 0, {L(-1), L(-1)}, ""},
      {"largest 32-bit integer", "2147483647\n", 0, {L(2147483647)}, ""},
      {"lone CR ends lines", "1\r2\r", 0, {L(1), L(2)}, ""},
      {"comment between values", "1\n! two follows\n2", 0, {L(1), L(2)}, ""},
      {"comment that fills more than the buffer",
       "!" + std::string(40000, 'c') + "\n5\n",
       0,
       {L(5)},
       ""},
      {"CR LF unchanged: the empty line between", "1\r\n2\r\n", -1, {L(1)}, prefix},
      // Decided for every loader alike: empty lines after the last value
      // and a remark after a value are taken; an empty line among the
      // values is not.
      {"blank line at the end", "1\n\n", 0, {L(1)}, ""},
      {"white space only", "\t \v\f\n", 0, {}, ""},
      {"empty lines, then a comment, at the end", "1\n\n \n! end\n", 0, {L(1)}, ""},
      {"empty line among the values", "1\n\n2\n", -1, {L(1)}, prefix},
      {"blank line among the values", "1\n \t\n! c\n2\n", -1, {L(1)}, prefix + " \t"},
      {"remarks after values",
       "60 ! middle C\n440.0\t! A\nx ! silent\n7!seven\n",
       0,
       {L(60), F(440.0), L(-1), L(7)},
       ""},
      {"a remark is not a value", "  ! indented\n", -1, {}, prefix + "  ! indented"},
      {"a word before the remark", "sixty ! c\n", -1, {}, prefix + "sixty ! c"},
      {"signed", "-1\n", -1, {}, prefix + "-1"},
      {"exponent", "4.4e2\n", -1, {}, prefix + "4.4e2"},
      {"x before a NUL byte is not x", std::string("x\0", 2), -1, {}, prefix + "x"},
      {"integer past 32 bits", "1\n4294967296\n", -1, {L(1)}, prefix + "4294967296"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    Owner o;
    Array out(atomarray_new(0, nullptr));
    Text t(c.text);
    wirrow::ConsoleCapture console;
    EXPECT_EQ(scala_parsemapfile(o.x(), "t.kbm", t.handle, t.length(), out.get()), c.result);
    EXPECT_TRUE(atoms_are(out.get(), c.atoms));
    if (c.message.empty()) {
      EXPECT_TRUE(console.lines().empty());
    } else {
      EXPECT_EQ(console.lines(), std::vector<std::string>{Owner::error(c.message)});
    }
  }
}

TEST(ParseMapFile, LineAtTheBufferLimit) {
  // Decided: a line longer than the line buffer is refused as unrecognized,
  // quoting the part that fits; one that fits is read.
  const long fits = SCALA_LINE_BUFFER - 1;
  const std::string prefix = "t.kbm: unrecognized line in map file: ";
  {
    Owner o;
    Array out(atomarray_new(0, nullptr));
    Text t(std::string(static_cast<std::size_t>(fits - 1), ' ') + "7\n8");
    wirrow::ConsoleCapture console;
    EXPECT_EQ(scala_parsemapfile(o.x(), "t.kbm", t.handle, t.length(), out.get()), 0);
    EXPECT_TRUE(atoms_are(out.get(), {L(7), L(8)}));
    EXPECT_TRUE(console.lines().empty());
  }
  {
    Owner o;
    Array out(atomarray_new(0, nullptr));
    Text t(std::string(static_cast<std::size_t>(fits), ' ') + "7\n8");
    wirrow::ConsoleCapture console;
    EXPECT_EQ(scala_parsemapfile(o.x(), "t.kbm", t.handle, t.length(), out.get()), -1);
    EXPECT_TRUE(atoms_are(out.get(), {}));
    EXPECT_EQ(console.lines(), std::vector<std::string>{Owner::error(
                                   prefix + std::string(static_cast<std::size_t>(fits), ' '))});
  }
}

// ---- the mapname attribute over files -----------------------------------------

std::vector<t_atom> twelve_list() {
  std::vector<t_atom> l{L(12), L(0), L(127), L(60), L(69), F(440.0), L(12)};
  for (long k = 0; k < 12; ++k) {
    l.push_back(L(k));
  }
  return l;
}

struct GoodFile {
  const char* file;
  std::vector<t_atom> installed; // the stored map list afterwards
  int32_t map_size, mid, ref, octave_degree, map_entries;
  double base;
  std::vector<std::string> warned = {}; // the warnings posted, before any notice
};

// What a map installed on the default scale is told, when its middle and
// reference notes leave the tuning where it was.
std::string waits(const char* file) {
  return Owner::error(
      std::string(file) +
      ": "
      "the map waits for a scale: with no scale set (scalename, scale or scl) and the middle "
      "and reference notes at 60 and 69 the sound stays twelve-tone equal temperament from "
      "the reference frequency, the map's keys unused; they apply once a scale is set");
}

TEST_F(MapFiles, GoodFilesInstallAndAnnounceMapMidRefBase) {
  const std::vector<GoodFile> files = {
      {"twelve.kbm", twelve_list(), 12, 60, 69, 12, 12, 440.0},
      {"twelve-nofinal.kbm", twelve_list(), 12, 60, 69, 12, 12, 440.0},
      // The host's reader turns CR LF into LF, so the pairs never reach
      // the parser.
      {"twelve-crlf.kbm", twelve_list(), 12, 60, 69, 12, 12, 440.0},
      {"spacing.kbm",
       {L(12), L(0), L(127), L(60), L(69), L(440), F(12.0), L(0), L(-1), L(1), L(-1), L(2)},
       12,
       60,
       69,
       12,
       5,
       440.0,
       {"spacing.kbm:6: warning: the reference note 69 falls on key 9 of the mapping, which is "
        "unmapped: no key sounds at the reference frequency, and the scale keeps the pitch level "
        "it had before",
        "spacing.kbm:9: warning: text after the value is ignored: \"34.5\"",
        "spacing.kbm:15: warning: 5 mapping entries for a map size of 12: keys 5 to 11 of each "
        "repetition are unmapped"}},
      {"linear.kbm", {L(0), L(0), L(0), L(62), L(62), F(293.5), L(7)}, 0, 62, 62, 7, 0, 293.5},
      {"final-blank.kbm", {L(0), L(0), L(0), L(62), L(62), F(293.5), L(7)}, 0, 62, 62, 7, 0, 293.5},
      {"trailing-comment.kbm", twelve_list(), 12, 60, 69, 12, 12, 440.0},
  };
  for (const GoodFile& f : files) {
    SCOPED_TRACE(f.file);
    set_attr(owner->object(), "mapname", {}); // back to the default map
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    set_mapname(f.file);
    std::vector<std::string> told;
    for (const std::string& w : f.warned)
      told.push_back(Owner::error(w));
    if (f.mid == 60 && f.ref == 69)
      told.push_back(waits(f.file));
    EXPECT_EQ(console.lines(), told);
    EXPECT_EQ(touches.names(), (std::vector<std::string>{"map", "mid", "ref", "base"}));
    EXPECT_TRUE(atoms_are(x->map_atoms, f.installed));
    EXPECT_EQ(x->map_size, f.map_size);
    EXPECT_EQ(x->mid, f.mid);
    EXPECT_EQ(x->ref, f.ref);
    EXPECT_EQ(x->base, f.base); // stored as read, exactly
    EXPECT_EQ(x->octave_degree, f.octave_degree);
    EXPECT_EQ(x->map_entries, f.map_entries);
    EXPECT_EQ(x->map_name, gensym(f.file));
    const std::vector<t_atom> name = get_attr(owner->object(), "mapname");
    ASSERT_EQ(name.size(), 1u);
    EXPECT_TRUE(same_atom(name[0], S(f.file)));
  }
}

TEST_F(MapFiles, FilesWhoseListIsRefusedStillSetTheNameAndAnnounce) {
  // An empty list, or one too short for a map, is refused by the
  // installation, told by its line as every loader tells it; the name is
  // taken all the same.
  const std::string needs = "a keyboard map needs 7 (map size, first note, last note, middle "
                            "note, reference note, reference frequency, formal octave degree)";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty.kbm", "empty.kbm: error: the file ends after 0 values: " + needs},
      {"comments.kbm", "comments.kbm:3: error: the file ends after 0 values: " + needs},
      {"short.kbm", "short.kbm:4: error: the file ends after 3 values: " + needs},
  };
  for (const auto& [file, told] : files) {
    SCOPED_TRACE(file);
    set_mapname("twelve.kbm");
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    set_mapname(file);
    EXPECT_EQ(console.lines(), std::vector<std::string>{Owner::error(told)});
    EXPECT_EQ(touches.names(), (std::vector<std::string>{"map", "mid", "ref", "base"}));
    EXPECT_TRUE(atoms_are(x->map_atoms, twelve_list()));
    EXPECT_EQ(x->map_size, 12);
    EXPECT_EQ(x->map_name, gensym(file));
  }
}

TEST_F(MapFiles, BadFilesPostTheirLineAndChangeNothing) {
  // Each problem by its line, in the words every loader of map files uses;
  // "(refused by: mapname)" where the library's reader takes the file.
  // Then nothing changes.
  const std::string unmapped_ref =
      ":6: warning: the reference note 69 falls on key 9 of the mapping, which is unmapped: no "
      "key sounds at the reference frequency, and the scale keeps the pitch level it had before";
  const std::string reader = " (refused by: --kbm, kbm, Tuning::load_kbm)";
  struct BadFile {
    const char* file;
    std::vector<std::string> told; // after "FILE"
  };
  const std::vector<BadFile> files = {
      {"blank-line.kbm",
       {":5: error: an empty line among the values (a key that plays nothing is \"x\")"}},
      {"negative.kbm",
       {":10: error: mapping entry 1 must be a whole number without a sign, not \"-1\""}},
      {"plus-sign.kbm",
       {":5: error: middle note must be a whole number without a sign, not \"+60\""}},
      {"exponent.kbm",
       {":7: warning: the file ends before the formal octave degree" + reader,
        ":7: error: reference frequency in exponent form (refused by: mapname)"}},
      {"indented-comment.kbm",
       {":5: error: white space before the \"!\" of a comment (refused by: mapname)",
        ":6: warning: the file ends after 4 values: a keyboard map needs 7 (map size, first "
        "note, last note, middle note, reference note, reference frequency, formal octave "
        "degree)" +
            reader}},
      {"x-trailing-blank.kbm",
       {unmapped_ref, ":10: error: white space around \"x\" (refused by: mapname)",
        ":10: warning: 2 mapping entries for a map size of 12: keys 2 to 11 of each repetition "
        "are unmapped"}},
      {"x-leading-blank.kbm",
       {unmapped_ref, ":10: error: white space around \"x\" (refused by: mapname)",
        ":10: warning: 2 mapping entries for a map size of 12: keys 2 to 11 of each repetition "
        "are unmapped"}},
      {"word.kbm", {":2: error: map size must be a whole number, not \"twelve\""}},
      // Decided: numeric by its characters but without a number in it, or
      // a number beyond its type, is refused.
      {"blanks-only.kbm",
       {":5: error: an empty line among the values (a key that plays nothing is \"x\")"}},
      {"points-only.kbm", {":5: error: middle note must be a whole number, not \".\""}},
      {"int-overflow.kbm", {":5: error: middle note too large: \"2147483648\""}},
      {"float-overflow.kbm",
       {":5: error: middle note must be a whole number, not \"1" + std::string(59, '0') + "...\""}},
  };
  set_mapname("twelve.kbm");
  for (const BadFile& f : files) {
    SCOPED_TRACE(f.file);
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    set_mapname(f.file);
    std::vector<std::string> told;
    for (const std::string& line : f.told)
      told.push_back(Owner::error(f.file + line));
    EXPECT_EQ(console.lines(), told);
    EXPECT_TRUE(touches.names().empty());
    EXPECT_TRUE(atoms_are(x->map_atoms, twelve_list()));
    EXPECT_EQ(x->map_name, gensym("twelve.kbm"));
  }
}

TEST_F(MapFiles, MissingFileIsReportedAndChangesNothing) {
  set_mapname("twelve.kbm");
  const std::string long_name(3000, 'n');
  struct Missing {
    std::string given;
    std::string reported;
  };
  const std::vector<Missing> cases = {
      {"no-such-map.kbm", "no-such-map.kbm"},
      // The empty name is not a reset: it is looked for like any other.
      {"", ""},
      // Cut to the name buffer, searched and reported so.
      {long_name, std::string(static_cast<std::size_t>(SCALA_NAME_BUFFER - 1), 'n')},
  };
  for (const Missing& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 20));
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    set_mapname(c.given.c_str());
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{Owner::error(c.reported + ": can't find file")});
    EXPECT_TRUE(touches.names().empty());
    EXPECT_TRUE(atoms_are(x->map_atoms, twelve_list()));
    EXPECT_EQ(x->map_name, gensym("twelve.kbm"));
  }
}

TEST_F(MapFiles, FileFoundButNotReadableIsReportedAndChangesNothing) {
  // Decided: a file that is found but cannot be read posts "can't read
  // file" and nothing is parsed. A name on the search path that leads to a
  // file whose reading fails: the memory file of the process, which fails
  // at its first byte.
  namespace fs = std::filesystem;
  if (!fs::exists("/proc/self/mem")) {
    GTEST_SKIP() << "no /proc/self/mem here";
  }
  const fs::path folder =
      fs::temp_directory_path() / ("wirrow-sources-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::create_symlink("/proc/self/mem", folder / "unreadable.kbm");
  wirrow::search_path_add(folder.string());
  set_mapname("twelve.kbm");
  wirrow::ConsoleCapture console;
  wirrow::TouchLog touches;
  set_mapname("unreadable.kbm");
  fs::remove_all(folder);
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{Owner::error("unreadable.kbm: can't read file")});
  EXPECT_TRUE(touches.names().empty());
  EXPECT_TRUE(atoms_are(x->map_atoms, twelve_list()));
  EXPECT_EQ(x->map_name, gensym("twelve.kbm"));
}

TEST_F(MapFiles, ResetWithNoAtomsOrTheNoneSymbol) {
  const std::vector<std::vector<t_atom>> resets = {{}, {S("none")}, {S("none"), S("twelve.kbm")}};
  for (const auto& atoms : resets) {
    SCOPED_TRACE(atoms.size());
    set_mapname("twelve.kbm");
    ASSERT_EQ(x->map_size, 12);
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    set_attr(owner->object(), "mapname", atoms);
    EXPECT_TRUE(atoms_are(x->map_atoms, default_map_list()));
    EXPECT_EQ(x->map_size, 0);
    EXPECT_EQ(x->octave_degree, 12);
    EXPECT_EQ(x->map_entries, 0);
    EXPECT_EQ(x->map_name, common_symbols_gettable()->s_empty);
    EXPECT_TRUE(touches.names().empty());
    EXPECT_TRUE(console.lines().empty());
    const std::vector<t_atom> name = get_attr(owner->object(), "mapname");
    ASSERT_EQ(name.size(), 1u);
    EXPECT_TRUE(same_atom(name[0], S("")));
  }
}

TEST_F(MapFiles, NumberIsIgnoredSilently) {
  set_mapname("twelve.kbm");
  for (const t_atom& a : {L(3), F(2.5)}) {
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    set_attr(owner->object(), "mapname", {a, S("linear.kbm")});
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(touches.names().empty());
    EXPECT_TRUE(atoms_are(x->map_atoms, twelve_list()));
    EXPECT_EQ(x->map_name, gensym("twelve.kbm"));
  }
}

TEST_F(MapFiles, MapSetterCalledBackDuringTheMapAnnouncementAnnouncesNothing) {
  // While the map attribute is announced the tuning object marks it, so a
  // host that writes the map back meanwhile causes no further notifications.
  struct Context {
    Owner* owner;
    int map_touches = 0;
    uint8_t touching = 0;
  } ctx{&*owner, 0, 0};
  const long handle = object_attr_observe(
      [](void*, t_symbol* name, void* p) {
        auto* c = static_cast<Context*>(p);
        if (name == gensym("map")) {
          ++c->map_touches;
          c->touching = c->owner->x()->touching_map;
          set_attr(c->owner->object(), "map", get_attr(c->owner->object(), "map"));
        }
      },
      &ctx);
  wirrow::TouchLog touches;
  set_mapname("twelve.kbm");
  object_attr_unobserve(handle);
  EXPECT_EQ(ctx.map_touches, 1);
  EXPECT_EQ(ctx.touching, 1);
  EXPECT_EQ(x->touching_map, 0);
  EXPECT_EQ(touches.names(), (std::vector<std::string>{"map", "mid", "ref", "base"}));
  EXPECT_TRUE(atoms_are(x->map_atoms, twelve_list()));
}

TEST_F(MapFiles, PeerFilesThatFollowTheFormatInstall) {
  REQUIRE_SHARED_DATA();
  // Maps written by other software, without blank lines; one of them with
  // CR LF line ends.
  wirrow::search_path_add(std::string(WIRROW_SHARED_DATA) + "/kbm/peer-tests");
  {
    wirrow::ConsoleCapture console;
    set_mapname("31edo_meantone.kbm");
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(atoms_are(x->map_atoms,
                          {L(12), L(0), L(127), L(69), L(69), F(440.0), L(31), L(0), L(3), L(5),
                           L(8), L(10), L(13), L(16), L(18), L(21), L(23), L(26), L(29)}));
    EXPECT_EQ(x->octave_degree, 31);
    EXPECT_EQ(x->map_name, gensym("31edo_meantone.kbm"));
  }
  {
    wirrow::ConsoleCapture console;
    set_mapname("mapping-whitekeys-c261.kbm");
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(atoms_are(x->map_atoms,
                          {L(12), L(0), L(127), L(60), L(60), F(261.625565280), L(12), L(0), L(-1),
                           L(1), L(-1), L(2), L(3), L(-1), L(4), L(-1), L(5), L(-1), L(6)}));
    EXPECT_EQ(x->map_entries, 12);
    EXPECT_EQ(x->base, 261.625565280);
    // The getter reports the unmapped keys as x again.
    const std::vector<t_atom> map = get_attr(owner->object(), "map");
    ASSERT_EQ(map.size(), 19u);
    EXPECT_TRUE(same_atom(map[8], S("x")));
  }
}

} // namespace
