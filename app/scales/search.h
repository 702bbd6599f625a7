// Finding named scales by words, as people type a search: every word in
// the name or the description, in any order, letter case ignored; and
// the nearest names when nothing is found. wirrow-scales list, the
// plug-in's search message and the suggestions for an unknown scale name
// all go through this one matcher. Uses nothing of the host.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"

namespace wirrow::names {

// A search of named scales. The pattern is split into words at white
// space ("\ " keeps a space inside a word). A scale is found when every
// word is found in it, in any order:
// - a word with a glob character (* ? [) is matched against the whole
//   name (Glob), so "werck*" lists the Werckmeister family;
// - any other word is looked for in the name or in the description
//   ("\" takes the next character literally), so "Werckmeister III" and
//   "III werckmeister" both find werck3.
// Both ignore letter case (fold). Why words and not one literal string:
// users type the words they remember of a description, not its exact
// wording ("equal 31" for "Cycle of 31 equal beating fifths"); a literal
// phrase still finds what it found before, since all its words occur.
// The empty pattern finds everything.
class NameSearch {
public:
  // The search, or empty with *error set for a malformed glob word; the
  // message numbers characters from the start of the whole pattern
  // ("'[' is not closed at character 8"). [any thread]
  static std::optional<NameSearch> compile(std::string_view pattern, std::string* error);

  // A search of the words of a text taken literally (no globs): what is
  // suggested for a scale name that does not exist. [any thread]
  static NameSearch literal(std::string_view text);

  // True when the scale of that name and description is found. [any thread]
  bool matches(std::string_view name, std::string_view description) const;

  // True when some word is a glob (matched against names only).
  bool is_glob() const;

  // Up to `limit` names of a list of scales (names[i] described by
  // descriptions[i]; a shorter descriptions counts as empty ones) to
  // suggest for this search, nearest first:
  // 1. the names within a few edits of the whole pattern (nearest), for a
  //    pattern without globs; "werk3" gives werck3;
  // 2. else the names the search finds, shortest first ("Werckmeister
  //    III" taken as a name gives werck3 first);
  // 3. else the scales in which every literal word is within a few edits
  //    (a third of its length, 1 to 3) of a word of the name or the
  //    description, the glob words matching as they stand; fewest edits
  //    in all first, then the shortest names. "Werkmeister III" gives
  //    werck3 and its kin.
  // Ties go in the order of the folded names.
  // Nothing when no name comes near. [any thread]
  std::vector<std::string> suggest(std::span<const std::string> names,
                                   std::span<const std::string> descriptions,
                                   std::size_t limit = 3) const;

private:
  struct Word {
    std::optional<Glob> glob;
    std::u32string text; // folded; the literal text for a word without glob
  };
  std::vector<Word> words_;
  std::string pattern_;
};

} // namespace wirrow::names
