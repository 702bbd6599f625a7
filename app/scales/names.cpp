/*
 * Turns UTF-8 names into case-folded code points and compares those, so that substring search,
 * globs and edit distance treat letter case alike. fold() decodes one code point at a time and
 * passes it to a mapping of letter ranges. compile() runs the same two helpers over a pattern,
 * which is why its literals can be compared directly with the folded text in matches(). nearest()
 * ranks candidates by distance(), and did_you_mean() puts a list of names into a sentence. No
 * state is shared between calls, and a compiled Glob is only read while matching.
 */
#include "names.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace wirrow::names {

namespace {

// A byte outside well-formed UTF-8 stands for itself above the code space.
constexpr char32_t stray_byte = 0x110000;

// Decodes the next code point at bytes[i] and advances i; a malformed
// sequence gives its first byte as a stray byte.
char32_t next_code_point(std::string_view bytes, std::size_t& i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const std::size_t n = bytes.size();
  const unsigned char c = at(i);
  // The bounds test comes first, so a sequence cut off by the end of the text fails here instead
  // of reading past it.
  const auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Continuation bytes, C0, C1 and F5 to FF start no well-formed sequence; they leave length at 0
  // and end as stray bytes. For C3 A9 the lead byte gives 3, and (3 << 6) | 0x29 makes 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
    minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
    minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
    minimum = 0x10000;
  }
  bool ok = length > 0;
  for (std::size_t k = 1; ok && k < length; ++k) {
    ok = cont(i + k);
    if (ok)
      value = (value << 6) | (at(i + k) & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. A failure consumes one
  // byte only, so the bytes after it are tried afresh as possible starts.
  if (!ok || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return stray_byte + c;
  }
  i += length;
  return value;
}

// In a block where letters come in pairs (capital, small), the capital
// stands on the even (or, with odd_capital, the odd) code point.
char32_t pair_fold(char32_t c, bool odd_capital) {
  // With odd_capital false, 0x100 becomes 0x101 and 0x101 stays; with it true, 0x139 becomes
  // 0x13A.
  const bool capital = (c % 2 == 1) == odd_capital;
  return capital ? c + 1 : c;
}

// Appends the folded form of one code point.
void fold_into(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out += c >= 'A' && c <= 'Z' ? c + 32 : c;
    return;
  }
  if (c == 0xDF || c == 0x1E9E) { // sharp s, small and capital
    out += U"ss";
    return;
  }
  if (c == 0xB5) { // micro sign
    out += 0x3BC;
    return;
  }
  // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
    out += c + 32;
    return;
  }
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) { // capital I with dot above
      out += U"i\u0307";
      return;
    }
    // The single letters must be taken out before the pair rules, which would turn 0x138 into
    // 0x139, a different letter. They also shift the parity: capitals are odd from 0x139 to 0x148
    // and again from 0x179.
    if (c == 0x131 || c == 0x138) // dotless i, kra: no capital pair
      out += c;
    else if (c == 0x149) // n preceded by apostrophe
      out += U"\u02BCn";
    else if (c == 0x178) // capital Y with diaeresis
      out += 0xFF;
    else if (c == 0x17F) // long s
      out += 's';
    else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      out += pair_fold(c, true);
    else
      out += pair_fold(c, false);
    return;
  }
  // Greek.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) {
    out += c + 32;
    return;
  }
  if (c == 0x386) {
    out += 0x3AC;
    return;
  }
  if (c >= 0x388 && c <= 0x38A) {
    out += c + 37;
    return;
  }
  if (c == 0x38C) {
    out += 0x3CC;
    return;
  }
  if (c == 0x38E || c == 0x38F) {
    out += c + 63;
    return;
  }
  if (c == 0x3C2) { // final sigma
    out += 0x3C3;
    return;
  }
  if (c >= 0x3D8 && c <= 0x3EF) {
    out += pair_fold(c, false);
    return;
  }
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) {
    out += c + 80;
    return;
  }
  if (c >= 0x410 && c <= 0x42F) {
    out += c + 32;
    return;
  }
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
    out += pair_fold(c, false);
    return;
  }
  // This capital's small form stands at the far end of the run, so the pairs between them have
  // their capitals on odd code points.
  if (c == 0x4C0) {
    out += 0x4CF;
    return;
  }
  if (c >= 0x4C1 && c <= 0x4CE) {
    out += pair_fold(c, true);
    return;
  }
  // Armenian.
  if (c >= 0x531 && c <= 0x556) {
    out += c + 48;
    return;
  }
  // Latin Extended Additional (Vietnamese and others).
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) {
    out += pair_fold(c, false);
    return;
  }
  out += c;
}

} // namespace

