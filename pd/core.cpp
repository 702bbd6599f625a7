// The host layer's side of notehz~ for Pure Data: the plug-in's own class,
// registered with the external's private copy of the host layer, makes the
// object, runs its signal chain block by block and reports what it posts
// and announces. Nothing here sees Pd's headers.
#include "core.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "scala/checks.h"
#include <names.h>
#include <scala/kbm.h>
#include <scala/scala.h>
#include <scala/scl.h>
#include <sclcheck.h>
#include <wirrow/runtime.h>

namespace fs = std::filesystem;
using wirrow::app::Setting;

namespace notehz_pd {

struct Object::Impl {
  Sinks sinks;
  void* object = nullptr; // the plug-in's object in the host layer
  long posted = 0;        // console lines the plug-in posted for this object so far
  std::unique_ptr<wirrow::SignalChain> chain;

  ~Impl() {
    // The chain refers to the object, so it goes first.
    chain.reset();
    if (object != nullptr)
      object_free(object);
  }

  void error(const std::string& text) const {
    if (sinks.console)
      sinks.console(true, "notehz~: " + text);
  }

  void post(const std::string& text) const {
    if (sinks.console)
      sinks.console(false, "notehz~: " + text);
  }

  // The one place a block is converted: the plug-in's block routine (its
  // tuned conversion and cleaning, or its equal-tempered fast path) from
  // `notes` into `hz`. [audio thread]
  void convert(const double* notes, double* hz, long n) {
    chain->run(std::span<const double>(notes, n), std::span<double>(hz, n));
  }
};

namespace {

constexpr const char* kClassName = "notehz~";

// Process-wide state of the external, written on Pd's main thread.
struct Global {
  bool ready = false;
  std::string external_folder; // holds scales/scalaarchive.json
  std::string archive_folder;  // a user's archive folder (holds scales/), or empty
  std::vector<Object::Impl*> objects;
  // The object a creation or message is running for: it receives the
  // console lines and, while its plug-in object is still being made, the
  // announcements.
  Object::Impl* current = nullptr;
};

Global& global() {
  static Global g;
  return g;
}

// Makes `impl` the object spoken for while it lives.
class Speaking {
public:
  explicit Speaking(Object::Impl* impl) : previous_(global().current) { global().current = impl; }
  ~Speaking() { global().current = previous_; }
  Speaking(const Speaking&) = delete;
  Speaking& operator=(const Speaking&) = delete;

private:
  Object::Impl* previous_;
};

// The host's search path for the next file the plug-in reads: the folder
// of a map file found by Pd first, then the user's archive folder, then
// the external's own folder (the shipped archive).
void set_search_path(const std::string& map_folder) {
  wirrow::search_path_clear();
  if (!map_folder.empty())
    wirrow::search_path_add(map_folder);
  if (!global().archive_folder.empty())
    wirrow::search_path_add(global().archive_folder);
  if (!global().external_folder.empty())
    wirrow::search_path_add(global().external_folder);
}

t_atom to_atom(const Value& v) {
  if (v.is_word)
    return wirrow::symbol_atom(gensym(v.word.c_str()));
  // Pd has only floats. A whole number is passed as an integer, as the
  // command-line host reads "62", so that settings from a patch and from a
  // script give the plug-in the same atoms.
  if (std::nearbyint(v.number) == v.number && std::fabs(v.number) < 2147483648.0)
    return wirrow::long_atom(static_cast<long>(v.number));
  return wirrow::float_atom(v.number);
}

// The atoms of a message with one zeroed atom behind them, so that a
// setter that reads its first atom without looking at the count reads a
// blank atom and never memory beyond the list.
std::vector<t_atom> to_atoms(std::span<const Value> values) {
  std::vector<t_atom> atoms;
  atoms.reserve(values.size() + 1);
  for (const Value& v : values)
    atoms.push_back(to_atom(v));
  atoms.push_back(t_atom{});
  return atoms;
}

Value number(double d) {
  Value v;
  v.number = d;
  return v;
}

Value word(std::string text) {
  Value v;
  v.is_word = true;
  v.word = std::move(text);
  return v;
}

// The value of an attribute through its getter, as values.
std::vector<Value> attribute_values(void* object, t_symbol* name) {
  std::vector<Value> values;
  t_count count = 0;
  t_atom* atoms = nullptr;
  if (object_attr_getvalueof(object, name, &count, &atoms) == ERR_NONE && atoms != nullptr) {
    for (t_count i = 0; i < count; ++i) {
      const t_atom& a = atoms[i];
      if (a.a_type == A_SYM)
        values.push_back(word(a.a_w.w_sym != nullptr ? a.a_w.w_sym->s_name : ""));
      else if (a.a_type == A_LONG)
        values.push_back(number(static_cast<double>(a.a_w.w_long)));
      else
        values.push_back(number(atom_getfloat(&a)));
    }
  }
  // No room was given, so whatever the getter handed back is ours.
  if (atoms != nullptr)
    sysmem_freeptr(atoms);
  return values;
}

// Every attribute announcement of a plug-in object goes out of its Pd
// object's right outlet as "ATTR values...".
void announce(void* object, t_symbol* name, void*) {
  Global& g = global();
  Object::Impl* target = nullptr;
  for (Object::Impl* impl : g.objects)
    if (impl->object == object)
      target = impl;
  // During creation the plug-in object is not known yet: it is the one
  // being made.
  if (target == nullptr && g.current != nullptr && g.current->object == nullptr)
    target = g.current;
  if (target == nullptr || name == nullptr || !target->sinks.outlet)
    return;
  target->sinks.outlet(name->s_name, attribute_values(object, name));
}

void console(wirrow::ConsoleKind kind, std::string_view line) {
  Object::Impl* impl = global().current;
  if (impl == nullptr)
    return;
  ++impl->posted;
  if (impl->sinks.console)
    impl->sinks.console(kind == wirrow::ConsoleKind::error, std::string(line));
}

// The shipped archive's file.
std::string shipped_archive() {
  return (fs::path(global().external_folder) / "scales" / "scalaarchive.json").string();
}

// What the adapter finds wrong with creation settings or a setting once the
// plug-in has taken them, told after the plug-in's own lines, as the
// command-line host tells it: values of the wrong kind, values not taken as
// given, refused lists and why, scale names the archive in use lacks with
// the nearest it holds. `before` is what was found before they were made.
void tell_problems(const Object::Impl& impl, std::vector<std::string> before,
                   std::span<const t_atom> leading, const std::vector<Setting>& settings,
                   long posted_before) {
  const t_class* c = object_class(impl.object);
  for (std::string& p :
       wirrow::app::check_names(impl.object, leading, settings, impl.posted != posted_before))
    before.push_back(std::move(p));
  for (std::string& p :
       wirrow::app::check_after(impl.object, settings, wirrow::app::faulted_settings(c, settings)))
    before.push_back(std::move(p));
  for (const std::string& p : before)
    impl.error(p);
  // A user's archive hides the shipped one: say so when the name missing
  // from it is a shipped scale.
  if (global().archive_folder.empty() || global().external_folder.empty())
    return;
  std::vector<std::string> asked;
  if (!leading.empty() && leading[0].a_type == A_SYM && leading[0].a_w.w_sym != nullptr)
    asked.emplace_back(leading[0].a_w.w_sym->s_name);
  for (const Setting& s : settings)
    if (s.name == "scalename" && s.values.size() == 1 && s.values[0].a_type == A_SYM)
      asked.emplace_back(s.values[0].a_w.w_sym->s_name);
  const std::vector<std::string>& user = wirrow::app::archive_names(
      (fs::path(global().archive_folder) / "scales" / "scalaarchive.json").string());
  const std::vector<std::string>& shipped = wirrow::app::archive_names(shipped_archive());
  for (const std::string& name : asked)
    if (std::find(user.begin(), user.end(), name) == user.end() &&
        std::find(shipped.begin(), shipped.end(), name) != shipped.end())
      impl.error(name + ": a scale of the shipped archive, hidden by the archive in use; " +
                 "\"archive\" alone returns to the shipped one");
}

bool all_numbers(std::span<const Value> args) {
  return std::none_of(args.begin(), args.end(), [](const Value& v) { return v.is_word; });
}

// The map file of a "mapname NAME" setting as the plug-in is to read it:
// the folder Pd found it in becomes the first search folder, and the name
// stays plain when it was (the mapname attribute then reads as given); a
// name with a folder in it is replaced by the path found. A file Pd does
// not find is left to the plug-in, which says it can't find it.
std::string prepare_map(const Object::Impl& impl, Value& name) {
  if (!name.is_word || name.word.empty() || name.word == "none" || !impl.sinks.locate)
    return {};
  const std::string found = impl.sinks.locate(name.word);
  if (found.empty())
    return {};
  const fs::path path(found);
  if (name.word.find('/') != std::string::npos)
    name.word = found;
  return path.parent_path().string();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
      end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end;
    if (start < text.size() && text[start] == '\r')
      ++start;
    if (start < text.size() && text[start] == '\n')
      ++start;
  }
  return lines;
}

std::vector<Value> words_of(std::string_view line) {
  std::vector<Value> words;
  size_t start = 0;
  while (true) {
    start = line.find_first_not_of(" \t", start);
    if (start == std::string_view::npos)
      break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos)
      end = line.size();
    words.push_back(word(std::string(line.substr(start, end - start))));
    start = end;
  }
  return words;
}

