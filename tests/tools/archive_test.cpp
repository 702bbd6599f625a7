// The shipped archive read back through the host's dictionary reader: all
// 5,354 scales of the public archive, each entry the same atoms that its
// .scl file gives; and the archive writer's text read back as written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wirrow/ext.h>

#include "archive.h"
#include <scala/scl.h>

#include "../shared_data.h"
#include "support/atoms.h"
#include "support/expect.h"

namespace fs = std::filesystem;
using namespace wirrow;

namespace {

const fs::path shared_data = WIRROW_SHARED_DATA;
const fs::path committed_archive = WIRROW_ARCHIVE;

struct DictionaryFree {
  void operator()(t_dictionary* d) const { object_free(d); }
};
using unique_dictionary = std::unique_ptr<t_dictionary, DictionaryFree>;

unique_dictionary read_dictionary(const fs::path& file) {
  t_dictionary* d = nullptr;
  const t_err e = dictionary_read(file.c_str(), 0, &d);
  EXPECT_EQ(e, ERR_NONE) << file;
  return unique_dictionary(d);
}

const t_dictionary* sub(const t_dictionary* d, const std::string& key) {
  void* value = nullptr;
  if (dictionary_getdictionary(d, gensym(key.c_str()), &value) != ERR_NONE)
    return nullptr;
  return static_cast<const t_dictionary*>(value);
}

// The atoms of an entry's "dulk" list.
std::vector<t_atom> dulk(const t_dictionary* entry) {
  void* value = nullptr;
  if (dictionary_getatomarray(entry, gensym("dulk"), &value) != ERR_NONE)
    return {};
  return test_support::contents(static_cast<t_atomarray*>(value));
}

std::string description(const t_dictionary* entry) {
  t_symbol* s = nullptr;
  if (dictionary_getsym(entry, gensym("description"), &s) != ERR_NONE || s == nullptr)
    return "<none>";
  return s->s_name;
}

} // namespace

