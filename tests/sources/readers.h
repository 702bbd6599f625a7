// What the tests of the file readers and of the exports share: the names
// they use, the folders of test data and the mapname loader run over a
// text. A test file says `using namespace readers_test;`.
#pragma once

#include <cstring>
#include <filesystem>
#include <string_view>

#include <scala/scala.h>

#include "../shared_data.h"
#include "support/atoms.h"
#include "support/expect.h"
#include "support/owner.h"

namespace readers_test {

namespace fs = std::filesystem;
using namespace wirrow;
using test_support::F;
using test_support::L;
using test_support::Owner;

// The project's own test files, and the real-use data beside the project
// (absent in a bare clone; see REQUIRE_SHARED_DATA).
inline const fs::path test_data = WIRROW_TEST_DATA;
inline const fs::path shared_data = WIRROW_SHARED_DATA;

// What the mapname loader made of a text: whether it parsed (every line a
// comment, a number, "x" or "X") and the list it appended to a new array.
struct Loaded {
  bool parsed = false;
  test_support::Array list;
};

// Runs the mapname loader on `text` as it stands, on owner `x`; `name` is
// the name its messages give. [main thread]
inline Loaded mapname_load(t_scala* x, const char* name, std::string_view text) {
  Loaded loaded{false, test_support::Array(atomarray_new(0, nullptr))};
  t_handle handle = sysmem_newhandle(static_cast<t_count>(text.size()));
  if (!text.empty())
    std::memcpy(*handle, text.data(), text.size());
  loaded.parsed =
      scala_parsemapfile(x, name, handle, static_cast<long>(text.size()), loaded.list.get()) == 0;
  sysmem_freehandle(handle);
  return loaded;
}

} // namespace readers_test
