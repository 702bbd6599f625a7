#include "scala/checks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <archive.h>
#include <kbmcheck.h>
#include <names.h>

#include "scala/format.h"

namespace wirrow::app {

namespace {

bool is_setting_name(const t_atom& atom) {
  return atom.a_type == A_SYM && atom.a_w.w_sym != nullptr && atom.a_w.w_sym->s_name != nullptr &&
         atom.a_w.w_sym->s_name[0] == '@';
}

std::string atoms_text(std::span<const t_atom> atoms) {
  std::string text;
  for (const t_atom& atom : atoms) {
    if (!text.empty())
      text += ' ';
    append_atom(text, atom);
  }
  return text;
}

bool is_number(const t_atom& atom) {
  return atom.a_type == A_LONG || atom.a_type == A_FLOAT;
}

double number(const t_atom& atom) {
  return atom.a_type == A_LONG ? static_cast<double>(atom.a_w.w_long) : atom.a_w.w_float;
}

// Two atoms that mean the same value: numbers by value (NaN equal to NaN),
// symbols by identity.
bool same_value(const t_atom& a, const t_atom& b) {
  if (is_number(a) && is_number(b)) {
    const double x = number(a);
    const double y = number(b);
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return a.a_type == b.a_type && a.a_type == A_SYM && a.a_w.w_sym == b.a_w.w_sym;
}

// In a map list, an unmapped key is written "x" or "X" and reads back as
// "x" (or, beyond the map size, as written); the integer -1 means the same.
bool same_map_entry(const t_atom& given, const t_atom& read) {
  auto unmapped = [](const t_atom& a) {
    if (a.a_type == A_SYM && a.a_w.w_sym != nullptr)
      return std::string_view(a.a_w.w_sym->s_name) == "x" ||
             std::string_view(a.a_w.w_sym->s_name) == "X";
    return a.a_type == A_LONG && a.a_w.w_long == -1;
  };
  return same_value(given, read) || (unmapped(given) && unmapped(read));
}

struct DictionaryFree {
  void operator()(t_dictionary* d) const { object_free(d); }
};

// The archives read so far, by file.
std::map<std::string, ArchiveEntries>& archive_table() {
  static std::map<std::string, ArchiveEntries> table;
  return table;
}

struct AtomsFree {
  void operator()(t_atom* atoms) const { sysmem_freeptr(atoms); }
};

std::vector<t_atom> read_back(void* object, t_symbol* name) {
  t_count count = 0;
  t_atom* atoms = nullptr;
  std::vector<t_atom> result;
  if (object_attr_getvalueof(object, name, &count, &atoms) == ERR_NONE && atoms != nullptr)
    result.assign(atoms, atoms + count);
  std::unique_ptr<t_atom, AtomsFree> owned(atoms);
  return result;
}

// The problem with the values of one setting before it is made, or empty.
std::string value_problem(const t_class* c, const Setting& s) {
  void* attr = class_attr_find(c, gensym(s.name.c_str()));
  if (attr == nullptr) {
    std::vector<std::string> known;
    for (t_count i = 0; i < class_attr_count(c); ++i)
      if (t_symbol* n = attr_name(class_attr_at(c, i)); n != nullptr)
        known.emplace_back(n->s_name);
    const std::string hint = names::did_you_mean(names::nearest(s.name, known));
    return s.shown_as() + ": no such attribute" + (hint.empty() ? "" : "; " + hint);
  }
  t_symbol* type = attr_type(attr);
  const std::string_view kind = type != nullptr ? type->s_name : "";
  const std::string shown = atoms_text(s.values);
  if (kind == "long" || kind == "float64") {
    const bool integer = kind == "long";
    if (s.values.size() != 1)
      return s.shown_as() + ": one " + (integer ? "integer" : "number") + " expected, " +
             std::to_string(s.values.size()) + " given" + (shown.empty() ? "" : ": " + shown);
    const t_atom& v = s.values[0];
    if (!is_number(v) ||
        (integer && v.a_type == A_FLOAT && v.a_w.w_float != std::trunc(v.a_w.w_float)))
      return s.shown_as() + ": not " + (integer ? "an integer" : "a number") + ": " + shown;
  } else if (kind == "atom" && (s.name == "scale" || s.name == "map")) {
    // The object reads every atom of these lists as a number (a word as
    // 0), except the "x" of an unmapped key among a map's entries.
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      const t_atom& v = s.values[i];
      if (is_number(v))
        continue;
      const bool unmapped = s.name == "map" && i >= 7 && v.a_type == A_SYM &&
                            v.a_w.w_sym != nullptr &&
                            (std::string_view(v.a_w.w_sym->s_name) == "x" ||
                             std::string_view(v.a_w.w_sym->s_name) == "X");
      if (!unmapped)
        return s.shown_as() +
               ": not a number: " + atoms_text(std::span<const t_atom>(s.values).subspan(i, 1)) +
               (s.name == "map" ? " (only a mapping entry may be x)" : "");
    }
  } else if (kind == "symbol" || kind == "sym") {
    if (s.values.size() > 1)
      return s.shown_as() + ": one name expected, " + std::to_string(s.values.size()) +
             " given: " + shown;
    if (s.values.size() == 1 && s.values[0].a_type != A_SYM)
      return s.shown_as() + ": not a name: " + shown;
  }
  return {};
}

// The problem with asking for a named scale when no archive is on the
// search path, or empty.
std::string no_archive_problem(const std::string& name) {
  const ArchiveLocation archive = locate_archive();
  if (archive.found)
    return {};
  return name +
         ": no scale archive: no folder \"scales\" (holding scalaarchive.json) on the "
         "search path (" +
         archive.searched + ")";
}

// The problem with a named scale that the archive lacks, with the nearest
// names it holds, or empty. Reads the archive (once per process).
std::string missing_name_problem(const std::string& name) {
  const ArchiveLocation archive = locate_archive();
  if (!archive.found)
    return {};
  const std::vector<std::string>& names = archive_names(archive.file);
  if (names.empty())
    return {}; // the object posts why the archive could not be read
  for (const std::string& n : names)
    if (n == name)
      return {};
  std::string text = name + ": no such scale in " + archive.file;
  const std::string hint = names::did_you_mean(names::nearest(name, names));
  if (!hint.empty())
    text += "; " + hint;
  return text;
}

// The scale names asked for: a first symbol among the creation atoms of a
// class with a `scalename` attribute, and every `scalename` setting other
// than none.
std::vector<std::string> requested_names(const t_class* c, std::span<const t_atom> leading,
                                         const std::vector<Setting>& settings) {
  std::vector<std::string> names;
  if (class_attr_find(c, gensym("scalename")) == nullptr)
    return names;
  if (!leading.empty() && leading[0].a_type == A_SYM && leading[0].a_w.w_sym != nullptr)
    names.emplace_back(leading[0].a_w.w_sym->s_name);
  for (const Setting& s : settings)
    if (s.name == "scalename" && s.values.size() == 1 && s.values[0].a_type == A_SYM &&
        s.values[0].a_w.w_sym != gensym("none"))
      names.emplace_back(s.values[0].a_w.w_sym->s_name);
  return names;
}

// After the settings: when the object did not end up with the last name
// asked for, or posted anything, the names the archive lacks.
void add_missing_names(void* object, const std::vector<std::string>& requested, bool posted,
                       std::vector<std::string>& found) {
  if (requested.empty())
    return;
  const std::vector<t_atom> now = read_back(object, gensym("scalename"));
  const bool took_last = now.size() == 1 && now[0].a_type == A_SYM && now[0].a_w.w_sym != nullptr &&
                         requested.back() == now[0].a_w.w_sym->s_name;
  if (took_last && !posted)
    return;
  for (const std::string& name : requested)
    if (std::string p = missing_name_problem(name); !p.empty())
      found.push_back(p);
}

// True when setting `later` changes attribute `earlier` again.
bool changes(const std::string& later, const std::string& earlier) {
  const bool header = earlier == "mid" || earlier == "ref" || earlier == "base";
  if (later == "mapname")
    return earlier == "map" || header;
  if (later == "map")
    return header;
  if (later == "mid" || later == "ref" || later == "base")
    return earlier == "map";
  if (later == "scalename")
    return earlier == "scale";
  return false;
}

// A map file that the object read without a word but whose map it could not
// take (too few values, a map size without its formal octave degree) or
// that holds what no tuning can use (a reference frequency of 0). What the
// object reports itself (a file not found, a line it cannot read) is left
// to its own message.
std::string map_file_problem(const Setting& s) {
  const std::string name = s.values[0].a_w.w_sym->s_name;
  const scales::KbmCheck check = scales::check_kbm_file(name, true);
  if (check.ok())
    return {};
  const scl::Problem& p = check.errors.front();
  if (p.line == 0 || p.reason.rfind("unrecognized line", 0) == 0)
    return {};
  return s.shown_as() + ": " + name + ":" + std::to_string(p.line) + ": " + p.reason;
}

std::string after_problem(void* object, const Setting& s) {
  void* attr = class_attr_find(object_class(object), gensym(s.name.c_str()));
  if (attr == nullptr)
    return {};
  t_symbol* type = attr_type(attr);
  const std::string_view kind = type != nullptr ? type->s_name : "";
  if (s.name == "mapname" && s.values.size() == 1 && s.values[0].a_type == A_SYM &&
      s.values[0].a_w.w_sym != gensym("none"))
    return map_file_problem(s);
  const std::vector<t_atom> read = read_back(object, gensym(s.name.c_str()));
  if (kind == "long" || kind == "float64") {
    if (s.values.size() == 1 && read.size() == 1 && !same_value(s.values[0], read[0]))
      return s.shown_as() + ": " + atoms_text(s.values) + " was taken as " + atoms_text(read);
    return {};
  }
  if (kind != "atom")
    return {};
  if (s.name == "map" && s.values.size() == 1 && is_number(s.values[0]) && number(s.values[0]) == 0)
    return {}; // a lone 0 asks for the default map
  bool same = read.size() == s.values.size();
  for (std::size_t i = 0; same && i < read.size(); ++i)
    same =
        s.name == "map" ? same_map_entry(s.values[i], read[i]) : same_value(s.values[i], read[i]);
  if (same)
    return {};
  if (s.name == "scale")
    return s.shown_as() +
           ": the list was refused, the scale stays as it was (a scale list is a count N "
           "and N pairs of value and denominator: " +
           std::to_string(2 * (s.values.empty() ? 0 : atom_getlong(&s.values[0])) + 1) +
           " numbers for N = " + std::to_string(s.values.empty() ? 0 : atom_getlong(&s.values[0])) +
           ", " + std::to_string(s.values.size()) + " given)";
  if (s.name == "map")
    return s.shown_as() +
           ": the list was refused, the map stays as it was (a map list is map size, first "
           "note, last note, middle note, reference note, reference frequency, formal octave "
           "degree, then the mapping entries; a map size other than 0 needs the formal octave "
           "degree)";
  return s.shown_as() + ": the value was not taken as given";
}

} // namespace

std::vector<Setting> split_settings(std::span<const t_atom> atoms) {
  std::vector<Setting> settings;
  for (const t_atom& atom : atoms) {
    if (is_setting_name(atom))
      settings.push_back({atom.a_w.w_sym->s_name + 1, {}, "@"});
    else if (!settings.empty())
      settings.back().values.push_back(atom);
  }
  return settings;
}

ArchiveLocation locate_archive() {
  ArchiveLocation location;
  for (const std::string& folder : search_path())
    location.searched += (location.searched.empty() ? "" : ", ") + folder;
  if (location.searched.empty())
    location.searched = "empty";
  short path = 0;
  if (path_sysnameinpath("scales", &path) != 0)
    return location;
  const char* folder = path_folder(path);
  location.found = true;
  location.file = (std::filesystem::path(folder != nullptr ? folder : "") / "scalaarchive.json")
                      .lexically_normal()
                      .string();
  return location;
}

const ArchiveEntries& archive_entries(const std::string& file) {
  auto [it, fresh] = archive_table().try_emplace(file);
  ArchiveEntries& entries = it->second;
  if (!fresh)
    return entries;
  t_dictionary* top = nullptr;
  if (dictionary_read(file.c_str(), 0, &top) != ERR_NONE || top == nullptr)
    return entries;
  std::unique_ptr<t_dictionary, DictionaryFree> owned(top);
  const std::optional<std::vector<scales::Entry>> listed = scales::archive_scales(top);
  if (!listed)
    return entries;
  for (const scales::Entry& scale : *listed) {
    entries.names.push_back(scale.name);
    entries.descriptions.push_back(scale.description);
  }
  return entries;
}

const std::vector<std::string>& archive_names(const std::string& file) {
  return archive_entries(file).names;
}

std::vector<bool> faulted_settings(const t_class* c, const std::vector<Setting>& settings) {
  std::vector<bool> faulted;
  for (const Setting& s : settings)
    faulted.push_back(!value_problem(c, s).empty());
  return faulted;
}

std::vector<std::string> check_before(const t_class* c, std::span<const t_atom> leading,
                                      const std::vector<Setting>& settings) {
  std::vector<std::string> problems;
  for (const Setting& s : settings)
    if (std::string p = value_problem(c, s); !p.empty())
      problems.push_back(p);
  for (const std::string& name : requested_names(c, leading, settings))
    if (std::string p = no_archive_problem(name); !p.empty())
      problems.push_back(p);
  return problems;
}

std::vector<std::string> check_after(void* object, const std::vector<Setting>& settings,
                                     const std::vector<bool>& faulted) {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (i < faulted.size() && faulted[i])
      continue;
    bool final = true;
    for (std::size_t j = i + 1; final && j < settings.size(); ++j)
      final = settings[j].name != settings[i].name && !changes(settings[j].name, settings[i].name);
    if (!final)
      continue;
    if (std::string p = after_problem(object, settings[i]); !p.empty())
      problems.push_back(p);
  }
  return problems;
}

std::vector<std::string> check_names(void* object, std::span<const t_atom> leading,
                                     const std::vector<Setting>& settings, bool posted) {
  std::vector<std::string> found;
  add_missing_names(object, requested_names(object_class(object), leading, settings), posted,
                    found);
  return found;
}

void forget_archives() {
  archive_table().clear();
}

} // namespace wirrow::app