// Every scale of the public archive is in the committed file under its
// file name, with the description and the atoms its .scl file gives: a
// rebuild of any of them gives identical entries.
TEST(ShippedArchive, HoldsEveryScaleOfThePublicArchive) {
  REQUIRE_SHARED_DATA();
  unique_dictionary archive = read_dictionary(committed_archive);
  ASSERT_TRUE(archive);
  const t_dictionary* scales = sub(archive.get(), "scales");
  ASSERT_NE(scales, nullptr);
  EXPECT_EQ(dictionary_getentrycount(scales), 5354);

  long files = 0;
  for (const auto& file : fs::directory_iterator(shared_data / "scl" / "archive")) {
    if (file.path().extension() != ".scl")
      continue;
    ++files;
    const std::string name = scales::scale_name(file.path());
    SCOPED_TRACE(name);
    const scl::Scale scale = scl::read_scl_file(file.path());
    ASSERT_TRUE(scale.ok());
    const t_dictionary* entry = sub(scales, name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(description(entry), scale.description);
    EXPECT_TRUE(test_support::same_atoms(dulk(entry), scales::scale_list(scale)));
  }
  EXPECT_EQ(files, 5354);
}

// The kinds that the scale list relies on survive the trip through JSON:
// the count and ratio terms are integers, cents are floats even when whole,
// the cents marker 0 is an integer, terms beyond 64 bits are floats.
TEST(ShippedArchive, KindsOfNumbers) {
  unique_dictionary archive = read_dictionary(committed_archive);
  ASSERT_TRUE(archive);
  const t_dictionary* scales = sub(archive.get(), "scales");
  ASSERT_NE(scales, nullptr);

  // 05-24: "5 out of 24-tET, symmetrical": 100.0 0 550.0 0 650.0 0 1100.0 0 2 1.
  const std::vector<t_atom> et = dulk(sub(scales, "05-24"));
  ASSERT_EQ(et.size(), 11u);
  EXPECT_EQ(et[0].a_type, A_LONG);
  EXPECT_EQ(et[0].a_w.w_long, 5);
  EXPECT_EQ(et[1].a_type, A_FLOAT);
  EXPECT_EQ(et[1].a_w.w_float, 100.0);
  EXPECT_EQ(et[2].a_type, A_LONG);
  EXPECT_EQ(et[2].a_w.w_long, 0);
  EXPECT_EQ(et[9].a_type, A_LONG);
  EXPECT_EQ(et[10].a_type, A_LONG);

  // atomschis: its first degree is 156348578434374084375/147573952589676412928.
  const std::vector<t_atom> atom = dulk(sub(scales, "atomschis"));
  ASSERT_EQ(atom.size(), 25u);
  EXPECT_EQ(atom[1].a_type, A_FLOAT);
  EXPECT_EQ(atom[1].a_w.w_float, 156348578434374084375.0);
  EXPECT_EQ(atom[2].a_type, A_FLOAT);
  EXPECT_EQ(atom[2].a_w.w_float, 147573952589676412928.0);
  EXPECT_EQ(atom[3].a_type, A_LONG);
  EXPECT_EQ(atom[3].a_w.w_long, 134217728);
}

// Names and descriptions with the characters JSON must escape come back as
// they were written.
TEST(ArchiveWriter, StringsRoundTrip) {
  const std::vector<std::string> texts = {
      "plain",
      "with space (and) + #",
      "quote \" and backslash \\",
      "slash / and tab \t and newline \n and return \r",
      "control \x01 \x1f and delete \x7f",
      "UTF-8: Gr\xc3\xa9try \xe2\x80\x99 \xf0\x9f\x8e\xb5",
      "",
  };
  std::vector<scales::Entry> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    t_atom count{};
    t_atom value{};
    t_atom zero{};
    atom_setlong(&count, 1);
    atom_setfloat(&value, 1200.0);
    atom_setlong(&zero, 0);
    entries.push_back(
        {"name " + std::to_string(i) + " " + texts[i], texts[i], {count, value, zero}});
  }
  const fs::path file = fs::path(testing::TempDir()) /
                        ("tools_archive_strings_" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(file, std::ios::binary);
    scales::write_archive(out, entries);
  }
  unique_dictionary archive = read_dictionary(file);
  ASSERT_TRUE(archive);
  const t_dictionary* scales = sub(archive.get(), "scales");
  ASSERT_NE(scales, nullptr);
  ASSERT_EQ(dictionary_getentrycount(scales), static_cast<t_count>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(dictionary_getkey(scales, static_cast<t_count>(i))->s_name),
              entries[i].name);
    const t_dictionary* entry = sub(scales, entries[i].name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(description(entry), entries[i].description);
    EXPECT_TRUE(test_support::same_atoms(dulk(entry), entries[i].list));
  }
  fs::remove(file);
}

TEST(ArchiveWriter, OneScaleALine) {
  t_atom a[3]{};
  atom_setlong(&a[0], 1);
  atom_setlong(&a[1], 3);
  atom_setlong(&a[2], 2);
  const std::vector<scales::Entry> entries = {{"b", "B", {a[0], a[1], a[2]}},
                                              {"a", "A \"q\"", {a[0], a[1], a[2]}}};
  std::ostringstream out;
  scales::write_archive(out, entries);
  EXPECT_EQ(out.str(), "{\"scales\":{\n"
                       "\"b\":{\"description\":\"B\",\"dulk\":[1,3,2]},\n"
                       "\"a\":{\"description\":\"A \\\"q\\\"\",\"dulk\":[1,3,2]}\n"
                       "}}\n");
  std::ostringstream empty;
  scales::write_archive(empty, {});
  EXPECT_EQ(empty.str(), "{\"scales\":{\n}}\n");
}

TEST(ArchiveWriter, AtomsText) {
  t_atom a[5]{};
  atom_setlong(&a[0], 2);
  atom_setfloat(&a[1], 700.0);
  atom_setlong(&a[2], 0);
  atom_setfloat(&a[3], 1.5634857843437407e+20);
  atom_setsym(&a[4], gensym("x"));
  EXPECT_EQ(scales::atoms_text(a), "2 700.0 0 1.5634857843437407e+20 x");
  EXPECT_EQ(scales::atoms_text({}), "");
}
