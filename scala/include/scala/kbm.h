// Reading Scala keyboard-map files (.kbm) into map lists.
//
// The format: lines starting with "!" are comments. The values, one a line,
// are the map size, the first and the last note to retune, the middle note,
// the reference note, the reference frequency, the formal octave degree,
// then one mapping entry per key of the map: a scale degree, or "x" for a
// key that plays nothing. A value may carry a remark after it
// ("60 ! middle C"), and empty lines may follow the last value.
//
// Two loaders read these files: this library's reader (parse_kbm_text:
// wirrow --kbm, Pd's kbm, Tuning::load_kbm) and the mapname attribute's
// loader, which is stricter about how a line is written. review_kbm_text
// tells, for one file, every problem either of them finds, with its line
// and the loaders it makes refuse the file; every loader reports its
// problems from there, so the same file is told the same way wherever it
// is loaded. The reader's leniencies are warnings that name the loader
// that refuses them: a byte-order mark, white space before a "!" or
// around an "x", text after a value, a reference frequency in exponent
// form.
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

// The loaders of keyboard-map files, as flags of a set.
enum Loader : unsigned {
  mapname_loader = 1, // the mapname attribute, in Pd and in wirrow
  reader_loaders = 2, // parse_kbm_text: wirrow --kbm, Pd's kbm, Tuning::load_kbm
  all_loaders = 3,
};

// One problem of a file: its 1-based line (0 for the file as a whole),
// what is wrong, and the loaders that refuse the file for it (0 when
// every loader takes the file and only warns).
struct Finding {
  int line = 0;
  std::string reason;
  unsigned refused_by = 0;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Every problem of the bytes of a .kbm file, in line order. The one place
// where the problems of a map file are decided: each loader reports those
// it refuses for as errors and the rest as warnings (loader_problems).
// The reader's view stops at its first error; the mapname loader's is
// told line by line. [any thread]
std::vector<Finding> review_kbm_text(std::string_view bytes);

// "refused by: mapname, --kbm, kbm, Tuning::load_kbm" for the loaders of
// `refused_by`, or "all loaders take it" for none. [any thread]
std::string refused_by_text(unsigned refused_by);

// The findings as one loader reports them: those that make `loader`
// refuse the file as errors, the rest as warnings; a warning for what
// another loader refuses ends with "(refused by: mapname)", say.
// [any thread]
struct LoaderProblems {
  std::vector<Problem> errors;
  std::vector<Problem> warnings;
};
LoaderProblems loader_problems(const std::vector<Finding>& findings, Loader loader);

// What the mapname loader takes from a text whose line breaks are LF, line
// by line: the values (an "x" as −1) with their lines, and each line it
// refuses with the text it read there (an empty or blank line among the
// values is refused where it stands). With first_only it stops at the first refused line.
// last_line is the number of lines read. [any thread]
struct MapScan {
  std::vector<t_atom> values;
  std::vector<int> lines;
  std::vector<Problem> refused; // line and the line's text
  int last_line = 0;
};
MapScan scan_map(const char* bytes, long length, bool first_only);

} // namespace wirrow::kbm
