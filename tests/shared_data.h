// The real-use data beside the project (shared/data: the public scale
// archive, peer test files). CI and developers have it; a bare clone of the
// project alone does not, and tests that read it are skipped there.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#define REQUIRE_SHARED_DATA()                                                                      \
  do {                                                                                             \
    if (!std::filesystem::is_directory(WIRROW_SHARED_DATA))                                        \
      GTEST_SKIP() << "no real-use data at " << WIRROW_SHARED_DATA;                                \
  } while (false)