std::string in_patch_folder(const Object::Impl& impl, const std::string& name) {
  const fs::path path(name);
  if (path.is_absolute() || impl.sinks.patch_folder.empty())
    return name;
  return (fs::path(impl.sinks.patch_folder) / path).lexically_normal().string();
}

void hznote(Object::Impl& impl, std::span<const Value> args) {
  if (args.empty() || !all_numbers(args)) {
    impl.error("hznote: frequencies expected");
    return;
  }
  t_scala* x = scala_get(static_cast<t_object*>(impl.object));
  std::vector<Value> notes;
  for (const Value& v : args)
    notes.push_back(number(scala_hznote(x, v.number)));
  impl.sinks.outlet("hznote", notes);
}

void hztodeg(Object::Impl& impl, std::span<const Value> args) {
  if (args.size() != 1 || args[0].is_word) {
    impl.error("hztodeg: one frequency expected");
    return;
  }
  double position[2] = {0.0, 0.0};
  scala_hztodeg(scala_get(static_cast<t_object*>(impl.object)), args[0].number, position);
  impl.sinks.outlet("hztodeg", {number(position[0]), number(position[1])});
}

void scaletext(Object::Impl& impl, std::span<const Value> args) {
  if (args.size() > 1 || (args.size() == 1 && !args[0].is_word)) {
    impl.error("scaletext: one file name or none expected");
    return;
  }
  char* text = nullptr;
  scala_scaletostring(scala_get(static_cast<t_object*>(impl.object)), &text);
  // A tuning object without a scale list gives no text: nothing to answer.
  if (text == nullptr)
    return;
  const std::string whole(text);
  sysmem_freeptr(text);
  if (args.empty()) {
    for (const std::string& line : lines_of(whole))
      impl.sinks.outlet("scaletext", words_of(line));
    return;
  }
  // Written as the plug-in makes it, line ends and all: a Scala scale file.
  const std::string path = in_patch_folder(impl, args[0].word);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << whole;
  file.close();
  if (!file)
    impl.error(args[0].word + ": can't write file");
}

