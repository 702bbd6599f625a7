// The tuning options, read the same way by every command that takes them.
#include "tuned.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <wirrow/runtime.h>

#include <scala/kbm.h>
#include <scala/tuningfiles.h>

#include "archive.h"
#include "layout.h"

namespace fs = std::filesystem;

namespace wirrow::scales {

void report(const std::string& file, const scl::Problem& p, const char* kind) {
  if (p.line > 0)
    std::cerr << file << ':' << p.line << ": " << kind << ": " << p.reason << '\n';
  else
    std::cerr << file << ": " << kind << ": " << p.reason << '\n';
}

void report_scale(const std::string& file, const scl::Scale& scale) {
  if (scale.converted)
    report(file, {0, "not UTF-8: read as ISO-8859-1/Windows-1252 and converted"}, "note");
  for (const scl::Problem& p : scale.notes)
    report(file, p, "note");
  for (const scl::Problem& p : scale.errors)
    report(file, p, "error");
}

namespace {
// Read only when shipped_data() first runs, so set_program() has to come before that call; a later
// change has no effect on the folder found.
const char* program_argv0 = nullptr;
} // namespace

void set_program(const char* argv0) {
  program_argv0 = argv0;
}

const app::FoundFolder& shipped_data() {
  // The search runs once per process and its result is kept. A folder counts only if it holds the
  // archive file; the error_code form makes an unreadable candidate a plain "no" instead of an
  // exception.
  static const app::FoundFolder found = app::find_folder(
      {"WIRROW_DATA", WIRROW_DATA_SUBDIR, WIRROW_PREFIX_FROM_BIN, WIRROW_CONFIGURED_PREFIX,
       [](const fs::path& p) {
         std::error_code ec;
         return fs::is_regular_file(p / "scales" / "scalaarchive.json", ec);
       }},
      program_argv0);
  return found;
}

void add_search_folders(const std::vector<std::string>& folders) {
  // The user's folders are added ahead of the shipped data, which is left out when none was found.
  for (const std::string& folder : folders)
    search_path_add(folder);
  const app::FoundFolder& data = shipped_data();
  if (!data.folder.empty())
    search_path_add(data.folder.string());
}

// The status is set ahead of each stage so that every early return carries the right one: 2 for
// contradictory options or a failed allocation, 1 for a scale or map that cannot be loaded, 0 once
// everything is applied.
bool Tuned::load(const TuningChoice& s, int& status, const char* program) {
  status = 2;
  if (!s.scl_file.empty() && !s.scale_name.empty()) {
    std::cerr << program << ": give --scl or --scale, not both\n";
    return false;
  }
  // A bare owner for the tuning object: freeing it frees the tuning.
  static t_class* const owner_class =
      class_new("wirrow-scales", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  // The class is registered once and shared by later loads, while each load gets a fresh owner. x_
  // only borrows the tuning and is valid as long as owner_ holds that object.
  owner_.reset(static_cast<t_object*>(object_alloc(owner_class)));
  t_scala* x = x_ = owner_ ? scala_new(owner_.get(), 0, nullptr) : nullptr;
  if (x == nullptr) {
    std::cerr << program << ": out of memory\n";
    return false;
  }
  std::string& name = name_;
  std::string& description = description_;
  status = 1;
  if (!s.scale_name.empty()) {
    add_search_folders(s.folders);
    t_atomarray* list = nullptr;
    // The loader says on the console why a name cannot be loaded.
    if (scala_loadnamedscale(x, gensym(s.scale_name.c_str()), &list) != 0 || list == nullptr ||
        scala_updateScale(x, list) != 1)
      return false;
    // The name doubles as the description until the archive entry supplies one; a missing entry or
    // text is no error.
    name = description = s.scale_name;
    void* entry = nullptr;
    t_symbol* text = nullptr;
    if (s_scala_archive != nullptr &&
        dictionary_getdictionary(s_scala_archive, gensym(s.scale_name.c_str()), &entry) ==
            ERR_NONE &&
        entry != nullptr &&
        dictionary_getsym(static_cast<t_dictionary*>(entry), gensym("description"), &text) ==
            ERR_NONE &&
        text != nullptr)
      description = text->s_name;
  }
  if (!s.scl_file.empty()) {
    const scl::Scale scale = scl::read_scl_file(s.scl_file);
    report_scale(s.scl_file, scale);
    if (!scale.ok() || !tuningfiles::install_scale(x, scale))
      return false;
    name = scale_name(s.scl_file);
    description = scale.description;
  }
  // The map goes in after the scale, and a map without any scale option is accepted too, applied
  // to the newly made tuning.
  if (!s.kbm_file.empty()) {
    const kbm::Map map = kbm::read_kbm_file(s.kbm_file);
    for (const scl::Problem& p : map.warnings)
      report(s.kbm_file, p, "warning");
    for (const scl::Problem& p : map.errors)
      report(s.kbm_file, p, "error");
    if (!map.ok() || !tuningfiles::install_map(x, map))
      return false;
  }
  // Single values come last, so an explicit option has the final say over what was loaded before.
  // Clamping to -1..128 makes the narrowing cast harmless yet leaves a bad number outside 0 to
  // 127: 100000 becomes 128, not a valid note.
  if (s.mid)
    scala_set_mid(x, static_cast<int32_t>(std::clamp(*s.mid, -1L, 128L)));
  if (s.ref)
    scala_set_ref(x, static_cast<int32_t>(std::clamp(*s.ref, -1L, 128L)));
  if (s.base)
    scala_set_base(x, *s.base);
  status = 0;
  return true;
}

// The parser keeps references to choice and to this object's members, so both must outlive the
// parsing.
void TuningOptions::add(CLI::App* command, TuningChoice& choice) {
  command->add_option("--scl", choice.scl_file, "A .scl file");
  command->add_option("--kbm", choice.kbm_file, "A .kbm file");
  command->add_option("--scale", choice.scale_name, "A scale of the archive, by name");
  // Each -p takes exactly one folder; otherwise the option would also swallow the arguments that
  // follow it.
  command
      ->add_option("-p,--path", choice.folders, "A folder to search for the archive (repeatable)")
      ->allow_extra_args(false);
  mid_option =
      command->add_option("--mid", mid, "The middle note, 0 to 127")->check(CLI::Range(0, 127));
  ref_option =
      command->add_option("--ref", ref, "The reference note, 0 to 127")->check(CLI::Range(0, 127));
  base_option = command->add_option("--base", base, "The reference frequency in Hz, above 0")
                    ->check(CLI::PositiveNumber);
}

// Call after add() and the parsing. Only options that were given are copied, which keeps an
// explicit --mid 0 distinct from no --mid at all.
void TuningOptions::apply(TuningChoice& choice) const {
  if (*mid_option)
    choice.mid = mid;
  if (*ref_option)
    choice.ref = ref;
  if (*base_option)
    choice.base = base;
}

} // namespace wirrow::scales
