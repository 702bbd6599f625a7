#include <scala/scl.h>

#include "textfile.h"

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

namespace wirrow::scl {

namespace {

// Trimming, words, quoting and lines as the keyboard-map reader has them
// too.
using namespace textfile;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s)
    if (!is_digit(c))
      return false;
  return true;
}

// A comment is a line whose first character is "!". Lines whose "!" comes
// after white space are taken as comments too: such a line can be neither
// a description (a description starting with "!" is impossible in the
// format) nor a value, and reading it as one would only fail.
bool is_comment(std::string_view line) {
  std::string_view s = trim(line);
  return !s.empty() && s.front() == '!';
}

// A ratio term: digits only. Beyond 64 bits it becomes the nearest double,
// with a note; beyond the doubles' range, an error.
std::optional<Term> parse_term(std::string_view digits, int line, Scale& scale) {
  Term term;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), term.integer);
  if (ec == std::errc() && end == digits.data() + digits.size())
    return term;
  double approx = 0;
  auto [dend, dec] = std::from_chars(digits.data(), digits.data() + digits.size(), approx,
                                     std::chars_format::fixed);
  if (dec != std::errc() || dend != digits.data() + digits.size()) {
    scale.errors.push_back({line, "ratio term too large: " + quoted(digits)});
    return std::nullopt;
  }
  term.exact = false;
  term.approx = approx;
  scale.notes.push_back({line, "ratio term " + std::string(digits) +
                                   " is beyond 64 bits: taken as the nearest double " +
                                   format_float(approx)});
  return term;
}

} // namespace

std::optional<Pitch> parse_pitch(std::string_view word, int line, Scale& scale) {
  Pitch pitch;
  pitch.line = line;
  const bool has_point = word.find('.') != std::string_view::npos;
  const std::size_t slash = word.find('/');
  if (has_point) {
    std::string_view number = word;
    if (!number.empty() && number.front() == '+')
      number.remove_prefix(1);
    bool digits = false;
    for (char c : number)
      digits = digits || is_digit(c);
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                     std::chars_format::fixed);
    if (slash != std::string_view::npos || !digits || number.empty() ||
        end != number.data() + number.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      scale.errors.push_back({line, "not a pitch: " + quoted(word)});
      return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
      scale.errors.push_back({line, "cents value out of range: " + quoted(word)});
      return std::nullopt;
    }
    pitch.kind = Pitch::Kind::cents;
    pitch.cents = value;
    return pitch;
  }
  if (!word.empty() && word.front() == '-') {
    scale.errors.push_back({line, "a ratio must be positive: " + quoted(word)});
    return std::nullopt;
  }
  std::string_view num = word.substr(0, slash);
  std::string_view den =
      slash == std::string_view::npos ? std::string_view("1") : word.substr(slash + 1);
  if (!all_digits(num) || !all_digits(den)) {
    scale.errors.push_back({line, "not a pitch: " + quoted(word)});
    return std::nullopt;
  }
  auto n = parse_term(num, line, scale);
  if (!n)
    return std::nullopt;
  auto d = parse_term(den, line, scale);
  if (!d)
    return std::nullopt;
  // A zero term would reach the tuning as a pair whose denominator 0 means
  // cents, or as a ratio of 0: both silently wrong, so both are refused.
  if (n->as_double() == 0 || d->as_double() == 0) {
    scale.errors.push_back({line, "a ratio needs terms above 0: " + quoted(word)});
    return std::nullopt;
  }
  pitch.kind = slash == std::string_view::npos ? Pitch::Kind::integer : Pitch::Kind::ratio;
  pitch.numerator = *n;
  pitch.denominator = *d;
  return pitch;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1))
        return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2))
        return false;
      const unsigned char c1 = at(i + 1);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
        return false; // overlong, surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3))
        return false;
      const unsigned char c1 = at(i + 1);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return false; // overlong, beyond U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string cp1252_to_utf8(std::string_view bytes) {
  // Windows-1252's characters for 0x80..0x9F; 0 where it defines none.
  static constexpr char32_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    char32_t cp = c;
    if (c >= 0x80 && c <= 0x9F && high[c - 0x80] != 0)
      cp = high[c - 0x80];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string format_float(double value) {
  if (value != value)
    return "nan";
  if (value == std::numeric_limits<double>::infinity())
    return "inf";
  if (value == -std::numeric_limits<double>::infinity())
    return "-inf";
  char buffer[64];
  // From 1e16 on, the plain form would print digits beyond a double's
  // precision (the exact binary value); the exponent form keeps only the
  // digits that round-trip.
  const bool large = value >= 1e16 || value <= -1e16;
  auto [end, ec] =
      large ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) {
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
      text += ".0";
    else
      text.insert(e, ".0");
  }
  return text;
}

