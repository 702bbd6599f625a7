// Comparing names as people type them: letter case ignored in Unicode,
// glob patterns, and the nearest names to a misspelt one. Shared by wirrow
// and wirrow-scales; uses nothing of the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wirrow::names {

// The case-folded code points of a UTF-8 text: each letter is replaced by
// its folded form as Unicode's case folding gives it (simple folding, and
// the full one for the few letters that fold to two: "ß" and "ẞ" become
// "ss"), for the Latin, Greek, Cyrillic and Armenian alphabets. Other code
// points stay as they are. A byte that is not part of well-formed UTF-8
// becomes a value above U+10FFFF of its own, so it matches only itself.
// Why not a Unicode library: a table of a few ranges covers every script
// that scale names and descriptions are written in, and the tools stay
// free of a large dependency for one comparison. [any thread]
std::u32string fold(std::string_view utf8);

// True when `needle` occurs in `haystack`, letter case ignored (fold).
// An empty needle occurs everywhere. [any thread]
bool contains_folded(std::string_view haystack, std::string_view needle);

// A shell-style pattern matched against a whole name, letter case ignored:
// "*" any run of characters, "?" one character, "[...]" one of a set
// ("a-z" ranges, "!" or "^" first negates, "]" first is a member), "\"
// takes the next character literally. Characters are code points, not
// bytes.
class Glob {
public:
  // The compiled pattern, or empty with *error set (one line, naming what
  // is wrong and where: "'[' at character 6 is not closed") when the
  // pattern is malformed. [any thread]
  // `offset` is added to the character numbers of the message: the place
  // of the pattern within a longer text.
  static std::optional<Glob> compile(std::string_view pattern, std::string* error,
                                     std::size_t offset = 0);

  // True when the pattern matches the whole of `name`. [any thread]
  bool matches(std::string_view name) const;

  // True when `text` holds a character that makes it a glob: * ? or [.
  static bool is_glob(std::string_view text);

private:
  struct Item {
    enum class Kind { literal, any, star, set } kind = Kind::literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges; // inclusive
  };
  std::vector<Item> items_;
};

// The edit distance between two texts after folding: the least number of
// characters inserted, deleted, replaced, or of two neighbours swapped,
// that turns one into the other. [any thread]
std::size_t distance(std::string_view a, std::string_view b);

// distance() of two texts already folded. [any thread]
std::size_t distance_folded(std::u32string_view a, std::u32string_view b);

// Up to `limit` names from `candidates` nearest to `wanted` by distance(),
// nearest first, ties in the order of the folded names; only names within
// a third of the wanted name's length (at least 1, at most 3 edits) count,
// and never the wanted name itself; when some names differ from it in
// letter case alone, only those. [any thread]
std::vector<std::string> nearest(std::string_view wanted,
                                 const std::vector<std::string>& candidates, std::size_t limit = 3);

// "did you mean: a, b, c?", or empty for no names. [any thread]
std::string did_you_mean(const std::vector<std::string>& names);

// "1 file", "2 files": a count and a noun in correct English (the plural
// given, or the noun with "s"). [any thread]
std::string count(long n, std::string_view singular, std::string_view plural = {});

} // namespace wirrow::names
