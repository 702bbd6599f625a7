/*
 * Reads through stream-buffer iterators, which skip no whitespace; a failed open yields an empty
 * string.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace test_support