std::u32string fold(std::string_view utf8) {
  std::u32string out;
  // No code point folds to more code points than it has bytes ("ß" has two and gives two), so this
  // reservation is enough for the whole text.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();)
    fold_into(out, next_code_point(utf8, i));
  return out;
}

bool contains_folded(std::string_view haystack, std::string_view needle) {
  return fold(haystack).find(fold(needle)) != std::u32string::npos;
}

// A backslash alone does not count, and the syntax is not checked: "a[b" gives true although
// compile() rejects it.
bool Glob::is_glob(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

std::optional<Glob> Glob::compile(std::string_view pattern, std::string* error,
                                  std::size_t offset) {
  // Decoding the whole pattern first lets the look-ahead and the error positions below count
  // characters, not bytes.
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < pattern.size();)
    points.push_back(next_code_point(pattern, i));
  auto folded = [](char32_t c) {
    std::u32string f;
    fold_into(f, c);
    // A letter that folds to two ("ß") stands for its first in a set.
    return f.empty() ? c : f[0];
  };
  // `at` is a 0-based index into points, and the message counts from 1: index 5 with offset 0 is
  // character 6.
  auto fail = [&](std::size_t at, const std::string& what) {
    if (error != nullptr)
      *error = what + " at character " + std::to_string(offset + at + 1);
    return std::nullopt;
  };
  Glob glob;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    Item item;
    if (c == '*') {
      item.kind = Item::Kind::star;
    } else if (c == '?') {
      item.kind = Item::Kind::any;
    } else if (c == '\\') {
      if (i + 1 == points.size())
        return fail(i, "a lone '\\' ends the pattern");
      // One character can fold to two, so "ß" adds two literal items, just as fold() gives two
      // code points for it in the name.
      std::u32string f;
      fold_into(f, points[++i]);
      for (char32_t p : f)
        glob.items_.push_back({Item::Kind::literal, p, false, {}});
      continue;
    } else if (c == '[') {
      item.kind = Item::Kind::set;
      const std::size_t open = i;
      std::size_t k = i + 1;
      if (k < points.size() && (points[k] == '!' || points[k] == '^')) {
        item.negated = true;
        ++k;
      }
      // Keeps a "]" in first place, also after "!" or "^", from closing the set: "[]a]" holds "]"
      // and "a". It follows that "[]" is unclosed.
      bool first = true;
      bool closed = false;
      for (; k < points.size(); ++k) {
        char32_t low = points[k];
        if (low == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        // Unescaping comes after the test for the closing bracket, so "\]" is a member and does
        // not end the set.
        if (low == '\\' && k + 1 < points.size())
          low = points[++k];
        char32_t high = low;
        // A "-" right before the closing bracket is an ordinary member: "[a-]" holds "a" and "-".
        if (k + 2 < points.size() && points[k + 1] == '-' && points[k + 2] != ']') {
          high = points[k + 2];
          k += 2;
          if (high == '\\' && k + 1 < points.size())
            high = points[++k];
          if (high < low)
            return fail(k, "a range that runs backwards ends");
        }
        item.ranges.emplace_back(folded(low), folded(high));
        // A range of capitals also takes the small letters it folds to.
        if (low != high)
          item.ranges.emplace_back(low, high);
      }
      if (!closed)
        return fail(open, "'[' is not closed");
      // Leaves i on the closing bracket; the loop's own increment steps past it.
      i = k;
    } else {
      std::u32string f;
      fold_into(f, c);
      for (char32_t p : f)
        glob.items_.push_back({Item::Kind::literal, p, false, {}});
      continue;
    }
    glob.items_.push_back(std::move(item));
  }
  return glob;
}

