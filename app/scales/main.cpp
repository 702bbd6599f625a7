// wirrow-scales: reads Scala scale files, builds the archive of named
// scales, lists it, prints scales as atoms, checks .scl and .kbm files,
// makes equal divisions and scales from pitch lists, exports tunings for
// synthesizers and retunes standard MIDI files.
//
// Exit status: 0 when all went well; 1 when a file had errors (build: the
// files that could not be read were left out, the rest written; check: any
// error; atoms: the file had errors; list: nothing matched); 2 for a wrong
// command line, an archive that cannot be found or read, or an output that
// cannot be written. export: 1 when a file has errors, the named scale
// cannot be loaded or the format cannot hold the tuning. retune: 1 when the
// MIDI file cannot be read or is not a standard MIDI file, or a tuning file
// has errors; nothing is written then.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include <scala/midifile.h>
#include <scala/retune.h>
#include <scala/scala.h>

#include "archive.h"
#include "layout.h"
#include "names.h"
#include "scaleview.h"
#include "sclcheck.h"
#include "search.h"
#include "show.h"
#include "svg.h"
#include "tuned.h"

namespace fs = std::filesystem;
using namespace wirrow;

namespace {

using scales::add_search_folders;
using scales::report;
using scales::report_scale;
using scales::shipped_data;
using scales::Tuned;
using scales::TuningOptions;

// ---- build ----------------------------------------------------------------

int run_build(const std::vector<fs::path>& paths, const std::string& output) {
  std::vector<std::string> problems;
  bool failed = false;
  const std::vector<fs::path> files = scales::collect_scl_files(paths, problems, failed);
  for (const std::string& p : problems)
    std::cerr << p << '\n';
  if (files.empty()) {
    std::cerr << "wirrow-scales: no .scl files found\n";
    return 1;
  }
  // Sorted by name, so that the same files always give the same archive.
  // Two files of the same name: the one given later replaces the earlier,
  // so that a user's own folder given after the public archive wins.
  std::map<std::string, std::pair<scales::Entry, std::string>> entries;
  long skipped = 0;
  for (const fs::path& file : files) {
    const scl::Scale scale = scl::read_scl_file(file);
    report_scale(file.string(), scale);
    if (!scale.ok()) {
      ++skipped;
      continue;
    }
    scales::Entry entry{scales::scale_name(file), scale.description, scales::scale_list(scale)};
    auto found = entries.find(entry.name);
    if (found != entries.end()) {
      report(file.string(),
             {0, "replaces the scale \"" + entry.name + "\" of " + found->second.second}, "note");
      entries.erase(found);
    }
    const std::string name = entry.name;
    entries.emplace(name, std::make_pair(std::move(entry), file.string()));
  }
  std::vector<scales::Entry> list;
  list.reserve(entries.size());
  for (auto& [name, value] : entries)
    list.push_back(std::move(value.first));

  if (output.empty() || output == "-") {
    scales::write_archive(std::cout, list);
    std::cout.flush();
  } else {
    // Written beside the target and renamed over it, so that a failed
    // build never leaves a half-written archive.
    const fs::path target(output);
    fs::path temporary = target;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (out)
        scales::write_archive(out, list);
      out.close();
      if (!out) {
        std::error_code ec;
        fs::remove(temporary, ec);
        std::cerr << "wirrow-scales: can't write " << output << '\n';
        return 2;
      }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
      fs::remove(temporary, ec);
      std::cerr << "wirrow-scales: can't write " << output << '\n';
      return 2;
    }
  }
  std::cerr << "wirrow-scales: " << names::count(static_cast<long>(list.size()), "scale")
            << " written to " << (output.empty() || output == "-" ? "standard output" : output);
  if (skipped > 0)
    std::cerr << "; " << names::count(skipped, "file") << " left out";
  std::cerr << '\n';
  return failed || skipped > 0 ? 1 : 0;
}

// ---- list -----------------------------------------------------------------

struct DictionaryFree {
  void operator()(t_dictionary* d) const { object_free(d); }
};

// The bytes of a file, or nothing when it cannot be read. Why the try: a
// read error (EIO, say) throws from the stream's buffer, which
// istreambuf_iterator reads without the stream's own catching.
std::optional<std::string> file_bytes(const fs::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in)
      return std::nullopt;
    std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad())
      return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return s;
}

