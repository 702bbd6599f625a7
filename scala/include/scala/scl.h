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
// The reader itself calls nothing of the host; scale_list makes host atoms.
// Besides the reader: the generators of equal divisions and of scales from
// a list of pitches, and the writer of .scl text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/atom.h>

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

// Parses one pitch as written on a pitch line of a .scl file ("3/2", "5",
// "701.955"); the word must hold nothing else. Errors and notes go to
// `scale` with the given line number (a position, for pitches that come
// from elsewhere). [any thread]
std::optional<Pitch> parse_pitch(std::string_view word, int line, Scale& scale);

// The scale list of a scale, ready for scala_updateScale: the count N as an
// integer atom, then N pairs. Cents are (value, 0) with a float value and an
// integer 0; a ratio is (numerator, denominator) as integer atoms; a bare n
// is (n, 1). A ratio term beyond 64 bits is a float atom holding the
// nearest double. [any thread]
std::vector<t_atom> scale_list(const Scale& scale);

// An equal division: `steps` equal steps (1 or more) of `interval`, a cents
// or ratio pitch above unison. Degree k (1..steps−1) is in cents,
// k·C/steps computed as (k·C)/steps in doubles, C being the interval in
// cents (for a ratio 1200·log2(n/d)); the last degree is the interval
// itself, as given (a ratio stays a ratio). The description says what it
// is ("31 equal divisions of 2/1"). Errors (steps below 1 or above
// max_division_steps, an interval at or below unison) in `errors`.
// [any thread]
inline constexpr long max_division_steps = 100000;
Scale equal_division(long steps, const Pitch& interval);

// A scale from pitch words as on pitch lines ("9/8", "5/4", "701.955"),
// the last being the period. Errors name the 1-based position of the word
// as the line. [any thread]
Scale scale_from_pitches(std::span<const std::string> words, std::string description);

// The text of a .scl file for a description and a scale list (the form
// scala_updateScale takes): a comment line, the description, the count,
// one pitch a line, LF line ends. A pair whose denominator is 0 or below is
// cents, written in the shortest digits that read back to the same double
// (always with a point); a ratio whose terms are whole numbers is written
// "n/d"; any other positive ratio as an exact fraction of its quotient, so
// that it reads back to the same double. Reading the text back gives a
// list that installs to the same offsets bit for bit. False, with `error`
// set and `out` unspecified, for a list that is not a scale list or holds a
// ratio that no .scl line can state (zero, negative, not finite), or a
// description that holds a line break. [any thread]
bool write_scl_text(std::string_view description, std::span<const t_atom> list, std::string& out,
                    std::string& error);

} // namespace wirrow::scl
