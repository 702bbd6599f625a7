// The host layer's side of notehz~ for Pure Data: the plug-in's own class,
// registered with the external's private copy of the host layer, makes the
// object, runs its signal chain block by block and reports what it posts
// and announces. Nothing here sees Pd's headers.
#include "core.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

#include <scala/scala.h>
#include <wirrow/runtime.h>

namespace fs = std::filesystem;

namespace notehz_pd {

struct Object::Impl {
  Sinks sinks;
  void* object = nullptr; // the plug-in's object in the host layer
  std::unique_ptr<wirrow::SignalChain> chain;
  std::vector<double> buffer; // one block in doubles, sized by prepare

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

  // The one place a block is converted: the plug-in's block routine (its
  // tuned conversion and cleaning, or its equal-tempered fast path) run in
  // place over `block`. [audio thread]
  void convert(double* block, long n) { chain->run_in_place(std::span<double>(block, n)); }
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
  const Object::Impl* impl = global().current;
  if (impl != nullptr && impl->sinks.console)
    impl->sinks.console(kind == wirrow::ConsoleKind::error, std::string(line));
}

// Two lists of values alike: numbers equal, words equal (an unmapped key
// "x" reads back in lower case however it was given).
bool same_values(std::span<const Value> a, std::span<const Value> b) {
  auto lower = [](std::string w) { return w == "X" ? std::string("x") : w; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Value& p, const Value& q) {
    return p.is_word == q.is_word &&
           (p.is_word ? lower(p.word) == lower(q.word) : p.number == q.number);
  });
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
}

} // namespace

const std::vector<std::string>& message_names() {
  static const std::vector<std::string> names{"scale",  "mid",       "ref",       "base",
                                              "map",    "scalename", "mapname",   "get",
                                              "hznote", "hztodeg",   "scaletext", "archive"};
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
  Speaking speaking(impl.get());
  set_search_path(map_folder);
  void* object =
      wirrow::object_new_box(kClassName, std::span<const t_atom>(atoms.data(), given.size()));
  if (object == nullptr) {
    impl->error("can't make the object");
    return nullptr;
  }
  impl->object = object;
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
  t_symbol* name = gensym(selector.c_str());
  if (class_attr_find(object_class(impl.object), name) == nullptr) {
    impl.error(selector + ": no such message");
    return;
  }
  std::vector<t_atom> atoms = to_atoms(given);
  const bool list = selector == "scale" || selector == "map";
  const std::vector<Value> before =
      list ? attribute_values(impl.object, name) : std::vector<Value>{};
  object_attr_setvalueof(impl.object, name, static_cast<t_count>(given.size()), atoms.data());
  // The plug-in refuses a scale or map list it cannot use without a word;
  // a patch's user is told, since the tuning then stays as it was.
  if (list) {
    const std::vector<Value> after = attribute_values(impl.object, name);
    if (same_values(before, after) && !same_values(given, after))
      impl.error(selector + ": list refused");
  }
}

void Object::prepare(int block) {
  Impl& impl = *impl_;
  const long n = std::max(1, block);
  impl.chain.reset();
  impl.buffer.assign(static_cast<size_t>(n), 0.0);
  auto chain = std::make_unique<wirrow::SignalChain>(impl.object, 44100.0, n);
  if (chain->compile())
    impl.chain = std::move(chain);
}

void Object::perform(const float* in, float* out, int n) {
  Impl& impl = *impl_;
  const long room = static_cast<long>(impl.buffer.size());
  if (impl.chain == nullptr || room == 0) {
    std::fill(out, out + std::max(0, n), 0.0f);
    return;
  }
  double* block = impl.buffer.data();
  for (long start = 0; start < n; start += room) {
    const long len = std::min(room, n - start);
    for (long k = 0; k < len; ++k)
      block[k] = static_cast<double>(in[start + k]);
    impl.convert(block, len);
    for (long k = 0; k < len; ++k)
      out[start + k] = static_cast<float>(block[k]);
  }
}

} // namespace notehz_pd
