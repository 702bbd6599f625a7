// Text forms of numbers and atoms as wirrow prints them, and the reading of
// tokens into atoms and samples.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/atom.h>

namespace wirrow::app {

// Appends a float in the shortest form that reads back to the same double,
// with a point or an exponent always present: 440.0, 261.6255653005986,
// 1e-300. Every NaN prints as nan (whatever its sign bit), infinities as inf
// and -inf. [any thread]
void append_double(std::string& out, double value);
std::string format_double(double value);

// Appends an integer in decimal. [any thread]
void append_long(std::string& out, t_atom_long value);

// Appends an atom: an integer in decimal, a float as append_double, a
// symbol as its text. A symbol that would not read back as itself (empty,
// holding white space, or looking like a number) is written between double
// quotes. Why: `get` output can then be pasted back into a `set` line.
// An atom of no known kind prints as "?". [main thread]
void append_atom(std::string& out, const t_atom& atom);

// One white-space separated word of a line; `quoted` when it was written
// between double quotes (the quotes are not part of `text`).
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line into tokens at white space. A token that begins with a
// double quote runs to the next double quote, white space included, and
// ends there. Returns false, with *error set, for a quote left open.
// [any thread]
bool split_tokens(std::string_view line, std::vector<Token>& tokens, std::string* error);

// The atom a patch makes of a token: a decimal integer with an optional sign
// is an integer atom, a decimal number with a point or an exponent a float
// atom, anything else (and any quoted token) a symbol. [main thread]
t_atom token_atom(const Token& token);

// A sample read from a decimal number: an optional sign, digits with at
// most one point, an optional exponent (60, -3.5, .5, 6e1), or one of the
// words nan, inf and infinity with an optional sign, any letter case. Empty
// when the whole token is not such a number: hexadecimal (0x45) and other
// forms that strtod would take are not. [any thread]
std::optional<double> parse_sample(std::string_view text);

// A text as it can be shown on one line: printable ASCII and well-formed
// UTF-8 characters as they are, a backslash as two, every other byte (NUL,
// control characters, bytes of broken UTF-8) as \xNN in lower-case hex.
// [any thread]
std::string escape_text(std::string_view text);

} // namespace wirrow::app
