// Scale lists as atoms, the archive of named scales as JSON, and the .scl
// files a build reads.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/atom.h>
#include <wirrow/ext.h>

#include <scala/scl.h>

namespace wirrow::scales {

// The scale list of a scale (the tuning library's).
using scl::scale_list;

// Atoms as text on one line, separated by single spaces: integers in
// decimal, floats in the shortest form that reads back to the same double
// and always with a point (700.0), symbols as their text.
std::string atoms_text(std::span<const t_atom> atoms);

// A JSON string literal for UTF-8 text: quotes, backslashes and control
// characters escaped, everything else kept as it is.
std::string json_string(std::string_view text);

// A named scale of the archive.
struct Entry {
  std::string name;        // UTF-8; the key in "scales"
  std::string description; // UTF-8
  std::vector<t_atom> list;
};

// The names and descriptions of the scales of an archive that the host's
// dictionary_read gave (`top` stays the caller's), in the archive's order;
// "" for a scale without a description, each `list` left empty. Nothing
// when the archive has no "scales" dictionary. [main thread]
std::optional<std::vector<Entry>> archive_scales(const t_dictionary* top);

// Writes the archive: {"scales":{NAME:{"description":TEXT,"dulk":[...]},...}}
// with one scale a line, in the order given. Floats are written with a point
// always, so that a reader that makes integers of numbers without one gives
// back the same atoms.
void write_archive(std::ostream& out, std::span<const Entry> entries);

// The name of a scale file: its file name without the extension, as UTF-8
// (a name that is not UTF-8 is read as Windows-1252).
std::string scale_name(const std::filesystem::path& file);

// True for a name ending in ".scl", in any letter case.
bool has_scl_extension(const std::filesystem::path& file);

// The .scl files under the given paths: a file is taken as it stands, a
// folder is searched recursively for files ending in ".scl" (any case),
// following links. Within a folder the files come in name order. A path
// that does not exist, or a named file that is not a .scl file, gives a
// message in `problems` ("PATH: REASON") and is skipped; `failed` is set for
// the first kind only, a non-.scl file being just passed over.
std::vector<std::filesystem::path> collect_scl_files(std::span<const std::filesystem::path> paths,
                                                     std::vector<std::string>& problems,
                                                     bool& failed);

} // namespace wirrow::scales
