// Scale and keyboard-map files for wirrow: read through the tuning library's
// readers, installed through the object's scale and map attributes (so that
// the object counts as retuned and announces them as a patch would).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <wirrow/atom.h>

#include "options.h"

namespace wirrow::app {

// Reads a .scl file into its scale list. False when the file cannot be
// read or has an error; then every error was written to `err` as "wirrow:
// PATH:LINE: error: REASON" (notes of the reader likewise, as "note").
// [main thread]
bool read_scale_file(const std::string& path, std::vector<t_atom>& list, std::ostream& err);

// Reads a .kbm file with the library's lenient reader into its map list.
// Warnings are written to `err` ("wirrow: PATH:LINE: warning: REASON")
// whether or not it can be used; false after the errors. [main thread]
bool read_map_file(const std::string& path, std::vector<t_atom>& list, std::ostream& err);

// Sets `attribute` ("scale" or "map") of the object to the list. The
// reason when the object's class has no such attribute ("CLASS has no
// tuning"), else none. [main thread]
std::optional<std::string> install_list(void* object, const std::string& class_name,
                                        const char* attribute, const std::vector<t_atom>& list);

// Installs the lists of the --scl and --kbm files (options.scale_list, then
// options.map_list, those that are not empty) into a new object. The
// reason when one cannot be installed, else none. [main thread]
std::optional<std::string> install_option_lists(void* object, const std::string& class_name,
                                                const Options& options);

} // namespace wirrow::app
