// Checking keyboard-map files (.kbm) as the tuning library reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <wirrow/atom.h>

#include <scala/scl.h>

namespace wirrow::scales {

struct KbmCheck {
  std::vector<scl::Problem> errors;   // the library would refuse or misread the file
  std::vector<scl::Problem> warnings; // read, but probably not what was meant
  std::vector<t_atom> list;           // the map list, "x" as −1 (as far as read)
  bool ok() const { return errors.empty(); }
};

// Checks the text of a keyboard-map file whose line breaks are LF (as the
// host's text reading gives it). Each line is read with the library's line
// reader and classified as the library's map-file parser does: a comment
// ("!" first), a number (digits, points and white space; a point makes it a
// float), "x" or "X"; anything else is an error. Then the values are
// checked as a map list: at least six, a map size other than 0 with its
// formal octave degree, a reference frequency above 0, "x" only among the
// mapping entries. [main thread]
KbmCheck check_kbm_text(std::string_view text);

// Reads a file through the host (as the mapname attribute does: CR LF and
// lone CR become LF) and checks it. A plain name is taken relative to the
// working folder, or, with on_search_path, looked for on the host's search
// path as the mapname attribute looks for it. A file that cannot be found
// or read gives one error on line 0. [main thread]
KbmCheck check_kbm_file(const std::string& path, bool on_search_path = false);

} // namespace wirrow::scales