std::string error_text(t_err e) {
  switch (e) {
  case ERR_NOT_FOUND:
    return "no such file";
  case ERR_READ:
    return "can't read file";
  case ERR_FORMAT:
    return "not an archive (malformed JSON or not an object)";
  default:
    return "error " + std::to_string(e);
  }
}

// A pattern with a glob character (* ? [) is matched against the whole
// name; any other pattern is looked for as a substring of the name or the
// description. Both ignore letter case in Unicode ("TÜRCK" finds "Türck"),
// as a user searching for "Werckmeister" or "werck*" would expect.
int run_list(const std::string& pattern, const std::vector<std::string>& folders,
             const std::string& file) {
  std::string pattern_error;
  const std::optional<names::NameSearch> search =
      names::NameSearch::compile(pattern, &pattern_error);
  if (!search) {
    std::cerr << "wirrow-scales: bad pattern \"" << pattern << "\": " << pattern_error << '\n';
    return 2;
  }
  t_dictionary* read = nullptr;
  std::string where;
  t_err e = ERR_NONE;
  if (!file.empty()) {
    where = file;
    e = dictionary_read(file.c_str(), 0, &read);
  } else {
    // The host's search: the folders given, then the data folder beside
    // the program (<prefix>/bin/../share/wirrow, installed or built).
    for (const std::string& folder : folders) {
      std::error_code folder_ec;
      if (!fs::is_directory(folder, folder_ec)) {
        std::cerr << "wirrow-scales: -p: no such folder: " << folder << '\n';
        return 2;
      }
    }
    add_search_folders(folders);
    short path = 0;
    if (path_sysnameinpath("scales", &path) != 0) {
      std::string searched;
      for (const std::string& f : search_path())
        searched += (searched.empty() ? "" : ", ") + f;
      std::cerr << "wirrow-scales: no folder \"scales\" on the search path (" << searched << ")";
      if (shipped_data().folder.empty())
        std::cerr << "; no shipped archive in " << wirrow::app::looked_text(shipped_data())
                  << " (WIRROW_DATA names its folder)";
      std::cerr << '\n';
      return 2;
    }
    const char* folder = path_folder(path);
    where = (fs::path(folder ? folder : "") / "scalaarchive.json").string();
    e = dictionary_read("scalaarchive.json", path, &read);
  }
  if (e != ERR_NONE) {
    std::cerr << "wirrow-scales: " << where << ": " << error_text(e) << '\n';
    return 2;
  }
  std::unique_ptr<t_dictionary, DictionaryFree> archive(read);
  const std::optional<std::vector<wirrow::scales::Entry>> scales =
      wirrow::scales::archive_scales(archive.get());
  if (!scales) {
    std::cerr << "wirrow-scales: " << where << ": no \"scales\" in the archive\n";
    return 2;
  }
  long shown = 0;
  std::vector<std::string> all;
  std::vector<std::string> descriptions;
  for (const wirrow::scales::Entry& scale : *scales) {
    all.push_back(scale.name);
    descriptions.push_back(scale.description);
    if (!search->matches(scale.name, scale.description))
      continue;
    std::cout << scale.name << '\t' << scale.description << '\n';
    ++shown;
  }
  if (shown > 0)
    return 0;
  std::cerr << "wirrow-scales: nothing matches \"" << pattern << "\" in " << where;
  if (const std::string hint = names::did_you_mean(search->suggest(all, descriptions));
      !hint.empty())
    std::cerr << "; " << hint;
  std::cerr << '\n';
  return 1;
}

// ---- atoms ----------------------------------------------------------------

int run_atoms(const std::string& file) {
  const scl::Scale scale = scl::read_scl_file(file);
  report_scale(file, scale);
  if (!scale.ok())
    return 1;
  const std::vector<t_atom> list = scales::scale_list(scale);
  std::cout << scales::atoms_text(list) << '\n';
  return 0;
}

// ---- check ----------------------------------------------------------------

bool has_extension(const fs::path& file, const char* ext) {
  return lowercase(file.extension().string()) == ext;
}

