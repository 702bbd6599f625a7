// The script interpreter of wirrow on any text, with the built notehz~
// plug-in, a small archive of named scales and a few map files on the
// search path, as a user's script would run.
//
// The first byte chooses the block size and the in-place and notify
// options; the rest is the script. Checks: the interpreter reports a failed
// run exactly when it reported a line that could not run.
#include <sstream>
#include <streambuf>
#include <string>

#include <wirrow/runtime.h>

#include "script.h"
#include "support.h"

namespace {

struct Fixture {
  Fixture() {
    fuzz::quiet_console();
    wirrow::search_path_add(WIRROW_FUZZ_SEARCH);
  }
};

// Counts the error lines of the interpreter ("wirrow: line N: ...") and
// keeps nothing else: scripts can print a great deal.
class ErrorLines : public std::streambuf {
public:
  long reported = 0;

protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof())
      return c;
    const char ch = traits_type::to_char_type(c);
    if (at_line_start_ && ch == prefix_[0])
      matched_ = 1;
    else if (matched_ > 0 && matched_ < prefix_.size() && ch == prefix_[matched_])
      ++matched_;
    else
      matched_ = 0;
    if (matched_ == prefix_.size()) {
      ++reported;
      matched_ = 0;
    }
    at_line_start_ = ch == '\n';
    return c;
  }

private:
  const std::string prefix_ = "wirrow: line ";
  size_t matched_ = 0;
  bool at_line_start_ = true;
};

class Discard : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  (void)fixture;
  if (size == 0)
    return 0;
  wirrow::app::Options options;
  options.plugin_folders = {WIRROW_FUZZ_PLUGINS};
  options.block = 1 + data[0] % 64;
  options.in_place = (data[0] & 0x40) != 0;
  options.notify = (data[0] & 0x80) != 0;

  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  Discard discard;
  ErrorLines errors;
  std::ostream out(&discard);
  std::ostream err(&errors);
  const int status = wirrow::app::run_script(in, out, err, options);
  fuzz::require(status == 0 || status == 1, "a script run ends with 0 or 1");
  fuzz::require((status == 1) == (errors.reported > 0),
                "a run fails exactly when a line was reported");
  return 0;
}