void get(Object::Impl& impl, std::span<const Value> args) {
  if (args.size() != 1 || !args[0].is_word) {
    impl.error("get: one attribute expected");
    return;
  }
  t_symbol* name = gensym(args[0].word.c_str());
  if (class_attr_find(object_class(impl.object), name) == nullptr) {
    impl.error(args[0].word + ": no such attribute");
    return;
  }
  impl.sinks.outlet(args[0].word, attribute_values(impl.object, name));
}

// "archive DIR": named scales come from DIR/scales/scalaarchive.json from
// now on, for every notehz~ of this Pd; "archive" alone returns to the
// shipped archive. The archive read so far is dropped, so the next named
// scale reads the new one; scales already installed stay.
void archive(Object::Impl& impl, std::span<const Value> args) {
  if (args.size() > 1 || (args.size() == 1 && !args[0].is_word)) {
    impl.error("archive: one folder or none expected");
    return;
  }
  std::string folder;
  if (!args.empty()) {
    folder = in_patch_folder(impl, args[0].word);
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(folder) / "scales" / "scalaarchive.json", ec)) {
      impl.error(args[0].word + ": no scales/scalaarchive.json in this folder");
      return;
    }
  }
  global().archive_folder = folder;
  scala_forgetarchive();
  wirrow::app::forget_archives();
}