// Checks one file; false when it has errors.
bool check_file(const fs::path& file) {
  const std::string name = file.string();
  if (has_extension(file, ".scl")) {
    const scl::Scale scale = scl::read_scl_file(file);
    report_scale(name, scale);
    if (!scale.ok())
      return false;
    // The text once more, for the warnings that need the lines as written.
    const std::string bytes = file_bytes(file).value_or(std::string());
    if (scl::parse_scl_text(bytes).pitches.size() == scale.pitches.size())
      for (const scl::Problem& p : scl::scale_warnings(bytes, scale))
        report(name, p, "warning");
    std::cout << name << ": ok, "
              << names::count(static_cast<long>(scale.pitches.size()), "pitch", "pitches") << "\n";
    return true;
  }
  if (has_extension(file, ".kbm")) {
    const std::optional<std::string> bytes = file_bytes(file);
    if (!bytes) {
      report(name, {0, "can't read file"}, "error");
      return false;
    }
    // Every problem as the loaders of map files find it (kbm.h), with the
    // loaders that refuse the file for it: an error when any does.
    bool taken = true;
    for (const kbm::Finding& f : kbm::review_kbm_text(*bytes)) {
      report(name, {f.line, f.reason + " (" + kbm::refused_by_text(f.refused_by) + ")"},
             f.refused_by != 0 ? "error" : "warning");
      taken = taken && f.refused_by == 0;
    }
    if (!taken)
      return false;
    std::cout << name << ": ok\n";
    return true;
  }
  report(name, {0, "not a .scl or .kbm file"}, "error");
  return false;
}

int run_check(const std::vector<fs::path>& paths) {
  bool all_ok = true;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      // A folder: every .scl and .kbm file in it, recursively, in name order.
      std::vector<fs::path> found;
      for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code file_ec;
        if ((has_extension(it->path(), ".scl") || has_extension(it->path(), ".kbm")) &&
            it->is_regular_file(file_ec))
          found.push_back(it->path());
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& f : found)
        all_ok = check_file(f) && all_ok;
    } else if (!fs::exists(path, ec)) {
      report(path.string(), {0, "no such file or folder"}, "error");
      all_ok = false;
    } else {
      all_ok = check_file(path) && all_ok;
    }
  }
  return all_ok ? 0 : 1;
}

// ---- edo, make --------------------------------------------------------------

// Writes text to standard output, or to a file through a temporary beside
// it renamed over it (a failed write leaves no half-written file). False
// after the message.
bool write_output(const std::string& output, const std::string& bytes) {
  if (output.empty() || output == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "wirrow-scales: can't write standard output\n";
      return false;
    }
    return true;
  }
  fs::path temporary = output;
  temporary += ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      std::cerr << "wirrow-scales: can't write " << output << '\n';
      return false;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    fs::remove(temporary, ec);
    std::cerr << "wirrow-scales: can't write " << output << '\n';
    return false;
  }
  return true;
}

// Prints a generated scale as a .scl file; 2 for what the command line
// got wrong.
int print_scale(const scl::Scale& scale, const std::string& what, const std::string& output) {
  if (!scale.ok()) {
    for (const scl::Problem& p : scale.errors)
      std::cerr << "wirrow-scales: " << what << (p.line > 0 ? " " + std::to_string(p.line) : "")
                << ": " << p.reason << '\n';
    return 2;
  }
  std::string text;
  std::string error;
  const std::vector<t_atom> list = scl::scale_list(scale);
  if (!scl::write_scl_text(scale.description, list, text, error)) {
    std::cerr << "wirrow-scales: " << error << '\n';
    return 2;
  }
  return write_output(output, text) ? 0 : 2;
}

int run_edo(long steps, const std::string& interval_text, const std::string& output) {
  scl::Scale parsed;
  const std::optional<scl::Pitch> interval = scl::parse_pitch(interval_text, 0, parsed);
  if (!interval) {
    for (const scl::Problem& p : parsed.errors)
      std::cerr << "wirrow-scales: interval: " << p.reason << '\n';
    return 2;
  }
  return print_scale(scl::equal_division(steps, *interval), "edo", output);
}

int run_make(const std::vector<std::string>& pitches, std::string description,
             const std::string& output) {
  if (description.empty()) {
    for (const std::string& p : pitches)
      description += (description.empty() ? "" : " ") + p;
  }
  return print_scale(scl::scale_from_pitches(pitches, description), "pitch", output);
}

// ---- export -----------------------------------------------------------------

