/*
 * Looks for pitches in a parsed scale that were probably meant otherwise, by setting each parsed
 * value beside the text it came from. The text is split into lines numbered as the reader numbers
 * them, and each Pitch's line number leads back to its wording for the message. One pass checks
 * for bare integers with something after them and for descending pitches; the last pitch is then
 * checked as the period. The parsed scale must come from the same bytes, or the messages would
 * quote the wrong lines.
 */
#include "sclcheck.h"

#include <cmath>
#include <string>

namespace wirrow::scl {

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// The lines of a text split at LF, CR LF and lone CR, numbered from 1 as
// the reader numbers them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      start = i + 1;
    }
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

// The pitch as written (its first word) and what follows it on the line.
struct Written {
  std::string_view word;
  std::string_view rest;
};

// For "  3 / 2" the word is "3" and the rest "/ 2"; a blank line gives two empty views.
Written written(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && blank(line[i]))
    ++i;
  std::size_t end = i;
  while (end < line.size() && !blank(line[end]))
    ++end;
  std::size_t rest = end;
  while (rest < line.size() && blank(line[rest]))
    ++rest;
  return {line.substr(i, end - i), line.substr(rest)};
}

double cents_of(const Pitch& p) {
  if (p.kind == Pitch::Kind::cents)
    return p.cents;
  // Puts ratios on the same scale as cents, so that mixed files can be compared: 3/2 gives about
  // 701.955 and 1/1 gives 0.
  return 1200.0 * std::log2(p.numerator.as_double() / p.denominator.as_double());
}

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

} // namespace

std::vector<Problem> scale_warnings(std::string_view bytes, const Scale& scale) {
  std::vector<Problem> warnings;
  if (!scale.ok() || scale.pitches.empty())
    return warnings;
  // Held in a variable of its own because the lines below are views into it when the text was
  // converted.
  const std::string converted = scale.converted ? cp1252_to_utf8(bytes) : std::string();
  const std::vector<std::string_view> lines = split(scale.converted ? converted : bytes);
  auto text_at = [&](int line) {
    return line >= 1 && static_cast<std::size_t>(line) <= lines.size()
               ? written(lines[static_cast<std::size_t>(line) - 1])
               : Written{};
  };
  for (std::size_t k = 0; k < scale.pitches.size(); ++k) {
    const Pitch& p = scale.pitches[k];
    const Written w = text_at(p.line);
    // A rest that starts with "!" is taken as a remark and gives no warning. A rest that is not
    // empty also proves that text_at found the line, so the direct index below is in range.
    if (p.kind == Pitch::Kind::integer && !w.rest.empty() && w.rest[0] != '!') {
      const std::string n(w.word);
      std::string_view shown = lines[static_cast<std::size_t>(p.line) - 1];
      // Cuts a trailing remark off the quotation: "3 / 2 ! fifth" is shown as "3 / 2", and the
      // advice reads "3/2".
      shown = shown.substr(0, shown.find('!'));
      while (!shown.empty() && blank(shown.front()))
        shown.remove_prefix(1);
      while (!shown.empty() && blank(shown.back()))
        shown.remove_suffix(1);
      if (w.rest[0] == '/')
        warnings.push_back({p.line, in_quotes(shown) + " is read as the ratio " + n +
                                        "/1 (a blank ends the pitch): write it without blanks, "
                                        "as " +
                                        n + "/" + std::string(written(w.rest.substr(1)).word)});
      else
        warnings.push_back({p.line, in_quotes(shown) + " is read as the ratio " + n +
                                        "/1 (a value without a point is a ratio): write " + n +
                                        ".0 for cents"});
    }
    // Compares neighbours only, and equal pitches pass. With 5/4 (about 386 cents) followed by 9/8
    // (about 204), the second is reported; a later 4/3 is measured against 9/8 and passes.
    if (k > 0 && cents_of(p) < cents_of(scale.pitches[k - 1]))
      warnings.push_back({p.line, "pitch " + std::to_string(k + 1) + ", " + in_quotes(w.word) +
                                      ", lies below pitch " + std::to_string(k) + ", " +
                                      in_quotes(text_at(scale.pitches[k - 1].line).word) +
                                      ": the pitches descend here"});
  }
  // The early return for an empty scale is what makes back() valid here.
  const Pitch& period = scale.pitches.back();
  if (cents_of(period) <= 0)
    warnings.push_back({period.line, "the period (the last pitch), " +
                                         in_quotes(text_at(period.line).word) +
                                         ", is at or below 1/1: the scale does not rise from one "
                                         "period to the next"});
  return warnings;
}

} // namespace wirrow::scl
