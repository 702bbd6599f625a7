// Runs bin/wirrow as a user would: as a process, from a working folder of
// its own, with given standard input, capturing its output and status.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace wirrow::test {

struct Result {
  std::string out;
  std::string err;
  int status = -1; // exit status; 128 + signal number when killed by one
};

// A fresh empty folder under the system's temporary folder, removed with
// the object.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Runs `program` with `args` in `folder` (a fresh temporary folder when
// empty), `input` on standard input.
Result run(const std::filesystem::path& program, const std::vector<std::string>& args,
           std::string_view input = {}, const std::filesystem::path& folder = {});

// run() with the built bin/wirrow.
Result wirrow(const std::vector<std::string>& args, std::string_view input = {},
              const std::filesystem::path& folder = {});

// bin/wirrow with a script on standard input ("--script -"), after the
// given options.
Result script(std::string_view text, std::vector<std::string> options = {});

// A running wirrow fed through a pipe, for checking that output comes
// while the input is still open.
class Piped {
public:
  explicit Piped(const std::vector<std::string>& args);
  ~Piped();
  Piped(const Piped&) = delete;
  Piped& operator=(const Piped&) = delete;

  void write(std::string_view text);
  // The next line of standard output (without its line feed); empty with
  // *ok false when none came within a generous wait or the output ended.
  std::string read_line(bool* ok);
  // Closes standard input and returns the exit status.
  int finish();

private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  TempFolder folder_;
};

// Paths of the build.
std::filesystem::path wirrow_program();
std::filesystem::path plugin_folder();
std::filesystem::path test_data();
std::filesystem::path test_modules(); // holds plainbox.so

// Whether `text` is how wirrow must print `value`: it reads back to the
// very same double (bit for bit; any NaN as "nan"), it has a point or an
// exponent (or is nan, inf, -inf), and no text with fewer significant
// digits reads back to it.
::testing::AssertionResult prints_as(std::string_view text, double value);

// Lines of a text ended by line feeds.
std::vector<std::string> lines(std::string_view text);

} // namespace wirrow::test