struct ExportSettings : scales::TuningChoice {
  std::string format;
  std::string name; // --name: the dump's or file's name instead of the scale's
  long device = 127;
  long program = 0;
  std::optional<long> bank;
  std::string as = "notes";
  std::string output;
};

int run_export(const ExportSettings& s) {
  const std::optional<tuningfiles::Format> format = tuningfiles::format_named(s.format);
  if (!format) {
    std::cerr << "wirrow-scales: unknown format: " << s.format << " (one of "
              << tuningfiles::format_names() << ")\n";
    return 2;
  }
  using tuningfiles::Format;
  if (s.bank && *format != Format::mts_notes && *format != Format::mid) {
    std::cerr << "wirrow-scales: --bank: only for mts-notes and mid\n";
    return 2;
  }
  if (s.as != "notes" && *format != Format::mid) {
    std::cerr << "wirrow-scales: --as: only for mid\n";
    return 2;
  }
  Tuned tuned;
  int status = 0;
  if (!tuned.load(s, status))
    return status;
  tuningfiles::ExportOptions options;
  options.address.device = static_cast<int>(s.device);
  options.address.program = static_cast<int>(s.program);
  if (s.bank)
    options.address.bank = static_cast<int>(*s.bank);
  options.as = s.as == "bulk" ? tuningfiles::MidiTuning::bulk : tuningfiles::MidiTuning::notes;
  const bool described = *format == Format::scl || *format == Format::ascl;
  const std::string name = !s.name.empty() ? s.name
                           : described     ? tuned.description()
                                           : tuned.name();
  const tuningfiles::Output out = tuningfiles::write_format(tuned.x(), *format, name, options);
  if (!out.ok()) {
    std::cerr << "wirrow-scales: " << s.format << ": " << out.error << '\n';
    return 1;
  }
  for (const std::string& note : out.notes)
    std::cerr << "wirrow-scales: " << s.format << ": " << note << '\n';
  return write_output(s.output, out.bytes) ? 0 : 2;
}

// ---- show -------------------------------------------------------------------

// What `show` is given: a scale of the archive by name, or a .scl file
// (a name ending in ".scl", any case; a scale name never does).
bool set_scale_to_show(const std::string& given, ExportSettings& s) {
  if (given.empty())
    return true;
  if (!s.scl_file.empty() || !s.scale_name.empty()) {
    std::cerr << "wirrow-scales: show: give a scale or --scl or --scale, not two\n";
    return false;
  }
  if (scales::has_scl_extension(given))
    s.scl_file = given;
  else
    s.scale_name = given;
  return true;
}

// The table on standard output and, with --svg, the picture; "--svg -"
// puts the picture on standard output in place of the table.
int run_show(const ExportSettings& s, const std::string& svg_file) {
  Tuned tuned;
  int status = 0;
  if (!tuned.load(s, status))
    return status;
  const scales::ScaleView view = scales::view_of(tuned.x(), tuned.name(), tuned.description());
  if (svg_file != "-" && !write_output("-", scales::show_text(view)))
    return 2;
  if (!svg_file.empty() && !write_output(svg_file, scales::show_svg(view)))
    return 2;
  return 0;
}

// ---- retune -----------------------------------------------------------------

struct RetuneSettings {
  std::string input;
  std::string mode;
  long bend_range = 2;
  long members = 15;
  std::vector<long> keep;   // 1..16
  std::string drums = "10"; // 1..16 or none
};

