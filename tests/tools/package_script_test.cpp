// scripts/package-test where it cannot run (without root): a skip that says
// so and exits 0 for a developer, and a failure under CI=true, where a run
// that did not happen must not pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "run.h"

namespace fs = std::filesystem;

using tools_test::run;
using tools_test::shell_quote;

namespace {

// The script, as an unprivileged user: this one when it is not root, else
// nobody (setpriv drops root's rights for the one command), from a copy of
// the scripts that nobody can read wherever the clone lies.
tools_test::Run unprivileged(const std::string& ci) {
  const fs::path copy = tools_test::fresh_folder("package_script") / "scripts";
  fs::create_directories(copy);
  for (const char* file : {"package-test", "common.sh", "fresh-root.sh"})
    fs::copy_file(fs::path(WIRROW_SOURCE_DIR "/scripts") / file, copy / file);
  for (const fs::path& folder : {copy.parent_path(), copy})
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const std::string script = shell_quote((copy / "package-test").string());
  const std::string drop =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  return run({"sh", "-c", drop + "env CI=" + ci + " " + script});
}

TEST(PackageScript, SkipPassesForADeveloperAndFailsUnderCi) {
  const auto developer = unprivileged("");
  EXPECT_EQ(developer.status, 0) << developer.err;
  EXPECT_EQ(developer.out, "package test skipped (not passed): needs root (chroot, mounts, "
                           "debootstrap)\n");
  const auto ci = unprivileged("true");
  EXPECT_EQ(ci.status, 1);
  EXPECT_EQ(ci.out, "");
  EXPECT_EQ(ci.err, "package test FAILED: it cannot run here, and under CI=true that is a "
                    "failure: needs root (chroot, mounts, debootstrap)\n");
  fs::remove_all(tools_test::fresh_folder("package_script"));
}

} // namespace
