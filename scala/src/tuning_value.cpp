// wirrow::Tuning: a tuning object of the library on an owner object of its
// own, driven through the library's C calls and attribute setters.
//
// Every host-layer call (making and freeing objects, interning symbols,
// the search path, the console) belongs to the host's main thread. A
// process may hold tunings on several owner threads, so those calls all
// run under one lock here; the conversions never take it.
#include "wirrow/tuning.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include <names.h>
#include <scala/archive.h>
#include <scala/scala.h>
#include <wirrow/dictionary.h>
#include <wirrow/runtime.h>

#include "realtime.h"

#ifndef WIRROW_TUNING_ARCHIVE_FOLDER
#define WIRROW_TUNING_ARCHIVE_FOLDER ""
#endif

namespace wirrow {

namespace {

// The owner class's name, which starts every console line an owner posts.
constexpr std::string_view kOwnerClass = "tuning";

// The folder named by WIRROW_DATA when set and not empty (an installation
// moved from its configured prefix), else the configured prefix's data
// folder. Read once, when the first tuning is made.
std::filesystem::path default_archive_folder() {
  const char* named = std::getenv("WIRROW_DATA");
  if (named != nullptr && *named != '\0')
    return named;
  return WIRROW_TUNING_ARCHIVE_FOLDER;
}

// What the owner-thread functions share: the host layer's process-wide
// state and the lines its console receives while a setting runs.
struct Shared {
  std::mutex lock;
  bool ready = false;
  t_class* owner_class = nullptr;
  std::filesystem::path archive = default_archive_folder();
  std::vector<std::string>* lines = nullptr; // collecting while set
};

Shared& shared() {
  static Shared s;
  return s;
}

// Makes the owner class and points the console and the search path at
// this file's own state, once. Under the lock.
void prepare(Shared& s) {
  if (s.ready)
    return;
  // The library never writes to standard error on a user's behalf: its
  // lines are collected while a setting runs and dropped otherwise.
  console_set_kind_sink([](ConsoleKind, std::string_view line) {
    if (std::vector<std::string>* lines = shared().lines)
      lines->emplace_back(line);
  });
  search_path_clear();
  if (!s.archive.empty())
    search_path_add(s.archive.string());
  s.owner_class = class_new(std::string(kOwnerClass).c_str(), nullptr, nullptr, sizeof(t_object),
                            nullptr, ARGS_END);
  if (s.owner_class == nullptr)
    throw std::bad_alloc();
  scala_classinit(s.owner_class);
  s.ready = true;
}

// Collects the console lines posted while it lives. Under the lock.
class Collect {
public:
  Collect() { shared().lines = &lines_; }
  ~Collect() { shared().lines = nullptr; }
  Collect(const Collect&) = delete;
  Collect& operator=(const Collect&) = delete;

  // The lines as problems on line 0, each without the owner's class name.
  std::vector<Problem> problems() const {
    std::vector<Problem> out;
    const std::string prefix = std::string(kOwnerClass) + ": ";
    for (const std::string& line : lines_)
      out.push_back({0, line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line});
    return out;
  }

private:
  std::vector<std::string> lines_;
};

std::vector<Problem> problems_of(const std::vector<scl::Problem>& found) {
  std::vector<Problem> out;
  out.reserve(found.size());
  for (const scl::Problem& p : found)
    out.push_back({p.line, p.reason});
  return out;
}

std::vector<Problem> moved_from() {
  return {{0, "this tuning was moved from"}};
}

} // namespace

struct Tuning::State {
  t_object* owner = nullptr;
  t_scala* x = nullptr;