int run_retune(const RetuneSettings& r, const ExportSettings& s) {
  const std::optional<std::string> bytes = file_bytes(r.input);
  if (!bytes) {
    std::cerr << "wirrow-scales: " << r.input << ": can't read file\n";
    return 1;
  }
  const midifile::ReadResult read = midifile::read_file(*bytes);
  if (!read.ok()) {
    std::cerr << "wirrow-scales: " << r.input << ": byte " << read.offset << ": " << read.error
              << '\n';
    return 1;
  }
  Tuned tuned;
  int status = 0;
  if (!tuned.load(s, status))
    return status;
  retune::Settings settings;
  settings.mode = r.mode == "mts" ? retune::Mode::mts : retune::Mode::bend;
  settings.bend_range = static_cast<int>(r.bend_range);
  settings.members = static_cast<int>(r.members);
  for (long c : r.keep)
    settings.keep.push_back(static_cast<int>(c - 1));
  settings.drums = r.drums == "none" ? -1 : std::stoi(r.drums) - 1;
  const retune::Result result =
      retune::retune(read.file, tuningfiles::key_table(tuned.x()), settings);
  if (!result.ok()) {
    std::cerr << "wirrow-scales: retune: " << result.error << '\n';
    return 2;
  }
  if (!write_output(s.output, midifile::write_file(result.file)))
    return 2;
  std::cerr << "wirrow-scales: retune: " << names::count(result.retuned, "note") << " retuned, "
            << result.dropped << " dropped (keys that play nothing)";
  if (settings.mode == retune::Mode::bend)
    std::cerr << ", " << result.stolen << " stolen";
  std::cerr << '\n';
  if (result.stolen > 0)
    std::cerr << "wirrow-scales: retune: warning: " << names::count(result.stolen, "note")
              << " took over the channel of a sounding note: more notes at once than the "
              << r.members << " member channels\n";
  if (settings.mode == retune::Mode::bend && result.bend_range > settings.bend_range)
    std::cerr << "wirrow-scales: retune: note: the bend range is " << result.bend_range
              << " semitones, not " << settings.bend_range << ": the song's own bends need it\n";
  if (result.clamped > 0)
    std::cerr << "wirrow-scales: retune: warning: " << names::count(result.clamped, "bend")
              << " beyond the bend range of " << result.bend_range
              << " semitones, written at its end\n";
  if (result.parameters > 0)
    std::cerr << "wirrow-scales: retune: note: "
              << names::count(result.parameters, "parameter message")
              << " other than the bend range left out (the zone's channels are set up by "
                 "retune)\n";
  return 0;
}

// The message for a first word that names no command, or empty: "unknown
// command lsit; did you mean list?", or the commands there are when none is
// near. Why before CLI11: it takes the word for a stray argument and says
// "A subcommand is required", which tells a user nothing about the typo.
// Only the program's own options (--help, --version) may come before the
// word; after any other, CLI11's message is the one that helps.
std::string unknown_command(const CLI::App& app, int argc, char** argv) {
  std::string word;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      if (i + 1 < argc)
        word = argv[i + 1];
      break;
    }
    if (arg == "-h" || arg == "--help" || arg == "--version")
      continue;
    if (!arg.empty() && arg[0] == '-')
      return {}; // not the program's option: CLI11 says so
    word = arg;
    break;
  }
  if (word.empty())
    return {};
  std::vector<std::string> commands;
  for (const CLI::App* command : app.get_subcommands({}))
    commands.push_back(command->get_name());
  if (std::find(commands.begin(), commands.end(), word) != commands.end())
    return {};
  std::string text = "unknown command " + word;
  const std::vector<std::string> near = names::nearest(word, commands);
  if (near.empty()) {
    text += " (the commands:";
    for (const std::string& c : commands)
      text += " " + c;
    return text + ")";
  }
  text += "; did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i)
    text += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
  return text + "?";
}

} // namespace