// A setting of one attribute made as a patch makes it, then what went
// wrong told (tell_problems). [main thread]
void set_told(Object::Impl& impl, const std::string& attribute, std::vector<t_atom> atoms) {
  const Setting setting{attribute, atoms, ""};
  const std::vector<Setting> settings{setting};
  std::vector<std::string> before =
      wirrow::app::check_before(object_class(impl.object), {}, settings);
  const long posted = impl.posted;
  // One zeroed atom stays behind the values (see to_atoms).
  atoms.push_back(t_atom{});
  object_attr_setvalueof(impl.object, gensym(attribute.c_str()),
                         static_cast<t_count>(atoms.size() - 1), atoms.data());
  tell_problems(impl, std::move(before), {}, settings, posted);
}

std::string text_of(const Value& v) {
  if (v.is_word)
    return v.word;
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, static_cast<float>(v.number)).ptr;
  return std::string(text, end);
}

// "FILE:LINE: KIND: REASON" (no line for the file as a whole).
std::string problem_line(const std::string& file, const wirrow::scl::Problem& p, const char* kind) {
  std::string line = file;
  if (p.line > 0)
    line.append(":").append(std::to_string(p.line));
  return line.append(": ").append(kind).append(": ").append(p.reason);
}

enum class FileKind { scale, map };

// "scl FILE", "kbm FILE", "read FILE" (the kind by the extension): a
// Scala scale or keyboard-map file, found as Pd finds files, read by the
// tuning library's readers and installed through the scale or map
// attribute as a list from the patch would be. The reader's notes and
// warnings are posted, its errors (with their line) are errors; a file
// with errors changes nothing.
void read_file(Object::Impl& impl, const std::string& selector, std::span<const Value> args) {
  if (args.size() != 1 || !args[0].is_word || args[0].word.empty()) {
    impl.error(selector + ": one file name expected");
    return;
  }
  const std::string& name = args[0].word;
  FileKind kind = selector == "kbm" ? FileKind::map : FileKind::scale;
  if (selector == "read") {
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (extension != ".scl" && extension != ".kbm") {
      impl.error("read: " + name + ": neither .scl nor .kbm (use scl FILE or kbm FILE)");
      return;
    }
    kind = extension == ".kbm" ? FileKind::map : FileKind::scale;
  }
  const std::string path = impl.sinks.locate ? impl.sinks.locate(name) : std::string();
  if (path.empty()) {
    impl.error(name + ": can't find file");
    return;
  }
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    impl.error(path + ": can't read file");
    return;
  }
  const char* what = kind == FileKind::scale ? "scale" : "map";
  std::vector<t_atom> list;
  bool usable = false;
  if (kind == FileKind::scale) {
    const wirrow::scl::Scale scale = wirrow::scl::parse_scl_text(bytes);
    for (const wirrow::scl::Problem& p : scale.notes)
      impl.post(problem_line(path, p, "note"));
    for (const wirrow::scl::Problem& p : scale.errors)
      impl.error(problem_line(path, p, "error"));
    for (const wirrow::scl::Problem& p : wirrow::scl::scale_warnings(bytes, scale))
      impl.post(problem_line(path, p, "warning"));
    usable = scale.ok();
    if (usable)
      list = wirrow::scl::scale_list(scale);
  } else {
    const wirrow::kbm::Map map = wirrow::kbm::parse_kbm_text(bytes);
    for (const wirrow::scl::Problem& p : map.warnings)
      impl.post(problem_line(path, p, "warning"));
    for (const wirrow::scl::Problem& p : map.errors)
      impl.error(problem_line(path, p, "error"));
    usable = map.ok();
    if (usable)
      list = map.list;
  }
  if (!usable) {
    impl.error(name + ": can't use the file, the " + what + " stays as it was");
    return;
  }
  set_told(impl, what, std::move(list));
}

