#include "scala/format.h"

#include <wirrow/sysmem.h>

#include <charconv>
#include <cmath>
#include <cstdint>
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

void append_long(std::string& out, t_atom_long value) {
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
    t_atom_long value = 0;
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
  if (text.empty())
    return std::nullopt;
  if (classify(text) == Kind::symbol) {
    // Besides decimal numbers: nan, inf and infinity, any letter case,
    // with an optional sign. Not hexadecimal (0x45) nor nan(...).
    std::string_view word = text;
    const bool negative = word.front() == '-';
    if (word.front() == '+' || word.front() == '-')
      word.remove_prefix(1);
    std::string lower(word);
    for (char& ch : lower)
      ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    if (lower == "nan")
      return negative ? -std::nan("") : std::nan("");
    if (lower == "inf" || lower == "infinity")
      return negative ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
  }
  // A number beyond the range of a double reads as strtod rounds it
  // (infinity, or zero for a tiny one): it is still a number.
  return read_double(std::string(text));
}

std::string escape_text(std::string_view text) {
  std::string out;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto hex = [&](unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = at(i);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0xC2 || c > 0xF4) {
      hex(c);
      ++i;
    } else {
      // A well-formed UTF-8 sequence of a character that can be shown is
      // kept; anything else is shown byte by byte.
      const size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      bool ok = i + length <= text.size();
      uint32_t value = c & (0x7F >> length);
      for (size_t k = 1; ok && k < length; ++k) {
        ok = (at(i + k) & 0xC0) == 0x80;
        value = (value << 6) | (at(i + k) & 0x3F);
      }
      const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      ok = ok && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF) &&
           value >= 0xA0;
      if (!ok) {
        hex(c);
        ++i;
        continue;
      }
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

} // namespace wirrow::app