int main(int argc, char** argv) {
  scales::set_program(argc > 0 ? argv[0] : nullptr);
  CLI::App app{"Reads Scala scale files (.scl), builds and lists the archive of named scales, "
               "checks .scl and .kbm files, makes equal divisions and scales from pitch lists, "
               "exports tunings for synthesizers and retunes MIDI files.",
               "wirrow-scales"};
  app.set_version_flag("--version", std::string("wirrow-scales ") + WIRROW_VERSION);
  app.require_subcommand(1);
  app.footer("Exit status: 0 all went well; 1 a file had errors, or list found nothing; 2 a wrong "
             "command line, an archive that cannot be found or read, an output that cannot be "
             "written. \"--\" ends the options. See wirrow-scales(1) and "
             "the manual, " WIRROW_DOC_DIR "/reference.md.");

  std::vector<fs::path> build_paths;
  std::string output;
  CLI::App* build = app.add_subcommand(
      "build", "Reads .scl files and folders (recursively, .scl files only) into an archive. A "
               "file that cannot be read is named on standard error with its line and reason; "
               "the rest still goes in. Scales are named after their files, without \".scl\".");
  build->add_option("-o,--output", output, "The archive file to write (default: standard output)");
  build->add_option("paths", build_paths, ".scl files and folders")->required();

  std::vector<std::string> pattern_words;
  std::vector<std::string> folders;
  std::string archive_file;
  CLI::App* list = app.add_subcommand(
      "list", "Lists the names and descriptions (NAME, a tab, DESCRIPTION) of the archive found "
              "as scales/scalaarchive.json on the search path that every word of PATTERN finds, "
              "in any order: a word with * ? or [ is a glob matched against the whole name, "
              "any other is looked for in the name or the description. Letter case is "
              "ignored.");
  list->add_option("pattern", pattern_words,
                   "The words to look for, one argument or several (default: everything)");
  list->add_option("-p,--path", folders,
                   "A folder to search, before the data folder of the installation "
                   "(repeatable)")
      ->allow_extra_args(false);
  list->add_option("-f,--file", archive_file, "Lists this archive file instead");

  ExportSettings sh;
  std::string show_scale;
  std::string show_svg_file;
  CLI::App* shower = app.add_subcommand(
      "show", "Prints a scale's degrees (pitch as written, cents, the nearest 12-TET step and the "
              "signed deviation from it) and the frequencies that notehz~ plays on the keys of "
              "one octave from middle C (60 to 72, or the map's size from 60) with these "
              "settings. SCALE is a scale of the archive by name, or a .scl file (a name "
              "ending in .scl); without one, 12-tone equal temperament. --mid, --ref and "
              "--base apply after --kbm, as for export.");
  shower->add_option("scale", show_scale, "A scale of the archive, or a .scl file");
  TuningOptions show_tuning;
  show_tuning.add(shower, sh);
  shower->add_option("--svg", show_svg_file,
                     "Also draws it as an SVG picture into this file (\"-\": on standard output, "
                     "in place of the table)");

  std::string atoms_file;
  CLI::App* atoms =
      app.add_subcommand("atoms", "Prints a scale as atoms for the scale attribute, on one line");
  atoms->add_option("file", atoms_file, "A .scl file")->required();

  std::vector<fs::path> check_paths;
  CLI::App* check = app.add_subcommand(
      "check", "Checks .scl and .kbm files (folders: every such file in them) and says what is "
               "wrong, with line numbers. Exit status 1 when any file has an error.");
  check->add_option("files", check_paths, ".scl and .kbm files or folders")->required();

  long edo_steps = 0;
  std::string edo_interval = "2/1";
  std::string scale_output;
  CLI::App* edo = app.add_subcommand(
      "edo", "Prints a .scl file of N equal steps of INTERVAL (default 2/1): a ratio (3/1, 3) or "
             "cents with a point (1200.0). Degree k lies at k times INTERVAL's cents divided by "
             "N; the last degree is INTERVAL as given.");
  edo->add_option("steps", edo_steps, "The number of steps, 1 to 100000")->required();
  edo->add_option("interval", edo_interval, "The interval divided (default 2/1)");
  edo->add_option("-o,--output", scale_output, "The file to write (default: standard output)");

  std::vector<std::string> make_pitches;
  std::string make_description;
  CLI::App* make = app.add_subcommand(
      "make", "Prints a .scl file of the pitches given, as on pitch lines: ratios (9/8, 2) or "
              "cents with a point (701.955); the last is the period.");
  make->add_option("pitches", make_pitches, "The pitches, lowest first")->required();
  make->add_option("-d,--description", make_description,
                   "The description line (default: the pitches)");
  make->add_option("-o,--output", scale_output, "The file to write (default: standard output)");

  ExportSettings ex;
  CLI::App* exporter = app.add_subcommand(
      "export", "Writes the tuning that notehz~ plays with these settings on keys 0..127, in "
                "FORMAT: mts (MIDI Tuning Standard bulk dump, .syx), mts-notes (single-note "
                "tuning changes), mts-octave and mts-octave2 (scale/octave tuning, 1 or 2 "
                "bytes), mid (a standard MIDI file), tun (AnaMark), scl, ascl (Ableton), kbm, "
                "gen51 (Csound), csv or json (frequency tables). Without --scl or --scale the "
                "scale is 12-tone equal temperament; --mid, --ref and --base apply after --kbm.");
  exporter->add_option("format", ex.format, tuningfiles::format_names())->required();
  exporter->add_option("-o,--output", ex.output, "The file to write (default: standard output)");
  TuningOptions export_tuning;
  export_tuning.add(exporter, ex);
  exporter->add_option("--device", ex.device, "MTS: the device, 0 to 127 (default 127: all)")
      ->check(CLI::Range(0, 127));
  exporter->add_option("--program", ex.program, "MTS: the tuning program, 0 to 127 (default 0)")
      ->check(CLI::Range(0, 127));
  exporter->add_option("--bank", ex.bank, "mts-notes, mid: the tuning bank, 0 to 127")
      ->check(CLI::Range(0, 127));
  exporter->add_option("--name", ex.name,
                       "The name written (MTS: 16 ASCII characters; default the scale's)");
  exporter->add_option("--as", ex.as, "mid: the tuning as bulk or notes (default notes)")
      ->check(CLI::IsMember({"bulk", "notes"}));

  ExportSettings rt;
  RetuneSettings retune_settings;
  CLI::App* retuner = app.add_subcommand(
      "retune", "Rewrites a standard MIDI file so that a synthesizer plays it in the tuning: "
                "--mode mts puts MIDI Tuning Standard single-note changes and the tuning "
                "program select at the start; --mode bend gives every note a channel of its own "
                "and a pitch bend (an MPE lower zone), for synthesizers without tuning support. "
                "The counts of notes retuned, dropped and stolen go to standard error.");
  retuner->add_option("input", retune_settings.input, "The MIDI file to read")->required();
  retuner->add_option("-o,--output", rt.output, "The MIDI file to write")->required();
  TuningOptions retune_tuning;
  retune_tuning.add(retuner, rt);
  retuner->add_option("--mode", retune_settings.mode, "mts or bend")
      ->required()
      ->check(CLI::IsMember({"mts", "bend"}));
  retuner
      ->add_option("--bend-range", retune_settings.bend_range,
                   "bend: the pitch-bend range in semitones, 1 to 96 (default 2)")
      ->check(CLI::Range(1, 96));
  retuner
      ->add_option("--members", retune_settings.members,
                   "bend: the member channels of the zone, 1 to 15 (default 15: channels 2 "
                   "to 16)")
      ->check(CLI::Range(1, 15));
  retuner
      ->add_option("--keep-channel", retune_settings.keep,
                   "A channel, 1 to 16, left as it is: not retuned (bend: skipped by the zone; "
                   "with --drums none, above it) (repeatable)")
      ->check(CLI::Range(1, 16))
      ->allow_extra_args(false);
  retuner
      ->add_option("--drums", retune_settings.drums,
                   "The percussion channel, 1 to 16, left as it is (bend: skipped by the zone), "
                   "or none for a strict MPE zone (default 10, General MIDI's)")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            if (v == "none")
              return {};
            if (v.size() <= 2 &&
                std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                std::stoi(v) >= 1 && std::stoi(v) <= 16)
              return {};
            return "a channel 1 to 16 or none, not " + v;
          },
          "C|none"));

  if (const std::string unknown = unknown_command(app, argc, argv); !unknown.empty()) {
    std::cerr << "wirrow-scales: " << unknown << '\n';
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line that names the program, as every other error of the tool.
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::cerr << "wirrow-scales: " << text << " (see --help)\n";
    return 2;
  }

  if (build->parsed())
    return run_build(build_paths, output);
  if (list->parsed()) {
    // Several arguments are words of one pattern, as if quoted together.
    std::string pattern;
    for (const std::string& w : pattern_words)
      pattern += (pattern.empty() ? "" : " ") + w;
    return run_list(pattern, folders, archive_file);
  }
  if (shower->parsed()) {
    show_tuning.apply(sh);
    if (!set_scale_to_show(show_scale, sh))
      return 2;
    return run_show(sh, show_svg_file);
  }
  if (atoms->parsed())
    return run_atoms(atoms_file);
  if (check->parsed())
    return run_check(check_paths);
  if (edo->parsed())
    return run_edo(edo_steps, edo_interval, scale_output);
  if (make->parsed())
    return run_make(make_pitches, make_description, scale_output);
  if (exporter->parsed()) {
    export_tuning.apply(ex);
    return run_export(ex);
  }
  if (retuner->parsed()) {
    retune_tuning.apply(rt);
    return run_retune(retune_settings, rt);
  }
  return 2;
}