  // A new owner with the default tuning. Under the lock.
  State() {
    Shared& s = shared();
    prepare(s);
    owner = static_cast<t_object*>(object_alloc(s.owner_class));
    if (owner == nullptr)
      throw std::bad_alloc();
    x = scala_new(owner, 0, nullptr);
    if (x == nullptr) {
      object_free(owner);
      throw std::bad_alloc();
    }
    // A new tuning object starts from a stored tonic of 261.63 Hz at note
    // 60, which puts note 69 at 440.007 Hz until a setting recomputes it.
    // Why recompute here: a developer's default tuning is what notehz~
    // plays by default, equal temperament with note 69 at the base, 440 Hz.
    scala_updateRefFreq(x);
  }
  // Freeing the owner frees its extension store, and the tuning object
  // with it. Under the lock.
  ~State() { object_free(owner); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Gives this tuning object the settings of `from`'s, through the calls
  // that installed them there. Under the lock.
  void copy_settings(const t_scala* from) {
    x->custom_scale = from->custom_scale;
    x->scale_name = from->scale_name;
    x->map_name = from->map_name;
    if (scala_updateScale(x, from->scale_atoms) != 1 || scala_updateMap(x, from->map_atoms) != 1)
      throw std::bad_alloc(); // lists a tuning object accepted once: only memory can fail
    scala_set_mid(x, from->mid);
    scala_set_ref(x, from->ref);
    scala_set_base(x, from->base);
    // The tonic as the source has it: a new tuning object starts from a
    // tonic of its own (261.63 Hz) that only a change of the settings
    // recomputes, so recomputing it here could give other results.
    x->tonic_hz = from->tonic_hz;
    scala_clear_cache(x);
    scala_publish(x); // the flags, names and tonic set above
  }

  // Calls an attribute setter of the owner with one atom.
  template <typename Setter> void set(Setter setter, t_atom atom) {
    setter(owner, nullptr, 1, &atom);
  }
};

Tuning::Tuning() {
  std::lock_guard guard(shared().lock);
  state_ = std::make_unique<State>();
}

Tuning::Tuning(const Tuning& other) {
  std::lock_guard guard(shared().lock);
  state_ = std::make_unique<State>();
  if (other.state_)
    state_->copy_settings(other.state_->x);
}

Tuning& Tuning::operator=(const Tuning& other) {
  if (this != &other) {
    Tuning copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Tuning::Tuning(Tuning&& other) noexcept = default;

Tuning& Tuning::operator=(Tuning&& other) noexcept {
  if (this != &other) {
    std::unique_ptr<State> old = std::move(state_);
    state_ = std::move(other.state_);
    if (old) {
      std::lock_guard guard(shared().lock);
      old.reset();
    }
  }
  return *this;
}

Tuning::~Tuning() {
  if (state_) {
    std::lock_guard guard(shared().lock);
    state_.reset();
  }
}

std::vector<Problem> Tuning::load_scl(const std::filesystem::path& file) {
  std::vector<Problem> notes;
  return load_scl(file, notes);
}

std::vector<Problem> Tuning::load_scl(const std::filesystem::path& file,
                                      std::vector<Problem>& notes) {
  notes.clear();
  if (!state_)
    return moved_from();
  // The reader touches nothing of the host: it runs outside the lock.
  const scl::Scale scale = scl::read_scl_file(file);
  if (!scale.ok())
    return problems_of(scale.errors);
  if (scale.pitches.empty())
    return {{0, "a scale of no pitches can't be installed"}};
  std::lock_guard guard(shared().lock);
  if (!tuningfiles::install_scale(state_->x, scale))
    return {{0, "the scale could not be installed"}};
  notes = problems_of(scale.notes);
  return {};
}

std::vector<Problem> Tuning::load_kbm(const std::filesystem::path& file) {
  std::vector<Problem> warnings;
  return load_kbm(file, warnings);
}

std::vector<Problem> Tuning::load_kbm(const std::filesystem::path& file,
                                      std::vector<Problem>& warnings) {
  warnings.clear();
  if (!state_)
    return moved_from();
  const kbm::Map map = kbm::read_kbm_file(file);
  if (!map.ok())
    return problems_of(map.errors);
  std::lock_guard guard(shared().lock);
  if (!tuningfiles::install_map(state_->x, map))
    return {{0, "the map could not be installed"}};
  // No word for a map on the default scale here: hz() is the library's
  // conversion, which applies the map whatever the scale; only notehz~'s
  // signal plays an equal temperament of its own until a scale comes.
  warnings = problems_of(map.warnings);
  return {};
}

std::vector<Problem> Tuning::load(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".kbm" ? load_kbm(file) : load_scl(file);
}

std::vector<Problem> Tuning::set_scale_name(std::string_view name) {
  if (!state_)
    return moved_from();
  std::lock_guard guard(shared().lock);
  t_scala* x = state_->x;
  Collect collect;
  // "none" returns to the default scale as the attribute has it; "" too.
  const std::string text(name.empty() ? std::string_view("none") : name);
  state_->set(scala_setattr_scalename, symbol_atom(gensym(text.c_str())));
  std::vector<Problem> problems = collect.problems();
  // A name the archive lacks gets the nearest names it holds, as wirrow
  // and Pd give them.
  if (!problems.empty() && text != "none" && x->scale_name != gensym(text.c_str()) &&
      s_scala_archive != nullptr) {
    std::vector<std::string> names;
    const t_count count = dictionary_getentrycount(s_scala_archive);
    for (t_count i = 0; i < count; ++i)
      if (const t_symbol* key = dictionary_getkey(s_scala_archive, i); key != nullptr)
        names.emplace_back(key->s_name);
    if (const std::string hint = names::did_you_mean(names::nearest(text, names)); !hint.empty())
      for (Problem& p : problems)
        if (p.message.rfind(text + ": ", 0) == 0)
          p.message += "; " + hint;
  }
  if (problems.empty() && text != "none" && x->scale_name != gensym(text.c_str())) {
    // The attribute is silent when there is no archive folder at all.
    problems.push_back({0, text + ": no scale archive in " +
                               (shared().archive.empty() ? std::string("(no folder set)")
                                                         : shared().archive.string())});
  }
  return problems;
}

void Tuning::set_mid(int note) {
  if (!state_)
    return;
  std::lock_guard guard(shared().lock);
  state_->set(scala_setattr_mid, long_atom(note));
}

void Tuning::set_ref(int note) {
  if (!state_)
    return;
  std::lock_guard guard(shared().lock);
  state_->set(scala_setattr_ref, long_atom(note));
}

void Tuning::set_base(double hz) {
  if (!state_)
    return;
  std::lock_guard guard(shared().lock);
  state_->set(scala_setattr_base, float_atom(hz));
}

int Tuning::mid() const {
  return state_ ? state_->x->mid : 60;
}

int Tuning::ref() const {
  return state_ ? state_->x->ref : 69;
}

double Tuning::base() const {
  return state_ ? state_->x->base : 440.0;
}

std::string Tuning::scale_name() const {
  if (!state_ || state_->x->scale_name == nullptr)
    return {};
  return state_->x->scale_name->s_name;
}

int Tuning::scale_size() const {
  return state_ ? state_->x->scale_size : 0;
}

double Tuning::hz(double note) const noexcept {
  return state_ ? scala_notehz(state_->x, note) : no_frequency;
}

double Tuning::note(double hz) const noexcept {
  return state_ ? scala_hznote(state_->x, hz) : no_note;
}

Degree Tuning::degree(double hz) const noexcept {
  double result[2] = {0.0, 0.0};
  if (state_)
    scala_hztodeg(state_->x, hz, result);
  return {result[0], result[1]};
}

std::size_t Tuning::convert(std::span<const double> in, std::span<double> out) const noexcept {
  const std::size_t n = std::min(in.size(), out.size());
  if (!state_) {
    std::fill_n(out.begin(), n, no_frequency);
    return n;
  }
  if (n > 0)
    scala_notehz_block(state_->x, in.data(), out.data(), static_cast<long>(n));
  return n;
}

void Tuning::set_archive_folder(const std::filesystem::path& folder) {
  Shared& s = shared();
  std::lock_guard guard(s.lock);
  s.archive = folder;
  if (!s.ready)
    return; // prepare() puts it on the search path
  search_path_clear();
  if (!folder.empty())
    search_path_add(folder.string());
  scala_forgetarchive();
}

std::filesystem::path Tuning::archive_folder() {
  Shared& s = shared();
  std::lock_guard guard(s.lock);
  return s.archive;
}

} // namespace wirrow
