// Reading Scala keyboard-map files (.kbm) into map lists.
//
// The format: lines starting with "!" are comments. The values, one a line,
// are the map size, the first and the last note to retune, the middle note,
// the reference note, the reference frequency, the formal octave degree,
// then one mapping entry per key of the map: a scale degree, or "x" for a
// key that plays nothing.
//
// This is the library's own reader, for code that reads a file it was given
// (wirrow --kbm, a developer's object). It accepts what real files contain
// and the mapname attribute's loader refuses, and reports each such
// leniency as a warning: a byte-order mark, CR LF or lone CR line ends,
// empty lines, a comment after a value ("60 ! middle C"), white space
// before a "!" or around an "x", a reference frequency in exponent form, a
// map size of 0 without its formal octave degree. The mapname attribute
// keeps its own loader and its messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/atom.h>

#include "scala/scl.h"

namespace wirrow::kbm {

using scl::Problem;

struct Map {
  // The map list, ready for scala_updateMap: seven header values (map
  // size, first note, last note, middle note, reference note as integer
  // atoms, the reference frequency as a float atom, the formal octave
  // degree), then the entries as integer atoms, −1 for "x". Empty when the
  // text has errors.
  std::vector<t_atom> list;
  // The 1-based line of each value of `list` (0 for a value that the file
  // left out and the reader supplied).
  std::vector<int> lines;
  std::vector<Problem> errors;   // the file cannot be used; empty when it can
  std::vector<Problem> warnings; // read, leniently or with a doubt
  bool ok() const { return errors.empty(); }
};

// Reads the bytes of a .kbm file. Never throws. The reader stops at the
// first error. Checks: the seven header values present (a map size of 0
// may leave out the formal octave degree, taken as 12, with a warning),
// whole numbers without a sign for every value but the reference
// frequency, notes 0 to 127, a reference frequency above 0 and finite,
// "x" only among the entries. Fewer entries than the map size leave the
// keys after them unmapped, more are kept but never played (a warning
// either way). [any thread]
Map parse_kbm_text(std::string_view bytes);

// Reads and parses a file. A file that cannot be read gives one error on
// line 0, "can't read file". [any thread]
Map read_kbm_file(const std::filesystem::path& file);

} // namespace wirrow::kbm