Scale parse_scl_text(std::string_view bytes) {
  Scale scale;
  std::string converted;
  // A UTF-8 byte-order mark is how some editors start a UTF-8 file; it says
  // how the text is encoded and is no part of its first line.
  if (bytes.starts_with("\xef\xbb\xbf"))
    bytes.remove_prefix(3);
  std::string_view text = bytes;
  if (!is_utf8(bytes)) {
    converted = cp1252_to_utf8(bytes);
    text = converted;
    scale.converted = true;
  }
  const std::vector<Line> lines = split_lines(text);
  const int last_line = lines.empty() ? 0 : lines.back().number;

  std::size_t i = 0;
  auto next_value_line = [&]() -> const Line* {
    while (i < lines.size() && is_comment(lines[i].text))
      ++i;
    return i < lines.size() ? &lines[i++] : nullptr;
  };

  const Line* description = next_value_line();
  if (!description) {
    scale.errors.push_back({last_line, "no description line"});
    return scale;
  }
  scale.description = std::string(trim(description->text));

  const Line* count_line = next_value_line();
  if (!count_line) {
    scale.errors.push_back({last_line, "no count line after the description"});
    return scale;
  }
  const std::string_view count_word = first_word(count_line->text);
  long count = 0;
  if (count_word.empty()) {
    scale.errors.push_back({count_line->number, "count expected, found an empty line"});
    return scale;
  }
  if (!all_digits(count_word)) {
    scale.errors.push_back({count_line->number, "count expected, found " + quoted(count_word)});
    return scale;
  }
  auto [end, ec] = std::from_chars(count_word.data(), count_word.data() + count_word.size(), count);
  if (ec != std::errc() || count > std::numeric_limits<int32_t>::max()) {
    scale.errors.push_back({count_line->number, "count too large: " + quoted(count_word)});
    return scale;
  }
  if (count == 0) {
    scale.errors.push_back({count_line->number, "count 0: a scale needs at least one pitch"});
    return scale;
  }

  for (long k = 1; k <= count; ++k) {
    const Line* line = next_value_line();
    if (!line) {
      scale.errors.push_back({last_line, "file ends after " + std::to_string(k - 1) + " of " +
                                             std::to_string(count) + " pitches"});
      return scale;
    }
    const std::string_view word = first_word(line->text);
    if (word.empty()) {
      scale.errors.push_back({line->number, "pitch " + std::to_string(k) + " of " +
                                                std::to_string(count) +
                                                " expected, found an empty line"});
      return scale;
    }
    auto pitch = parse_pitch(word, line->number, scale);
    if (!pitch)
      return scale;
    scale.pitches.push_back(*pitch);
  }

  // Blank lines may follow the last pitch; anything else means the count
  // and the pitch lines disagree.
  while (const Line* line = next_value_line()) {
    if (!trim(line->text).empty()) {
      scale.errors.push_back({line->number, "text after the last of " + std::to_string(count) +
                                                " pitches: " + quoted(trim(line->text))});
      return scale;
    }
  }
  return scale;
}

Scale read_scl_file(const std::filesystem::path& file) {
  return textfile::read_file(file, parse_scl_text);
}

} // namespace wirrow::scl
