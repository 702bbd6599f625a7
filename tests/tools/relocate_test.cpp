// The programs installed under a prefix other than the configured one find
// their plug-ins and the shipped archive by themselves: beside the program
// however it was started (by its path, a relative path, a name on PATH),
// with /proc mounted or hidden, or where WIRROW_PLUGINS and WIRROW_DATA
// say; and when they cannot, they say where they looked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install.h"
#include "run.h"
#include "support/sanitizers.h"

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::shell_quote;

namespace {

// Hides /proc in a mount name space of the command's own: its copy of the
// /proc mount is made private first, so the tmpfs over it reaches no other
// name space. Why not unshare's default (everything private): in a chroot
// whose root is not a mount point, making / private fails.
constexpr const char* kHideProc = "mount --make-private /proc && mount -t tmpfs none /proc";

class Relocated : public testing::Test {
protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(tools_test::fresh_folder("tools_relocate"));
    ASSERT_TRUE(tools_test::install_into(*root_ / "moved"));
    // What the build's own program plays, the reference.
    const auto want =
        run({"sh", "-c", "echo 60 | " + shell_quote(WIRROW_HOST_PROGRAM) + " notehz~ werck3"});
    ASSERT_EQ(want.status, 0) << want.err;
    want_ = new std::string(want.out);
    // Whether this machine lets the test hide /proc in a mount name space
    // of its own (root, or a kernel that allows user name spaces).
    hide_proc_ = run({"unshare", "-m", "--propagation", "unchanged", "sh", "-c",
                      std::string(kHideProc) + " && test ! -e /proc/self/exe"})
                     .status == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    delete want_;
  }

  static fs::path prefix() { return *root_ / "moved"; }

  // `command` in sh, in `folder`; with /proc hidden when `no_proc`. The
  // dynamic loader itself needs /proc for the programs' $ORIGIN run path,
  // so there LD_LIBRARY_PATH names the moved host layer: what the
  // programs then find, they find without /proc.
  static tools_test::Run shell(const std::string& command, bool no_proc,
                               const fs::path& folder = {}) {
    if (!no_proc)
      return run({"sh", "-c", command}, folder);
    const std::string libs = (prefix() / WIRROW_LIBDIR / "wirrow").string();
    return run({"unshare", "-m", "--propagation", "unchanged", "sh", "-c",
                std::string(kHideProc) + " && LD_LIBRARY_PATH=" + shell_quote(libs) +
                    " && export LD_LIBRARY_PATH && " + command},
               folder);
  }

  static fs::path* root_;
  static std::string* want_;
  static bool hide_proc_;
};

fs::path* Relocated::root_ = nullptr;
std::string* Relocated::want_ = nullptr;
bool Relocated::hide_proc_ = false;

TEST_F(Relocated, ProgramsFindTheirDataHoweverStarted) {
  const std::string bin = (prefix() / "bin").string();
  struct Case {
    const char* how;
    std::string play; // plays note 60 through notehz~ werck3
    std::string list; // lists young2
    fs::path folder;  // run from here
  };
  const std::vector<Case> cases = {
      {"by its full path", shell_quote(bin + "/wirrow") + " notehz~ werck3",
       shell_quote(bin + "/wirrow-scales") + " list young2", *root_},
      {"by a relative path", "./wirrow notehz~ werck3", "./wirrow-scales list young2", bin},
      {"by its name on PATH", "PATH=" + shell_quote(bin) + ":$PATH wirrow notehz~ werck3",
       "PATH=" + shell_quote(bin) + ":$PATH wirrow-scales list young2", "/"},
  };
  for (bool no_proc : {false, true}) {
    // The sanitizers' runtime reads its options and the program's name
    // from /proc before main, and LeakSanitizer stops a program that has
    // none: under a sanitizer only the default build's run covers this.
    if (no_proc && test_support::kAddressSanitizer)
      continue;
    if (no_proc && !hide_proc_) {
      ADD_FAILURE() << "cannot hide /proc here (unshare -m needs root or user name spaces)";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.how) + (no_proc ? ", without /proc" : ""));
      const auto play = shell("echo 60 | " + c.play, no_proc, c.folder);
      EXPECT_EQ(play.status, 0) << play.err;
      EXPECT_EQ(play.err, "");
      EXPECT_EQ(play.out, *want_);
      const auto list = shell(c.list, no_proc, c.folder);
      EXPECT_EQ(list.status, 0) << list.err;
      EXPECT_EQ(list.out, "young2\tThomas Young well temperament no.2 (1799)\n");
    }
  }
}

