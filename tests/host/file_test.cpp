// Files: search-path lookup, folders by name, reading text with line-break
// conversion. Fixture files are written into a fresh temporary folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "wirrow/ext.h"
#include "wirrow/runtime.h"

namespace fs = std::filesystem;

namespace {

class Files : public testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wirrow-files-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    wirrow::search_path_clear();
  }
  void TearDown() override {
    wirrow::search_path_clear();
    fs::remove_all(root_);
  }
  fs::path write(const std::string& relative, const std::string& content = "x") {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // Looks a name up; returns the folder and the rewritten name, or "" when
  // not found.
  std::string locate(const std::string& name, std::string* found_name = nullptr) {
    char buffer[MAX_PATH_CHARS];
    strncpy_zero(buffer, name.c_str(), MAX_PATH_CHARS);
    short path = 0;
    t_fourcc type = 99;
    if (locatefile_extended(buffer, &path, &type, nullptr, 0) != 0)
      return "";
    if (found_name != nullptr)
      *found_name = buffer;
    const char* folder = path_folder(path);
    return folder == nullptr ? "?" : fs::path(folder).lexically_relative(root_).string();
  }
  std::string read_text(const fs::path& file, long flags, t_count maxlen = 0) {
    t_filehandle fh = nullptr;
    EXPECT_EQ(path_opensysfile(file.c_str(), 0, &fh, PATH_READ_PERM), 0);
    t_handle h = sysmem_newhandle(0);
    EXPECT_EQ(sysfile_readtextfile(fh, h, maxlen, flags), ERR_NONE);
    std::string text(*h, static_cast<size_t>(sysmem_handlesize(h)));
    sysmem_freehandle(h);
    EXPECT_EQ(sysfile_close(fh), ERR_NONE);
    return text;
  }
  fs::path root_;
};

TEST_F(Files, PlainNameIsSearchedInFoldersAndSubfoldersInOrder) {
  write("one/sub2/deep.kbm");
  write("one/sub1/inner/deep.kbm"); // sub1 comes before sub2, and is searched whole first
  write("one/top.kbm");
  write("one/a/top.kbm"); // the folder's own file wins over a subfolder's
  write("one/dup.kbm");
  write("two/dup.kbm"); // the earlier search-path folder wins
  write("two/only.kbm");
  write("outside/hidden.kbm");
  wirrow::search_path_add((root_ / "one").string());
  wirrow::search_path_add((root_ / "two").string());

  struct Case {
    const char* name;
    const char* folder;
  } const table[] = {
      {"deep.kbm", "one/sub1/inner"},
      {"top.kbm", "one"},
      {"dup.kbm", "one"},
      {"only.kbm", "two"},
      {"hidden.kbm", ""},
      {"DUP.kbm", ""},
      {"sub1", ""}, // a folder is not a file
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    std::string found_name;
    EXPECT_EQ(locate(c.name, &found_name), c.folder);
    if (*c.folder != '\0') {
      EXPECT_EQ(found_name, c.name);
    }
  }
}

TEST_F(Files, PathsWithFoldersAreTakenAsTheyStand) {
  const fs::path file = write("elsewhere/map.kbm");
  write("search/map.kbm");
  wirrow::search_path_add((root_ / "search").string());
  std::string found_name;
  EXPECT_EQ(locate(file.string(), &found_name), "elsewhere");
  EXPECT_EQ(found_name, "map.kbm");
  EXPECT_EQ(locate((root_ / "search/absent.kbm").string()), "");

  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(locate("elsewhere/map.kbm", &found_name), "elsewhere");
  EXPECT_EQ(found_name, "map.kbm");
  EXPECT_EQ(locate("./map.kbm"), ""); // relative to the working folder, not the search path
  fs::current_path(previous);
}

TEST_F(Files, TypeFilterAndTypeCode) {
  write("f/map.kbm");
  wirrow::search_path_add((root_ / "f").string());
  char name[MAX_PATH_CHARS] = "map.kbm";
  short path = 0;
  t_fourcc type = 0;
  const t_fourcc kbm = 'K' << 24 | 'B' << 16 | 'M' << 8 | ' ';
  const t_fourcc text = 'T' << 24 | 'E' << 16 | 'X' << 8 | 'T';
  EXPECT_EQ(locatefile_extended(name, &path, &type, &kbm, 1), 0);
  EXPECT_EQ(type, kbm);
  EXPECT_NE(locatefile_extended(name, &path, &type, &text, 1), 0);
}

