// Where wirrow looks for a file given by its plain name: the --path
// folders and their subfolders, then the shipped data, then the working
// folder itself, not its subfolders.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "run.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace wirrow::test {
namespace {

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(SearchOrder, WorkingFolderIsSearchedButNotItsSubfolders) {
  // The working folder holds two maps of one name in two subfolders (the
  // one in old/ with middle note 62), one deep down and one of its own.
  TempFolder work;
  const std::string skip = test_support::slurp(test_data() / "maps" / "skip.kbm");
  std::string old = skip;
  old.replace(old.find("\n60\n"), 4, "\n62\n");
  write(work.path() / "old" / "a.kbm", old);
  write(work.path() / "maps" / "a.kbm", skip);
  write(work.path() / "deep" / "1" / "2" / "3" / "far.kbm", skip);
  write(work.path() / "here.kbm", skip);
  const std::string skip_map = "map 12 0 127 60 69 440.0 12 0 x 2 3 4 5 6 7 8 9 10 11\n";
  // A map taken on the default scale says that it waits for one.
  auto waits = [](const std::string& name) {
    return "notehz~: " + name +
           ": "
           "the map waits for a scale: with no scale set (scalename, scale or scl) and the middle "
           "and reference notes at 60 and 69 the sound stays twelve-tone equal temperament from "
           "the reference frequency, the map's keys unused; they apply once a scale is set"
           "\n";
  };

  struct Case {
    std::vector<std::string> options;
    const char* name;
    std::string out;
    std::string err;
  } const table[] = {
      // Neither of the two is taken without a word.
      {{}, "a.kbm", "mapname \"\"\n", "notehz~: a.kbm: can't find file\n"},
      // A folder on the path is searched with its subfolders: maps/ given,
      // or the working folder given as a path folder.
      {{"-p", "maps"}, "a.kbm", "mapname a.kbm\n" + skip_map, waits("a.kbm")},
      {{"-p", "."}, "a.kbm", "mapname a.kbm\n" + skip_map, waits("a.kbm")}, // maps/ before old/
      // Deep below the working folder: not found, the subfolders not walked.
      {{}, "far.kbm", "mapname \"\"\n", "notehz~: far.kbm: can't find file\n"},
      // In the working folder itself.
      {{}, "here.kbm", "mapname here.kbm\n" + skip_map, waits("here.kbm")},
      // A name with a folder in it is taken as it stands.
      {{},
       "old/a.kbm",
       "mapname old/a.kbm\nmap 12 0 127 62 69 440.0 12 0 x 2 3 4 5 6 7 8 9 10 11\n",
       ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.name) + (c.options.empty() ? "" : " with -p " + c.options[1]));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--script", "-"});
    const std::string script = "new notehz~\nset mapname " + std::string(c.name) +
                               "\nget mapname\n" +
                               (c.err.find("can't find") == std::string::npos ? "get map\n" : "");
    const Result r = wirrow(args, script, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

} // namespace
} // namespace wirrow::test
