// How deep the search looks below a search-path folder: a folder added
// with SearchDepth::folder_only gives its own files and folders only.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "wirrow/ext.h"
#include "wirrow/runtime.h"

namespace fs = std::filesystem;

namespace {

// A folder's own entry linked to a folder elsewhere is found by its name
// (an installed external's scales/ links to the shipped archive's), while
// links further down are not walked: a link back up ends no search.
TEST(SearchDepth, LinkedFolderIsFoundByNameAndLinksAreNotWalked) {
  const fs::path root = fs::temp_directory_path() / ("wirrow-link-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "share/scales");
  fs::create_directories(root / "ext/sub");
  fs::create_directories(root / "far/tables");
  std::ofstream(root / "share/scales/scalaarchive.json") << "{}";
  fs::create_directory_symlink("../share/scales", root / "ext/scales");
  fs::create_directory_symlink("../../far", root / "ext/sub/far");
  fs::create_directory_symlink("..", root / "ext/sub/up");
  wirrow::search_path_clear();
  wirrow::search_path_add((root / "ext").string());
  short path = 0;
  ASSERT_EQ(path_sysnameinpath("scales", &path), 0);
  EXPECT_EQ(fs::path(path_folder(path)), root / "ext/scales");
  EXPECT_NE(path_sysnameinpath("tables", &path), 0);  // only behind a link further down
  EXPECT_NE(path_sysnameinpath("nowhere", &path), 0); // ends despite the link back up
  wirrow::search_path_clear();
  fs::remove_all(root);
}

TEST(SearchDepth, FolderOnlyGivesItsOwnEntriesAndTheOrderHolds) {
  const fs::path root = fs::temp_directory_path() / ("wirrow-depth-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* file : {"deep/sub/a.kbm", "deep/sub/only-deep.kbm", "deep/b.kbm",
                           "shallow/a.kbm", "shallow/sub/c.kbm", "shallow/own.kbm"}) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << "x";
  }
  fs::create_directories(root / "shallow/scales");
  fs::create_directories(root / "shallow/x/tables");
  wirrow::search_path_clear();
  // shallow/ first, without its subfolders; then deep/ with them.
  wirrow::search_path_add((root / "shallow").string(), wirrow::SearchDepth::folder_only);
  wirrow::search_path_add((root / "deep").string());

  struct Case {
    const char* name;
    const char* folder; // where it is found, "" for nowhere
  } const table[] = {
      {"a.kbm", "shallow"},                  // the shallow folder's own file, before deep/sub's
      {"own.kbm", "shallow"}, {"c.kbm", ""}, // below the shallow folder only
      {"b.kbm", "deep"},      {"only-deep.kbm", "deep/sub"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    char name[MAX_PATH_CHARS];
    strncpy_zero(name, c.name, MAX_PATH_CHARS);
    short path = 0;
    const bool found = locatefile_extended(name, &path, nullptr, nullptr, 0) == 0;
    EXPECT_EQ(found, *c.folder != '\0');
    if (found) {
      EXPECT_EQ(fs::path(path_folder(path)), root / c.folder);
    }
  }

  // Folders by name: a folder's own subfolder, but not one further down.
  short path = 0;
  ASSERT_EQ(path_sysnameinpath("scales", &path), 0);
  EXPECT_EQ(fs::path(path_folder(path)), root / "shallow/scales");
  EXPECT_NE(path_sysnameinpath("tables", &path), 0);

  // The search path reads back in order, whatever the depth.
  EXPECT_EQ(wirrow::search_path(),
            (std::vector<std::string>{(root / "shallow").string(), (root / "deep").string()}));
  wirrow::search_path_clear();
  fs::remove_all(root);
}

} // namespace