TEST_F(Relocated, EnvironmentNamesTheFoldersAndMissingOnesAreNamed) {
  const std::string bin = (prefix() / "bin").string();
  const fs::path plugins = prefix() / WIRROW_LIBDIR / "wirrow/plugins";
  const fs::path data = prefix() / "share/wirrow";
  const fs::path elsewhere = *root_ / "elsewhere";
  const std::string configured = WIRROW_CONFIGURED_PREFIX;
  // An installation at the configured prefix would be found in their place.
  if (fs::exists(configured + "/share/wirrow") ||
      fs::exists(configured + "/" WIRROW_LIBDIR "/wirrow"))
    GTEST_SKIP() << "wirrow is installed under the configured prefix " << configured
                 << ": the programs would find that one";
  // The installation's own folders moved away: the programs no longer find
  // them beside themselves, nor under the configured prefix.
  fs::create_directories(elsewhere);
  fs::rename(plugins, elsewhere / "plugins");
  fs::rename(data, elsewhere / "data");

  const auto lost = shell("echo 60 | " + shell_quote(bin + "/wirrow") + " notehz~ werck3", false);
  EXPECT_EQ(lost.status, 2);
  EXPECT_EQ(lost.err, "wirrow: notehz~: can't find notehz~.so in " + plugins.string() + ", " +
                          configured + "/" WIRROW_LIBDIR "/wirrow/plugins\n");
  const auto lost_list = shell(shell_quote(bin + "/wirrow-scales") + " list young2", false);
  EXPECT_EQ(lost_list.status, 2);
  EXPECT_NE(lost_list.err.find("no shipped archive in " + data.string() + ", " + configured +
                               "/share/wirrow (WIRROW_DATA names its folder)"),
            std::string::npos)
      << lost_list.err;

  const auto lost_scale =
      shell("echo 60 | " + shell_quote(bin + "/wirrow") + " --plugins " +
                shell_quote((elsewhere / "plugins").string()) + " notehz~ werck3",
            false, "/");
  EXPECT_EQ(lost_scale.status, 1);
  EXPECT_NE(lost_scale.err.find("on the search path (" + data.string() + ", " + configured +
                                "/share/wirrow, /)"),
            std::string::npos)
      << lost_scale.err;

  const std::string env = "WIRROW_PLUGINS=" + shell_quote((elsewhere / "plugins").string()) +
                          " WIRROW_DATA=" + shell_quote((elsewhere / "data").string()) + " ";
  const auto play =
      shell("echo 60 | " + env + shell_quote(bin + "/wirrow") + " notehz~ werck3", false);
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(play.out, *want_);
  const auto list = shell(env + shell_quote(bin + "/wirrow-scales") + " list young2", false);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "young2\tThomas Young well temperament no.2 (1799)\n");

  // A folder named that holds nothing is said, not passed over for another.
  fs::rename(elsewhere / "plugins", plugins);
  const auto wrong = shell("echo 60 | WIRROW_PLUGINS=/nonexistent " + shell_quote(bin + "/wirrow") +
                               " notehz~ werck3",
                           false);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "wirrow: notehz~: can't find notehz~.so in /nonexistent\n");
  fs::rename(elsewhere / "data", data);
}

// A program on wirrow::tuning, built against the moved installation, reads
// its named scales from the folder WIRROW_DATA names.
TEST_F(Relocated, TuningLibraryFollowsWirrowData) {
  const fs::path project = *root_ / "named";
  fs::create_directories(project);
  std::ofstream(project / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\n"
         "project(named LANGUAGES CXX)\n"
         "find_package(wirrow 0.2 CONFIG REQUIRED)\n"
         "add_executable(named main.cpp)\n"
         "target_link_libraries(named PRIVATE wirrow::tuning)\n";
  std::ofstream(project / "main.cpp")
      << "#include <charconv>\n#include <cstdio>\n#include <wirrow/tuning.hpp>\n"
         "int main(int, char** argv) {\n"
         "  wirrow::Tuning t;\n"
         "  for (const wirrow::Problem& p : t.set_scale_name(argv[1]))\n"
         "    std::fprintf(stderr, \"%s\\n\", p.message.c_str());\n"
         "  char text[64];\n"
         "  *std::to_chars(text, text + 63, t.hz(60)).ptr = 0;\n"
         "  std::printf(\"%s\\n\", text);\n"
         "}\n";
  const fs::path build = *root_ / "named-build";
  const auto configure =
      run({WIRROW_CMAKE, "-S", project.string(), "-B", build.string(),
           "-DCMAKE_PREFIX_PATH=" + prefix().string(), "-DCMAKE_CXX_COMPILER=" WIRROW_CXX,
           "-DCMAKE_CXX_FLAGS=" WIRROW_SANITIZE_FLAGS,
           "-DCMAKE_EXE_LINKER_FLAGS=" WIRROW_SANITIZE_FLAGS});
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  const auto compile = run({WIRROW_CMAKE, "--build", build.string()});
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  const std::string named = shell_quote((build / "named").string());

  const std::string data = (prefix() / "share/wirrow").string();
  const auto found = shell("WIRROW_DATA=" + shell_quote(data) + " " + named + " werck3", false);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.out, *want_);
  const auto lost = shell("WIRROW_DATA=/nonexistent " + named + " werck3", false);
  EXPECT_NE(lost.err.find("/nonexistent"), std::string::npos) << lost.err;
  EXPECT_EQ(lost.out, "261.6255653005986\n"); // equal temperament, left as it was
}

} // namespace
