#include "search.h"

#include <algorithm>
#include <tuple>

namespace wirrow::names {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A word of a pattern as typed, and the number of characters before it.
struct RawWord {
  std::string text;
  std::size_t first = 0;
};

// The words of a pattern: runs between unescaped white space. A "\" and
// the character after it stay in the word as they are.
std::vector<RawWord> split(std::string_view pattern) {
  std::vector<RawWord> words;
  std::size_t characters = 0; // code points before i
  bool inside = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (!inside && !is_space(c)) {
      words.push_back({{}, characters});
      inside = true;
    }
    if (inside && is_space(c)) {
      inside = false;
    } else if (inside) {
      words.back().text += c;
      if (c == '\\' && i + 1 < pattern.size()) {
        words.back().text += pattern[++i];
        if ((static_cast<unsigned char>(pattern[i]) & 0xC0) != 0x80)
          ++characters;
      }
    }
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++characters;
  }
  return words;
}

// The text of a literal word: each "\" takes the next character as it is.
std::string unescape(std::string_view word) {
  std::string text;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size())
      ++i;
    text += word[i];
  }
  return text;
}

bool contains(const std::u32string& haystack, const std::u32string& needle) {
  return haystack.find(needle) != std::u32string::npos;
}

// The words of a folded text for near matches: runs of letters and digits
// (every code point beyond ASCII counts as a letter).
std::vector<std::u32string> tokens(const std::u32string& text) {
  std::vector<std::u32string> out;
  std::u32string current;
  for (char32_t c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80;
    if (letter) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty())
    out.push_back(std::move(current));
  return out;
}

// The edits a word may be away from a word of a scale: a third of its
// length, 1 to 3, as for nearest().
std::size_t tolerance(const std::u32string& word) {
  return std::clamp<std::size_t>(word.size() / 3, 1, 3);
}

} // namespace

std::optional<NameSearch> NameSearch::compile(std::string_view pattern, std::string* error) {
  NameSearch search;
  search.pattern_ = pattern;
  for (const RawWord& raw : split(pattern)) {
    Word word;
    if (Glob::is_glob(raw.text)) {
      word.glob = Glob::compile(raw.text, error, raw.first);
      if (!word.glob)
        return std::nullopt;
    }
    word.text = fold(word.glob ? raw.text : unescape(raw.text));
    search.words_.push_back(std::move(word));
  }
  return search;
}

NameSearch NameSearch::literal(std::string_view text) {
  NameSearch search;
  search.pattern_ = text;
  for (const RawWord& raw : split(text))
    search.words_.push_back({std::nullopt, fold(raw.text)});
  return search;
}

bool NameSearch::matches(std::string_view name, std::string_view description) const {
  if (words_.empty())
    return true;
  const std::u32string folded_name = fold(name);
  std::optional<std::u32string> folded_description; // folded when first needed
  for (const Word& word : words_) {
    if (word.glob) {
      if (!word.glob->matches(name))
        return false;
      continue;
    }
    if (contains(folded_name, word.text))
      continue;
    if (!folded_description)
      folded_description = fold(description);
    if (!contains(*folded_description, word.text))
      return false;
  }
  return true;
}

bool NameSearch::is_glob() const {
  return std::any_of(words_.begin(), words_.end(), [](const Word& w) { return w.glob; });
}

std::vector<std::string> NameSearch::suggest(std::span<const std::string> names,
                                             std::span<const std::string> descriptions,
                                             std::size_t limit) const {
  const auto description = [&](std::size_t i) {
    return i < descriptions.size() ? std::string_view(descriptions[i]) : std::string_view();
  };
  // 1. A misspelt name.
  if (!is_glob() && !pattern_.empty()) {
    const std::vector<std::string> candidates(names.begin(), names.end());
    std::vector<std::string> near = nearest(pattern_, candidates, limit);
    if (!near.empty())
      return near;
  }
  // Why shorter names first: an archive names a scale's variants after it
  // with something added (werck3, werck3_eb, werck3_mod), so the shortest
  // is the one most likely meant.
  using Ranked = std::tuple<std::size_t, std::size_t, std::u32string, std::size_t>;
  const auto first = [&](std::vector<Ranked>& ranked) {
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> result;
    for (std::size_t k = 0; k < ranked.size() && k < limit; ++k)
      result.push_back(names[std::get<3>(ranked[k])]);
    return result;
  };
  // 2. What the words find.
  if (words_.empty())
    return {};
  std::vector<Ranked> found; // 0 edits, length, folded name, index
  for (std::size_t i = 0; i < names.size(); ++i)
    if (matches(names[i], description(i))) {
      std::u32string name = fold(names[i]);
      found.emplace_back(0, name.size(), std::move(name), i);
    }
  if (!found.empty())
    return first(found);
  // 3. Misspelt words.
  const bool any_literal =
      std::any_of(words_.begin(), words_.end(), [](const Word& w) { return !w.glob; });
  if (!any_literal)
    return {};
  std::vector<Ranked> near; // edits, length, folded name, index
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::u32string name = fold(names[i]);
    const std::u32string text = fold(description(i));
    std::vector<std::u32string> words;
    bool ok = true;
    std::size_t edits = 0;
    for (const Word& word : words_) {
      if (word.glob) {
        ok = word.glob->matches(names[i]);
      } else if (!contains(name, word.text) && !contains(text, word.text)) {
        if (words.empty()) {
          words = tokens(text);
          for (std::u32string& w : tokens(name))
            words.push_back(std::move(w));
          words.push_back(name);
        }
        std::size_t best = word.text.size() + 1;
        for (const std::u32string& w : words)
          best = std::min(best, distance_folded(word.text, w));
        ok = best <= tolerance(word.text);
        edits += best;
      }
      if (!ok)
        break;
    }
    if (ok)
      near.emplace_back(edits, name.size(), name, i);
  }
  return first(near);
}

} // namespace wirrow::names
