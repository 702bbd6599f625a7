// Whole files read as bytes, for tests that compare what a program wrote.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The bytes of `file` as they stand (no line-end conversion), or "" when
// it is missing or cannot be read.
std::string slurp(const std::filesystem::path& file);

} // namespace test_support