TEST_F(Files, FolderByNameOnTheSearchPath) {
  fs::create_directories(root_ / "lib/x/scales");
  fs::create_directories(root_ / "lib/a/other");
  fs::create_directories(root_ / "scales");
  write("plain/scales"); // a file, not a folder
  wirrow::search_path_add((root_ / "plain").string());
  wirrow::search_path_add((root_ / "lib").string());
  short path = 0;
  ASSERT_EQ(path_sysnameinpath("scales", &path), 0);
  EXPECT_EQ(fs::path(path_folder(path)), root_ / "lib/x/scales");

  // A search-path folder that is itself called so.
  wirrow::search_path_clear();
  wirrow::search_path_add((root_ / "scales").string() + "/");
  ASSERT_EQ(path_sysnameinpath("scales", &path), 0);
  EXPECT_EQ(fs::path(path_folder(path)), root_ / "scales");
  EXPECT_NE(path_sysnameinpath("nothere", &path), 0);
}

TEST_F(Files, PathIdsAreStableAndUnknownIdsHaveNoFolder) {
  write("f/a.kbm");
  write("f/b.kbm");
  wirrow::search_path_add((root_ / "f").string());
  char a[MAX_PATH_CHARS] = "a.kbm";
  char b[MAX_PATH_CHARS] = "b.kbm";
  short pa = 0;
  short pb = 0;
  ASSERT_EQ(locatefile_extended(a, &pa, nullptr, nullptr, 0), 0);
  ASSERT_EQ(locatefile_extended(b, &pb, nullptr, nullptr, 0), 0);
  EXPECT_EQ(pa, pb);
  EXPECT_GT(pa, 0);
  EXPECT_EQ(path_folder(0), nullptr);
  EXPECT_EQ(path_folder(-1), nullptr);
  EXPECT_EQ(path_folder(32000), nullptr);

  t_filehandle fh = nullptr;
  ASSERT_EQ(path_opensysfile("a.kbm", pa, &fh, PATH_READ_PERM), 0);
  EXPECT_EQ(sysfile_close(fh), ERR_NONE);
  EXPECT_NE(path_opensysfile("absent.kbm", pa, &fh, PATH_READ_PERM), 0);
  EXPECT_NE(path_opensysfile("a.kbm", 32000, &fh, PATH_READ_PERM), 0);
  EXPECT_NE(path_opensysfile(root_.c_str(), 0, &fh, PATH_READ_PERM), 0); // a folder
}

TEST_F(Files, UnixLineBreaks) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } const table[] = {
      {"CR LF", "a\r\nb\r\n", "a\nb\n"},
      {"lone CR", "a\rb\r", "a\nb\n"},
      {"LF", "a\nb", "a\nb"},
      {"mixed", "a\r\nb\rc\nd\r\r\ne\n\r", "a\nb\nc\nd\n\ne\n\n"},
      {"CR at the very end", "x\r", "x\n"},
      {"empty", "", ""},
      {"zero bytes are kept", std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    const fs::path file = write("text.txt", c.in);
    EXPECT_EQ(read_text(file, TEXT_LB_UNIX), c.out);
    EXPECT_EQ(read_text(file, TEXT_LB_NATIVE), c.in); // unchanged without the flag
  }
}

TEST_F(Files, ReadLimitAndLargeFiles) {
  std::string big;
  for (int i = 0; i < 30000; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  const fs::path file = write("big.txt", big);
  std::string expected = big;
  std::erase(expected, '\r');
  EXPECT_EQ(read_text(file, TEXT_LB_UNIX), expected);
  EXPECT_EQ(read_text(file, TEXT_LB_NATIVE, 7), "line 0\r");
  EXPECT_EQ(read_text(file, TEXT_LB_UNIX, 8), "line 0\n");
}

} // namespace
