// Reading Scala scale files (.scl): description, count and pitch lines.
//
// The format: lines starting with "!" are comments, wherever they stand.
// The first other line is the description (it may be empty), the next the
// number of pitches N, then one pitch a line: a value with a point is in
// cents, otherwise a ratio "n/d" or a bare integer n (= n/1). White space
// before the value and anything after it are ignored. Lines end in LF,
// CR LF or a lone CR; the last line needs no line break. The text is UTF-8,
// or ISO-8859-1 / Windows-1252 (converted to UTF-8).
//
// This reader uses nothing of the host, so that a fuzz target can drive it
// on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wirrow::scl {

// One term of a ratio: an exact integer when it fits a signed 64-bit
// integer, otherwise the nearest double (and `exact` is false).
struct Term {
  bool exact = true;
  long integer = 0;  // the value when exact
  double approx = 0; // the nearest double when not exact
  double as_double() const { return exact ? static_cast<double>(integer) : approx; }
};

// One pitch line.
struct Pitch {
  enum class Kind {
    cents,   // a value with a point
    ratio,   // n/d
    integer, // a bare n, meaning n/1
  };
  Kind kind = Kind::cents;
  double cents = 0; // kind cents: the value as written, nearest double
  Term numerator;   // kinds ratio and integer
  Term denominator; // kind ratio; 1 for kind integer
  int line = 0;     // 1-based line number in the file
};

// Something wrong with the text (an error) or worth knowing (a note), at a
// 1-based line number; line 0 for the file as a whole.
struct Problem {
  int line = 0;
  std::string reason;
  friend bool operator==(const Problem&, const Problem&) = default;
};

struct Scale {
  std::string description; // UTF-8, white space around it removed
  std::vector<Pitch> pitches;
  std::vector<Problem> errors; // empty when the text is a valid scale
  std::vector<Problem> notes;  // e.g. ratio terms beyond 64 bits
  bool converted = false;      // the text was not UTF-8 and was converted
  bool ok() const { return errors.empty(); }
};

// Parses the bytes of a .scl file. Never throws for any input; a text with
// errors gives the errors found and whatever was read before the first one
// (the reader stops at the first error, since later lines can't be placed
// once one pitch is off). [any thread]
Scale parse_scl_text(std::string_view bytes);

// Reads and parses a file. A file that cannot be read gives one error on
// line 0, "can't read file". [any thread]
Scale read_scl_file(const std::filesystem::path& file);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
bool is_utf8(std::string_view bytes);

// Converts Windows-1252 text (a superset of ISO-8859-1's printable range)
// to UTF-8. The five bytes that Windows-1252 leaves undefined map to the
// code points of the same value, as in ISO-8859-1.
std::string cp1252_to_utf8(std::string_view bytes);

// The shortest text that reads back to the same double, always with a
// point (700.0, 701.955, 1.0e+25) so that it reads as a float wherever
// integers and floats are told apart by the point. "nan", "inf", "-inf"
// for the values that have no digits.
std::string format_float(double value);

} // namespace wirrow::scl
