// The project installed into a fresh prefix and an example built against
// the installed package, as a user would do it. Needs the definitions
// WIRROW_CMAKE, WIRROW_BINARY_DIR, WIRROW_CXX, WIRROW_SANITIZE_FLAGS and
// WIRROW_EXAMPLES of the test's target.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run.h"

namespace tools_test {

// Installs this build into `prefix` with cmake --install.
inline testing::AssertionResult install_into(const std::filesystem::path& prefix) {
  const Run r = run({WIRROW_CMAKE, "--install", WIRROW_BINARY_DIR, "--prefix", prefix.string()});
  if (r.status != 0)
    return testing::AssertionFailure() << "cmake --install: " << r.out << r.err;
  return testing::AssertionSuccess();
}

// Configures examples/`example` in `build` with find_package(wirrow) against
// the package installed in `prefix`, by the compiler and sanitizer flags of
// this build, and builds it; the program is `build`/`example`.
inline testing::AssertionResult build_example(const std::string& example,
                                              const std::filesystem::path& prefix,
                                              const std::filesystem::path& build) {
  const std::string cmake = WIRROW_CMAKE;
  const Run configure =
      run({cmake, "-S", WIRROW_EXAMPLES "/" + example, "-B", build.string(),
           "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_CXX_COMPILER=" WIRROW_CXX,
           "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=" WIRROW_SANITIZE_FLAGS,
           "-DCMAKE_EXE_LINKER_FLAGS=" WIRROW_SANITIZE_FLAGS});
  if (configure.status != 0)
    return testing::AssertionFailure()
           << "configuring " << example << ": " << configure.out << configure.err;
  const Run compile = run({cmake, "--build", build.string()});
  if (compile.status != 0)
    return testing::AssertionFailure()
           << "building " << example << ": " << compile.out << compile.err;
  return testing::AssertionSuccess();
}

} // namespace tools_test