// At most this many scales are listed by one search. Why: a patch shows
// them in Pd's console or a message box, where thousands of lines help
// no one; the count of the rest says to narrow the pattern.
constexpr long kSearchLimit = 200;

// "search PATTERN": the archive in use's scales that the pattern finds,
// as `wirrow-scales list` finds them: "search NAME DESCRIPTION..." each,
// then "search more REST" when the limit left some out, then "search
// done COUNT" (every scale found).
void search(Object::Impl& impl, std::span<const Value> args) {
  std::string pattern;
  for (const Value& v : args) {
    if (!pattern.empty())
      pattern += ' ';
    pattern += text_of(v);
  }
  std::string error;
  const std::optional<wirrow::names::NameSearch> found =
      wirrow::names::NameSearch::compile(pattern, &error);
  if (!found) {
    impl.error("search: bad pattern \"" + pattern + "\": " + error);
    return;
  }
  const wirrow::app::ArchiveLocation archive = wirrow::app::locate_archive();
  if (!archive.found) {
    impl.error("search: no scale archive (no folder \"scales\" holding scalaarchive.json in " +
               archive.searched + ")");
    return;
  }
  const wirrow::app::ArchiveEntries& entries = wirrow::app::archive_entries(archive.file);
  if (entries.names.empty()) {
    impl.error("search: " + archive.file + ": no scales in this archive");
    return;
  }
  long count = 0;
  for (size_t i = 0; i < entries.names.size(); ++i) {
    if (!found->matches(entries.names[i], entries.descriptions[i]))
      continue;
    if (++count > kSearchLimit)
      continue;
    std::vector<Value> line{word(entries.names[i])};
    for (Value& w : words_of(entries.descriptions[i]))
      line.push_back(std::move(w));
    impl.sinks.outlet("search", line);
  }
  if (count > kSearchLimit) {
    impl.sinks.outlet("search", {word("more"), number(static_cast<double>(count - kSearchLimit))});
    impl.post("search " + pattern + ": " + std::to_string(count) + " scales found, the first " +
              std::to_string(kSearchLimit) + " listed, " + std::to_string(count - kSearchLimit) +
              " not: a longer pattern finds fewer");
  }
  if (count == 0) {
    std::string line = "search " + pattern + ": nothing found in " + archive.file;
    if (!found->is_glob())
      if (const std::string hint =
              wirrow::names::did_you_mean(wirrow::names::nearest(pattern, entries.names));
          !hint.empty())
        line += "; " + hint;
    impl.post(line);
  }
  impl.sinks.outlet("search", {word("done"), number(static_cast<double>(count))});
}

} // namespace

const std::vector<std::string>& message_names() {
  static const std::vector<std::string> names{
      "scale",  "mid",     "ref",       "base",    "map", "scalename", "mapname", "get",
      "hznote", "hztodeg", "scaletext", "archive", "scl", "kbm",       "read",    "search"};
  return names;
}

void setup(const std::string& external_folder,
           std::function<void(bool error, const std::string& line)> fallback) {
  Global& g = global();
  if (g.ready)
    return;
  g.ready = true;
  g.external_folder = external_folder;
  ext_main(nullptr);
  wirrow::console_set_kind_sink([fallback](wirrow::ConsoleKind kind, std::string_view line) {
    if (global().current != nullptr)
      console(kind, line);
    else if (fallback)
      fallback(kind == wirrow::ConsoleKind::error, std::string(line));
  });
  object_attr_observe(&announce, nullptr);
}

Object::Object(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  global().objects.push_back(impl_.get());
}

Object::~Object() {
  std::erase(global().objects, impl_.get());
  Speaking speaking(impl_.get());
  impl_.reset();
}

