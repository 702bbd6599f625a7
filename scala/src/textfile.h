// Library-internal: reading the line-based tuning formats (scales and
// keyboard maps) the same way. Not installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wirrow::textfile {

// Space, tab, vertical tab and form feed: what separates the words of a
// line. Line breaks are not blanks; split_lines has taken them off.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// `s` without its leading and trailing blanks; a view into `s`.
std::string_view trim(std::string_view s);

// The value of a line: its first word, which ends at white space or at a
// "!" that starts a remark. A view into `line`; empty for a blank line.
std::string_view first_word(std::string_view line);

// Quotes text for a message, cut (at a character boundary) when it is long.
std::string quoted(std::string_view text);

struct Line {
  int number;            // 1 for the first line
  std::string_view text; // without its line break; a view into the text split
};

// Splits at LF, CR LF and lone CR. A final line break ends the last line
// (no empty line after it). The lines view `text`, which must outlive them.
std::vector<Line> split_lines(std::string_view text);

// The bytes of a regular file, or nothing when it is not one or cannot be
// read (a read error included).
std::optional<std::string> read_bytes(const std::filesystem::path& file);

// A reader's result for `file`: `parse` of its bytes, or, when it cannot
// be read, a result whose one error is "can't read file" at line 0.
// Result is a scale or a map (anything with `errors` of line and reason).
template <class Result>
Result read_file(const std::filesystem::path& file, Result (*parse)(std::string_view)) {
  const std::optional<std::string> bytes = read_bytes(file);
  if (!bytes) {
    Result failed;
    failed.errors.push_back({0, "can't read file"});
    return failed;
  }
  return parse(*bytes);
}

} // namespace wirrow::textfile
