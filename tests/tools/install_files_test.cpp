// The readers from the installed package: the loadfiles example built with
// find_package(wirrow) against a fresh installation loads a .scl + .kbm pair
// and plays what the library in this build plays.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <string>

#include <scala/scala.h>

#include "install.h"
#include "run.h"

namespace fs = std::filesystem;
using tools_test::run;

namespace {

// Compares two independent paths to the same text. One loads a scale and a map with the library
// linked into this test and writes a line per key; the other installs the package, builds the
// example against it and runs that program on the same files. The order is fixed: the example is
// configured against the prefix that the installation fills, and is run only once it is built.
const fs::path readers = fs::path(WIRROW_TEST_DATA) / "readers";

// With no precision given, `to_chars` writes the shortest decimal that reads back as the same
// double (440.0 gives "440"), so equal text means equal values, not merely close ones.
std::string shortest(double v) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// What loadfiles must print: the pair loaded here by the same readers.
std::string expected_keys(const fs::path& scl_file, const fs::path& kbm_file) {
  // Static, so the class is created on the first call only, although the test calls this function
  // for two pairs.
  static t_class* const owner_class =
      class_new("install_files_owner", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  t_object* owner = static_cast<t_object*>(object_alloc(owner_class));
  t_scala* x = scala_new(owner, 0, nullptr);
  EXPECT_TRUE(wirrow::tuningfiles::install_scale(x, wirrow::scl::read_scl_file(scl_file)));
  EXPECT_TRUE(wirrow::tuningfiles::install_map(x, wirrow::kbm::read_kbm_file(kbm_file)));
  std::string out;
  for (int key = 0; key <= 127; ++key) {
    const double hz = scala_notehz(x, key);
    // A result of exactly -1.0 stands for a key that plays nothing and is written as "-".
    out += std::to_string(key) + " " + (hz == -1.0 ? "-" : shortest(hz)) + "\n";
  }
  object_free(owner);
  return out;
}

} // namespace

TEST(InstallFiles, ExampleLoadsAPairFromTheInstalledPackage) {
  const fs::path root = tools_test::fresh_folder("tools_install_files");
  const fs::path prefix = root / "prefix";
  ASSERT_TRUE(tools_test::install_into(prefix));
  for (const char* header : {"scl.h", "kbm.h", "tuningfiles.h"})
    EXPECT_TRUE(fs::exists(prefix / "include" / "scala" / header)) << header;

  const fs::path build = root / "loadfiles";
  ASSERT_TRUE(tools_test::build_example("loadfiles", prefix, build));
  const std::string loadfiles = (build / "loadfiles").string();

  const auto white =
      run({loadfiles, (readers / "werck3.scl").string(), (readers / "whitekeys.kbm").string()});
  EXPECT_EQ(white.status, 0) << white.err;
  EXPECT_EQ(white.err, "");
  EXPECT_EQ(white.out, expected_keys(readers / "werck3.scl", readers / "whitekeys.kbm"));

  // A map the mapname loader would refuse: read, with its warnings.
  const auto lenient =
      run({loadfiles, (readers / "meanquar.scl").string(), (readers / "lenient.kbm").string()});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(lenient.out, expected_keys(readers / "meanquar.scl", readers / "lenient.kbm"));
  EXPECT_NE(lenient.err.find("lenient.kbm:13: warning: white space around \"x\" (refused by: "
                             "mapname)"),
            std::string::npos)
      << lenient.err;

  const std::string bad =
      (fs::path(WIRROW_TEST_DATA) / "bad" / "readers" / "zero-frequency.kbm").string();
  // The scale is good and only the map is broken, so the empty output shows that no key is printed
  // before both files are accepted.
  const auto broken = run({loadfiles, (readers / "werck3.scl").string(), bad});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, bad + ":8: error: the reference frequency must be above 0, not \"0.0\"\n");
  fs::remove_all(root);
}
