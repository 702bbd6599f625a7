#include "format.h"

#include <wirrow/sysmem.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace wirrow::app {

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  out += text;
  if (std::isinf(value))
    return;
  if (text.find_first_of(".e") == std::string_view::npos)
    out += ".0";
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

void append_long(std::string& out, long value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

namespace {

enum class Kind { integer, real, symbol };

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The kind of number a text is written as: an optional sign, digits with
// at most one point (at least one digit), and an optional exponent with its
// own optional sign and at least one digit.
Kind classify(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i]))
      ++digits;
    else if (text[i] == '.' && !point)
      point = true;
    else
      break;
  }
  if (digits == 0)
    return Kind::symbol;
  bool exponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    size_t exponent_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i)
      ++exponent_digits;
    if (exponent_digits == 0)
      return Kind::symbol;
    exponent = true;
  }
  if (i != text.size())
    return Kind::symbol;
  return point || exponent ? Kind::real : Kind::integer;
}

bool needs_quotes(std::string_view text) {
  if (text.empty() || classify(text) != Kind::symbol)
    return true;
  for (char c : text)
    if (charset_isspace(c))
      return true;
  return false;
}

double read_double(const std::string& text) {
  // The text is a well-formed decimal number here; out-of-range values read
  // as strtod gives them (infinity or a subnormal or zero).
  return std::strtod(text.c_str(), nullptr);
}

} // namespace

void append_atom(std::string& out, const t_atom& atom) {
  switch (atom.a_type) {
  case A_LONG:
    append_long(out, atom.a_w.w_long);
    return;
  case A_FLOAT:
    append_double(out, atom.a_w.w_float);
    return;
  case A_SYM: {
    const char* name = atom.a_w.w_sym != nullptr ? atom.a_w.w_sym->s_name : "";
    std::string_view text(name != nullptr ? name : "");
    // A symbol holding a double quote cannot be quoted readably; it is
    // written as it stands.
    if (needs_quotes(text) && text.find('"') == std::string_view::npos) {
      out += '"';
      out += text;
      out += '"';
    } else {
      out += text;
    }
    return;
  }
  default:
    out += '?';
  }
}

bool split_tokens(std::string_view line, std::vector<Token>& tokens, std::string* error) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (charset_isspace(line[i])) {
      ++i;
      continue;
    }
    Token token;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        if (error != nullptr)
          *error = "unterminated quote";
        return false;
      }
      token.text = std::string(line.substr(i + 1, close - i - 1));
      token.quoted = true;
      i = close + 1;
    } else {
      size_t start = i;
      while (i < line.size() && !charset_isspace(line[i]))
        ++i;
      token.text = std::string(line.substr(start, i - start));
    }
    tokens.push_back(std::move(token));
  }
  return true;
}

t_atom token_atom(const Token& token) {
  t_atom atom{};
  Kind kind = token.quoted ? Kind::symbol : classify(token.text);
  if (kind == Kind::integer) {
    std::string_view digits(token.text);
    if (!digits.empty() && digits.front() == '+')
      digits.remove_prefix(1);
    long value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
      atom_setlong(&atom, value);
      return atom;
    }
    // An integer beyond 64 bits keeps its magnitude as a float atom, the
    // nearest a patch can hold, rather than wrapping or turning into a word.
    kind = Kind::real;
  }
  if (kind == Kind::real) {
    atom_setfloat(&atom, read_double(token.text));
    return atom;
  }
  atom_setsym(&atom, gensym(token.text.c_str()));
  return atom;
}

std::optional<double> parse_sample(std::string_view text) {
  if (text.empty() || charset_isspace(text.front()))
    return std::nullopt;
  std::string copy(text);
  if (copy.find('\0') != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // A number beyond the range of a double reads as strtod rounds it
  // (infinity, or zero for a tiny one): it is still a number.
  if (end != copy.c_str() + copy.size())
    return std::nullopt;
  return value;
}

} // namespace wirrow::app