bool Glob::matches(std::string_view name) const {
  const std::u32string text = fold(name);
  auto one = [&](const Item& item, char32_t c) {
    switch (item.kind) {
    case Item::Kind::literal:
      return item.literal == c;
    case Item::Kind::any:
      return true;
    case Item::Kind::set: {
      bool in = false;
      for (auto [low, high] : item.ranges)
        in = in || (c >= low && c <= high);
      return in != item.negated;
    }
    case Item::Kind::star:
      break;
    }
    return false;
  };
  // The usual matching with one resumable star: on a mismatch, the last
  // star takes one more character.
  std::size_t p = 0, t = 0;
  // items_.size() stands for "no star met yet". In "*ab" against "aab", the second "a" fails
  // against "b", so resume goes from 0 to 1 and the match succeeds from there.
  std::size_t star = items_.size(), resume = 0;
  while (t < text.size()) {
    if (p < items_.size() && items_[p].kind == Item::Kind::star) {
      star = p++;
      resume = t;
    } else if (p < items_.size() && one(items_[p], text[t])) {
      ++p;
      ++t;
    } else if (star != items_.size()) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Stars left over match the empty run; any other item left over means that the name was too
  // short.
  while (p < items_.size() && items_[p].kind == Item::Kind::star)
    ++p;
  return p == items_.size();
}

std::size_t distance(std::string_view a, std::string_view b) {
  return distance_folded(fold(a), fold(b));
}

std::size_t distance_folded(std::u32string_view a, std::u32string_view b) {
  // Three rows of the optimal-string-alignment table.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  // The row for an empty `a`: reaching the first j characters of `b` takes j insertions. With `a`
  // empty it is also the result.
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
      // Swapped neighbours cost one edit on top of the table two rows and two columns back: "ab"
      // to "ba" gives before[0] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // After both swaps `previous` holds the row just filled, `before` the one above it, and `row`
    // the oldest buffer, ready to be overwritten.
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

std::vector<std::string> nearest(std::string_view wanted,
                                 const std::vector<std::string>& candidates, std::size_t limit) {
  const std::size_t length = fold(wanted).size();
  // A folded length of 5 allows 1 edit, 7 allows 2, and 12 would give 4 but is held to 3.
  const std::size_t within = std::clamp<std::size_t>(length / 3, 1, 3);
  std::vector<std::tuple<std::size_t, std::u32string, const std::string*>> found;
  for (const std::string& name : candidates) {
    if (name == wanted)
      continue;
    const std::size_t d = distance(wanted, name);
    if (d <= within)
      found.emplace_back(d, fold(name), &name);
  }
  // Sorts by distance, then folded name, then address, which for elements of one vector is their
  // order in `candidates`. The pointers stay valid because `candidates` is not changed here.
  std::sort(found.begin(), found.end());
  // A name that differs in letter case alone is the one meant.
  if (!found.empty() && std::get<0>(found.front()) == 0)
    std::erase_if(found, [](const auto& f) { return std::get<0>(f) != 0; });
  std::vector<std::string> result;
  for (std::size_t i = 0; i < found.size() && i < limit; ++i)
    result.push_back(*std::get<2>(found[i]));
  return result;
}

std::string did_you_mean(const std::vector<std::string>& names) {
  if (names.empty())
    return {};
  std::string text = "did you mean: ";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i > 0 ? ", " : "") + names[i];
  return text + "?";
}

std::string count(long n, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(n) + " ";
  // Minus one takes the singular too: "-1 file", but "0 files".
  if (n == 1 || n == -1)
    return text + std::string(singular);
  return text + (plural.empty() ? std::string(singular) + "s" : std::string(plural));
}

} // namespace wirrow::names