std::unique_ptr<Object> Object::create(const std::vector<Value>& args, Sinks sinks) {
  auto impl = std::make_unique<Impl>();
  impl->sinks = std::move(sinks);
  std::vector<Value> given = args;
  // A map file among the settings is looked for as Pd looks for files.
  std::string map_folder;
  for (size_t i = 0; i + 1 < given.size(); ++i)
    if (given[i].is_word && given[i].word == "@mapname")
      map_folder = prepare_map(*impl, given[i + 1]);
  std::vector<t_atom> atoms = to_atoms(given);
  const std::span<const t_atom> creation(atoms.data(), given.size());
  Speaking speaking(impl.get());
  set_search_path(map_folder);
  const std::vector<Setting> settings = wirrow::app::split_settings(creation);
  const std::span<const t_atom> leading = creation.first(static_cast<size_t>(attr_args_offset(
      static_cast<short>(std::min<size_t>(creation.size(), 32767)), creation.data())));
  std::vector<std::string> before;
  if (const t_class* c = class_findbyname(gensym("box"), gensym(kClassName)); c != nullptr)
    before = wirrow::app::check_before(c, leading, settings);
  void* object = wirrow::object_new_box(kClassName, creation);
  if (object == nullptr) {
    impl->error("can't make the object");
    return nullptr;
  }
  impl->object = object;
  tell_problems(*impl, std::move(before), leading, settings, 0);
  return std::unique_ptr<Object>(new Object(std::move(impl)));
}

void Object::message(const std::string& selector, const std::vector<Value>& args) {
  Impl& impl = *impl_;
  Speaking speaking(&impl);
  std::vector<Value> given = args;
  std::string map_folder;
  if (selector == "mapname" && !given.empty())
    map_folder = prepare_map(impl, given[0]);
  set_search_path(map_folder);
  if (selector == "get")
    return get(impl, given);
  if (selector == "hznote")
    return hznote(impl, given);
  if (selector == "hztodeg")
    return hztodeg(impl, given);
  if (selector == "scaletext")
    return scaletext(impl, given);
  if (selector == "archive")
    return archive(impl, given);
  if (selector == "scl" || selector == "kbm" || selector == "read")
    return read_file(impl, selector, given);
  if (selector == "search")
    return search(impl, given);
  if (class_attr_find(object_class(impl.object), gensym(selector.c_str())) == nullptr) {
    impl.error(selector + ": no such message");
    return;
  }
  std::vector<t_atom> atoms = to_atoms(given);
  atoms.pop_back();
  set_told(impl, selector, std::move(atoms));
}

// Pd's blocks go to the plug-in in chunks of at most this many samples,
// in doubles on the stack. Why the stack: a patch runs hundreds of these
// objects one after another, and a buffer of each object's own would take
// its own place in the processor's caches, where the stack's is shared
// (and already there). Why two buffers: the plug-in converts a block whose
// output is apart from its input straight into it, and one run in place
// goes through a buffer of its own.
constexpr long kChunk = 64;

void Object::prepare(int block) {
  Impl& impl = *impl_;
  impl.chain.reset();
  auto chain = std::make_unique<wirrow::SignalChain>(impl.object, 44100.0,
                                                     std::min<long>(kChunk, std::max(1, block)));
  if (chain->compile())
    impl.chain = std::move(chain);
}

// Pd's floats into the plug-in's doubles and back, exactly (each double
// result rounded once). Why two builds of each: the external is built for
// the processors every x86-64 machine has, where the compiler's loops
// widen two samples at a time; on a processor with AVX2 the loader picks
// the build that takes four (every voice pays these copies each block).
#if defined(__x86_64__)
#define NOTEHZ_PD_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define NOTEHZ_PD_CLONES
#endif
namespace {
NOTEHZ_PD_CLONES void widen(const float* from, double* to, long n) {
  for (long k = 0; k < n; ++k)
    to[k] = static_cast<double>(from[k]);
}
NOTEHZ_PD_CLONES void narrow(const double* from, float* to, long n) {
  for (long k = 0; k < n; ++k)
    to[k] = static_cast<float>(from[k]);
}
} // namespace

void Object::perform(const float* in, float* out, int n) {
  Impl& impl = *impl_;
  if (impl.chain == nullptr) {
    std::fill(out, out + std::max(0, n), 0.0f);
    return;
  }
  double notes[kChunk];
  double hz[kChunk];
  for (long start = 0; start < n; start += kChunk) {
    const long len = std::min(kChunk, n - start);
    widen(in + start, notes, len);
    impl.convert(notes, hz, len);
    narrow(hz, out + start, len);
  }
}

} // namespace notehz_pd
