/*
 * Converts atoms to text, writes and reads the archive of named scales, and gathers the .scl files
 * under given paths. atoms_text and write_archive share append_atom, so a number is spelled the
 * same in a message and in the archive. Reading goes through the host's dictionary calls and
 * brings back no scale lists, so entries from archive_scales can't be handed to write_archive
 * without losing them. collect_scl_files only appends to `problems` and only ever sets `failed` to
 * true, so the caller initialises both and may reuse them over several calls.
 */
#include "archive.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace wirrow::scales {

namespace {

void append_atom(std::string& out, const t_atom& a) {
  switch (a.a_type) {
  case A_LONG:
    out += std::to_string(a.a_w.w_long);
    break;
  case A_FLOAT:
    out += scl::format_float(a.a_w.w_float);
    break;
  case A_SYM:
    out += a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
    break;
  default:
    break;
  }
}

} // namespace

std::string atoms_text(std::span<const t_atom> atoms) {
  std::string out;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (i > 0)
      out.push_back(' ');
    append_atom(out, atoms[i]);
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
    // test for control characters below. As unsigned, the bytes C3 A9 of an e-acute are both above
    // 0x7F and are copied unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (u < 0x20 || u == 0x7F) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
        out += buffer;
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::vector<Entry>> archive_scales(const t_dictionary* top) {
  void* found = nullptr;
  if (dictionary_getdictionary(top, gensym("scales"), &found) != ERR_NONE || found == nullptr)
    return std::nullopt;
  const auto* scales = static_cast<const t_dictionary*>(found);
  t_symbol* const description_key = gensym("description");
  std::vector<Entry> entries;
  const t_count count = dictionary_getentrycount(scales);
  for (t_count i = 0; i < count; ++i) {
    t_symbol* name = dictionary_getkey(scales, i);
    if (name == nullptr)
      continue;
    void* entry = nullptr;
    t_symbol* description = nullptr;
    // An entry that is not a dictionary is still listed, with an empty description, because
    // `description` then stays null.
    if (dictionary_getdictionary(scales, name, &entry) == ERR_NONE && entry != nullptr)
      dictionary_getsym(static_cast<const t_dictionary*>(entry), description_key, &description);
    entries.push_back({name->s_name, description != nullptr ? description->s_name : "", {}});
  }
  return entries;
}

void write_archive(std::ostream& out, std::span<const Entry> entries) {
  out << "{\"scales\":{";
  bool first = true;
  for (const Entry& e : entries) {
    // The separator comes before each scale, so none is left dangling after the last. No entries
    // at all still give a valid, empty "scales" object.
    std::string line = first ? "\n" : ",\n";
    first = false;
    line += json_string(e.name);
    line += ":{\"description\":";
    line += json_string(e.description);
    line += ",\"dulk\":[";
    for (std::size_t i = 0; i < e.list.size(); ++i) {
      if (i > 0)
        line.push_back(',');
      // Symbols never occur in a scale list; numbers only.
      append_atom(line, e.list[i]);
    }
    line += "]}";
    out << line;
  }
  out << "\n}}\n";
}

std::string scale_name(const std::filesystem::path& file) {
  // The extension is cut as four bytes, which is exact because has_scl_extension matched just
  // those: "Fifth.SCL" becomes "Fifth". A file named only ".scl" has no extension for
  // std::filesystem and keeps its name.
  std::string name = file.filename().string();
  if (has_scl_extension(file))
    name.resize(name.size() - 4);
  return scl::is_utf8(name) ? name : scl::cp1252_to_utf8(name);
}

bool has_scl_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // Only A to Z are folded, by hand, so the result does not depend on the locale and other bytes
  // stay as they are.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return ext == ".scl";
}

std::vector<std::filesystem::path> collect_scl_files(std::span<const std::filesystem::path> paths,
                                                     std::vector<std::string>& problems,
                                                     bool& failed) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const fs::path& path : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      problems.push_back(path.string() + ": no such file or folder");
      failed = true;
    } else if (fs::is_directory(status)) {
      std::vector<fs::path> found;
      fs::recursive_directory_iterator it(path, fs::directory_options::follow_directory_symlink,
                                          ec);
      // `ec` is tested first, so a failure to open the folder or to step on ends the walk. The
      // files found until then are kept and returned, along with the message.
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from `ec`, so that one entry whose type can't be read, such as a broken link,
        // is passed over without ending the walk.
        std::error_code file_ec;
        if (has_scl_extension(it->path()) && it->is_regular_file(file_ec))
          found.push_back(it->path());
      }
      if (ec) {
        problems.push_back(path.string() + ": can't read folder");
        failed = true;
      }
      // Directory iteration has no specified order, so sorting makes the result repeatable. Each
      // folder is sorted by itself, which keeps the order of `paths`; a file reached by two of
      // them is returned twice.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (!has_scl_extension(path)) {
      problems.push_back(path.string() + ": not a .scl file, skipped");
    } else {
      files.push_back(path);
    }
  }
  return files;
}

} // namespace wirrow::scales
