// wirrow-retune.lv2: the retuning engine as an LV2 plug-in. MIDI in and
// out as atom sequences, the mode, bend range and member channels as
// control ports, the tuning as a .scl file (a patch parameter of type
// atom:Path) or a scale of the archive by name (atom:String), saved and
// restored with the plug-in's state. Files are read by the worker, never in
// run(); a tuning read is published to the engine, and a change of mode,
// range or members builds a new engine in the worker that run() swaps in.
//
// Threads: run() and work_response() are the audio thread. work() runs on
// the host's worker thread; instantiate, cleanup, save and restore on the
// host's main thread (restore never during run()). The publishing side
// (work, save, restore) is serialised by a mutex that the audio thread
// never takes: what it needs comes to it in the worker's responses.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <scala/retune_engine.h>
#include <scala/tuningfiles.h>

#include "tuned.h"

namespace {

using namespace wirrow;

constexpr const char* plugin_uri = "urn:wirrow:lv2:retune";
constexpr const char* tuning_file_uri = "urn:wirrow:lv2:retune#tuning";
constexpr const char* scale_name_uri = "urn:wirrow:lv2:retune#scale";

enum Port : uint32_t { control_in, midi_out, mode_port, range_port, members_port, latency_port };

// The longest path or name a patch message may carry. Why a bound: the
// request goes to the worker by copy, through the host's ring.
constexpr std::size_t max_text = 4096;

struct Uris {
  LV2_URID atom_path, atom_string, atom_object, atom_urid, atom_sequence, midi_event;
  LV2_URID patch_set, patch_get, patch_property, patch_value;
  LV2_URID tuning_file, scale_name;
  void map(LV2_URID_Map* m) {
    atom_path = m->map(m->handle, LV2_ATOM__Path);
    atom_string = m->map(m->handle, LV2_ATOM__String);
    atom_object = m->map(m->handle, LV2_ATOM__Object);
    atom_urid = m->map(m->handle, LV2_ATOM__URID);
    atom_sequence = m->map(m->handle, LV2_ATOM__Sequence);
    midi_event = m->map(m->handle, LV2_MIDI__MidiEvent);
    patch_set = m->map(m->handle, LV2_PATCH__Set);
    patch_get = m->map(m->handle, LV2_PATCH__Get);
    patch_property = m->map(m->handle, LV2_PATCH__property);
    patch_value = m->map(m->handle, LV2_PATCH__value);
    tuning_file = m->map(m->handle, tuning_file_uri);
    scale_name = m->map(m->handle, scale_name_uri);
  }
};

// What the worker is asked to do, copied through the host's ring.
struct Request {
  enum Kind : uint32_t { load_file, load_name, settings, free_engine } kind;
  retune::Mode mode;
  int32_t bend_range, members;
  retune::Engine* engine; // free_engine: the one to free
  uint32_t size;          // of text, with its terminating zero
  char text[max_text];
};

// What the worker answers: a new engine for run() to take, or the
// tuning it has read, for run() to show on the notify port.
struct Response {
  enum Kind : uint32_t { engine_made, tuning_read } kind;
  retune::Engine* engine;
  retune::Mode mode;
  int32_t bend_range, members;
  uint32_t is_file; // tuning_read: text is a file (else an archive name)
  uint32_t size;    // of text, with its terminating zero
  char text[max_text];
};

// Loading goes through the host layer's tuning objects and symbol table,
// which are shared by every instance in the process.
std::mutex& loader_mutex() {
  static std::mutex m;
  return m;
}

struct Plugin {
  Uris uris{};
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  std::string archive_folder;

  const LV2_Atom_Sequence* in = nullptr;
  LV2_Atom_Sequence* out = nullptr;
  const float* mode = nullptr;
  const float* range = nullptr;
  const float* members = nullptr;
  float* latency = nullptr;

  // The audio thread's engine and the settings it was made with. Swapped
  // by the audio thread; read by the worker to publish to.
  std::atomic<retune::Engine*> engine{nullptr};
  retune::Engine* retiring = nullptr; // swapped out: ends its notes, then freed
  retune::Mode engine_mode = retune::Mode::bend;
  int engine_range = 2, engine_members = 15;
  bool asked = false;     // a new engine is asked for, not yet taken
  bool start_due = true;  // the set-up goes out at the next run
  bool notify_due = true; // the parameters go out on the notify port
  std::array<retune::Message, retune::Engine::max_messages> messages{};
  LV2_Atom_Forge forge{};

  // The publishing side's (work, restore), under `publishing`.
  std::mutex publishing;
  tuningfiles::KeyTable table{};
  std::string file, name;          // what the tuning was read from
  retune::Engine* built = nullptr; // made for run() to take, not yet taken
  // What the notify port shows: the audio thread's own copy (written by
  // work_response, or by restore, which never runs during run()).
  std::array<char, max_text> shown_text{};
  bool shown_is_file = false;
};

retune::Settings settings_of(retune::Mode mode, int range, int members) {
  retune::Settings s;
  s.mode = mode;
  s.bend_range = range;
  s.members = members;
  return s;
}

tuningfiles::KeyTable equal_temperament() {
  scales::Tuned tuned;
  int status = 0;
  std::lock_guard<std::mutex> lock(loader_mutex());
  tuned.load({}, status, "wirrow-retune");
  return tuningfiles::key_table(tuned.x());
}

// Reads a tuning: a .scl file or an archive name. [worker or main thread]
std::optional<tuningfiles::KeyTable> load(const Plugin& p, const std::string& file,
                                          const std::string& name) {
  scales::TuningChoice choice;
  choice.scl_file = file;
  choice.scale_name = name;
  if (!p.archive_folder.empty())
    choice.folders.push_back(p.archive_folder);
  std::lock_guard<std::mutex> lock(loader_mutex());
  scales::Tuned tuned;
  int status = 0;
  if (!tuned.load(choice, status, "wirrow-retune"))
    return std::nullopt;
  return tuningfiles::key_table(tuned.x());
}

// Publishes the tuning read to the engine in run()'s hands and to one
// made for it and not yet taken. Under `publishing`. [worker or main thread]
void publish(Plugin& p) {
  retune::Engine* current = p.engine.load(std::memory_order_acquire);
  current->publish(p.table);
  if (p.built != nullptr && p.built != current)
    p.built->publish(p.table);
}

int clamp_port(const float* port, int low, int high, int fallback) {
  if (port == nullptr || !std::isfinite(*port))
    return fallback;
  return std::clamp(static_cast<int>(std::lround(*port)), low, high);
}

LV2_Handle instantiate(const LV2_Descriptor*, double, const char* bundle,
                       const LV2_Feature* const* features) {
  auto* p = new (std::nothrow) Plugin;
  if (p == nullptr)
    return nullptr;
  for (int i = 0; features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
      p->map = static_cast<LV2_URID_Map*>(features[i]->data);
    else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
      p->schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
  }
  if (p->map == nullptr || p->schedule == nullptr) {
    delete p;
    return nullptr;
  }
  p->uris.map(p->map);
  lv2_atom_forge_init(&p->forge, p->map);
  // The shipped archive: <prefix>/lib/lv2/wirrow-retune.lv2/ beside
  // <prefix>/share/wirrow, installed as in the build tree.
  const std::filesystem::path folder =
      (std::filesystem::path(bundle) / ".." / ".." / ".." / WIRROW_DATA_SUBDIR).lexically_normal();
  p->archive_folder = folder.string();
  try {
    p->table = equal_temperament();
    p->engine.store(new retune::Engine(
        settings_of(p->engine_mode, p->engine_range, p->engine_members), p->table));
  } catch (const std::bad_alloc&) {
    delete p;
    return nullptr;
  }
  return p;
}

void connect_port(LV2_Handle h, uint32_t port, void* data) {
  Plugin& p = *static_cast<Plugin*>(h);
  switch (port) {
  case control_in:
    p.in = static_cast<const LV2_Atom_Sequence*>(data);
    break;
  case midi_out:
    p.out = static_cast<LV2_Atom_Sequence*>(data);
    break;
  case mode_port:
    p.mode = static_cast<const float*>(data);
    break;
  case range_port:
    p.range = static_cast<const float*>(data);
    break;
  case members_port:
    p.members = static_cast<const float*>(data);
    break;
  case latency_port:
    p.latency = static_cast<float*>(data);
    break;
  default:
    break;
  }
}

void activate(LV2_Handle h) {
  Plugin& p = *static_cast<Plugin*>(h);
  p.start_due = true;
  p.notify_due = true;
}

void write_messages(Plugin& p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<const unsigned char> bytes = p.messages[i].bytes();
    if (lv2_atom_forge_frame_time(&p.forge, p.messages[i].time) == 0 ||
        lv2_atom_forge_atom(&p.forge, static_cast<uint32_t>(bytes.size()), p.uris.midi_event) ==
            0 ||
        lv2_atom_forge_write(&p.forge, bytes.data(), static_cast<uint32_t>(bytes.size())) == 0)
      return; // the output is full
  }
}

// A patch:Set with a parameter's value on the notify port.
void notify(Plugin& p, int64_t time, LV2_URID property, LV2_URID type, const char* value) {
  const auto length = static_cast<uint32_t>(std::strlen(value));
  LV2_Atom_Forge_Frame frame;
  if (lv2_atom_forge_frame_time(&p.forge, time) == 0 ||
      lv2_atom_forge_object(&p.forge, &frame, 0, p.uris.patch_set) == 0)
    return;
  lv2_atom_forge_key(&p.forge, p.uris.patch_property);
  lv2_atom_forge_urid(&p.forge, property);
  lv2_atom_forge_key(&p.forge, p.uris.patch_value);
  if (type == p.uris.atom_path)
    lv2_atom_forge_path(&p.forge, value, length);
  else
    lv2_atom_forge_string(&p.forge, value, length);
  lv2_atom_forge_pop(&p.forge, &frame);
}

// A patch:Set of one of the two parameters: the worker reads it.
void ask_load(Plugin& p, const LV2_Atom_Object* object) {
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(object, p.uris.patch_property, &property, p.uris.patch_value, &value, 0);
  if (property == nullptr || property->type != p.uris.atom_urid || value == nullptr)
    return;
  const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
  Request r{};
  if (key == p.uris.tuning_file && value->type == p.uris.atom_path)
    r.kind = Request::load_file;
  else if (key == p.uris.scale_name && value->type == p.uris.atom_string)
    r.kind = Request::load_name;
  else
    return;
  const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  const std::size_t length = strnlen(text, value->size);
  if (length + 1 > max_text)
    return;
  std::memcpy(r.text, text, length);
  r.text[length] = '\0';
  r.size = static_cast<uint32_t>(length + 1);
  p.schedule->schedule_work(p.schedule->handle,
                            static_cast<uint32_t>(offsetof(Request, text) + r.size), &r);
}

void run(LV2_Handle h, uint32_t frames) {
  Plugin& p = *static_cast<Plugin*>(h);
  if (p.latency != nullptr)
    *p.latency = 0.0f;
  const uint32_t capacity = p.out->atom.size;
  lv2_atom_forge_set_buffer(&p.forge, reinterpret_cast<uint8_t*>(p.out), capacity);
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&p.forge, &sequence, 0);

  retune::Engine& engine = *p.engine.load(std::memory_order_relaxed);
  // First, so that the worker frees it before it builds another.
  if (p.retiring != nullptr) {
    // The notes the old engine sent end; the worker frees it.
    write_messages(p, p.retiring->all_notes_off(0, p.messages));
    Request r{};
    r.kind = Request::free_engine;
    r.engine = p.retiring;
    if (p.schedule->schedule_work(p.schedule->handle, offsetof(Request, text), &r) ==
        LV2_WORKER_SUCCESS)
      p.retiring = nullptr;
  }

  // A change of the controls asks the worker for an engine of the new
  // settings; the old one plays on until it comes.
  const retune::Mode mode =
      clamp_port(p.mode, 0, 1, 1) == 0 ? retune::Mode::mts : retune::Mode::bend;
  const int range = clamp_port(p.range, 1, 96, 2);
  const int members = clamp_port(p.members, 1, 15, 15);
  if (!p.asked && p.retiring == nullptr &&
      (mode != p.engine_mode || range != p.engine_range || members != p.engine_members)) {
    Request r{};
    r.kind = Request::settings;
    r.mode = mode;
    r.bend_range = range;
    r.members = members;
    if (p.schedule->schedule_work(p.schedule->handle, offsetof(Request, text), &r) ==
        LV2_WORKER_SUCCESS)
      p.asked = true;
  }

  if (p.start_due) {
    write_messages(p, engine.start(0, p.messages));
    p.start_due = false;
  }
  if (p.notify_due) {
    if (p.shown_text[0] != '\0')
      notify(p, 0, p.shown_is_file ? p.uris.tuning_file : p.uris.scale_name,
             p.shown_is_file ? p.uris.atom_path : p.uris.atom_string, p.shown_text.data());
    p.notify_due = false;
  }
  LV2_ATOM_SEQUENCE_FOREACH(p.in, ev) {
    if (ev->body.type == p.uris.midi_event) {
      const auto* bytes = static_cast<const unsigned char*>(LV2_ATOM_BODY_CONST(&ev->body));
      write_messages(p, engine.process(ev->time.frames,
                                       std::span<const unsigned char>(bytes, ev->body.size),
                                       p.messages));
    } else if (ev->body.type == p.uris.atom_object) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (object->body.otype == p.uris.patch_set)
        ask_load(p, object);
      else if (object->body.otype == p.uris.patch_get)
        p.notify_due = true;
    }
  }
  (void)frames;
  lv2_atom_forge_pop(&p.forge, &sequence);
}

// [worker thread] Reads files and builds engines; never called from run().
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  Plugin& p = *static_cast<Plugin*>(h);
  if (size < offsetof(Request, text))
    return LV2_WORKER_ERR_UNKNOWN;
  Request r{};
  std::memcpy(&r, data, std::min<std::size_t>(size, sizeof r));
  std::lock_guard<std::mutex> lock(p.publishing);
  if (r.kind == Request::free_engine) {
    // Its successor is in run()'s hands now.
    p.built = nullptr;
    delete r.engine;
    return LV2_WORKER_SUCCESS;
  }
  try {
    if (r.kind == Request::settings) {
      Response answer{};
      answer.kind = Response::engine_made;
      answer.mode = r.mode;
      answer.bend_range = r.bend_range;
      answer.members = r.members;
      const retune::Settings s = settings_of(r.mode, r.bend_range, r.members);
      if (retune::check(s).empty())
        answer.engine = p.built = new retune::Engine(s, p.table);
      return respond(handle, offsetof(Response, text), &answer);
    }
    const std::string text(r.text, strnlen(r.text, sizeof r.text));
    const bool is_file = r.kind == Request::load_file;
    std::optional<tuningfiles::KeyTable> table = is_file ? load(p, text, "") : load(p, "", text);
    if (!table)
      return LV2_WORKER_ERR_UNKNOWN; // the tuning in force stays
    p.table = *table;
    p.file = is_file ? text : "";
    p.name = is_file ? "" : text;
    publish(p);
    Response shown{};
    shown.kind = Response::tuning_read;
    shown.is_file = is_file ? 1 : 0;
    std::memcpy(shown.text, r.text, r.size);
    shown.size = r.size;
    return respond(handle, static_cast<uint32_t>(offsetof(Response, text) + shown.size), &shown);
  } catch (const std::bad_alloc&) {
    return LV2_WORKER_ERR_NO_SPACE;
  }
}

// [audio thread] Takes an engine the worker built: the old one ends its
// notes and goes back to the worker to be freed.
LV2_Worker_Status work_response(LV2_Handle h, uint32_t size, const void* data) {
  Plugin& p = *static_cast<Plugin*>(h);
  if (size < offsetof(Response, text) || size > sizeof(Response))
    return LV2_WORKER_ERR_UNKNOWN;
  Response answer;
  std::memcpy(&answer, data, size);
  if (answer.kind == Response::tuning_read) {
    const std::size_t n = std::min<std::size_t>(answer.size, max_text);
    if (n == 0 || size < offsetof(Response, text) + n)
      return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(p.shown_text.data(), answer.text, n);
    p.shown_text[n - 1] = '\0';
    p.shown_is_file = answer.is_file != 0;
    p.notify_due = true;
    return LV2_WORKER_SUCCESS;
  }
  p.asked = false;
  if (answer.engine == nullptr) {
    // Settings the engine refuses: keep playing with these, ask no more.
    p.engine_mode = answer.mode;
    p.engine_range = answer.bend_range;
    p.engine_members = answer.members;
    return LV2_WORKER_SUCCESS;
  }
  // The old engine ends its notes and the new one sends its set-up in the
  // next run. Why not here: work_response may run outside run(), where
  // the output buffer is not ours to write.
  p.retiring = p.engine.load(std::memory_order_relaxed);
  p.engine.store(answer.engine, std::memory_order_release);
  p.engine_mode = answer.mode;
  p.engine_range = answer.bend_range;
  p.engine_members = answer.members;
  p.start_due = true;
  return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle,
                      uint32_t, const LV2_Feature* const* features) {
  Plugin& p = *static_cast<Plugin*>(h);
  LV2_State_Map_Path* map_path = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
    if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) == 0)
      map_path = static_cast<LV2_State_Map_Path*>(features[i]->data);
  std::lock_guard<std::mutex> lock(p.publishing);
  if (!p.file.empty()) {
    char* abstract =
        map_path != nullptr ? map_path->abstract_path(map_path->handle, p.file.c_str()) : nullptr;
    const std::string value = abstract != nullptr ? abstract : p.file;
    store(handle, p.uris.tuning_file, value.c_str(), value.size() + 1, p.uris.atom_path,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    std::free(abstract);
  }
  if (!p.name.empty())
    store(handle, p.uris.scale_name, p.name.c_str(), p.name.size() + 1, p.uris.atom_string,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle handle, uint32_t, const LV2_Feature* const* features) {
  Plugin& p = *static_cast<Plugin*>(h);
  LV2_State_Map_Path* map_path = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
    if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) == 0)
      map_path = static_cast<LV2_State_Map_Path*>(features[i]->data);
  std::size_t size = 0;
  uint32_t type = 0, flags = 0;
  std::string file, name;
  if (const void* v = retrieve(handle, p.uris.tuning_file, &size, &type, &flags);
      v != nullptr && type == p.uris.atom_path) {
    const std::string abstract(static_cast<const char*>(v),
                               strnlen(static_cast<const char*>(v), size));
    char* absolute =
        map_path != nullptr ? map_path->absolute_path(map_path->handle, abstract.c_str()) : nullptr;
    file = absolute != nullptr ? absolute : abstract;
    std::free(absolute);
  }
  if (const void* v = retrieve(handle, p.uris.scale_name, &size, &type, &flags);
      v != nullptr && type == p.uris.atom_string)
    name = std::string(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
  if (file.empty() && name.empty())
    return LV2_STATE_SUCCESS;
  std::lock_guard<std::mutex> lock(p.publishing);
  try {
    std::optional<tuningfiles::KeyTable> table = load(p, file, file.empty() ? name : "");
    if (!table)
      return LV2_STATE_ERR_UNKNOWN; // the tuning in force stays
    p.table = *table;
    p.file = file;
    p.name = file.empty() ? name : "";
    publish(p);
    const std::string& shown = file.empty() ? name : file;
    const std::size_t n = std::min(shown.size(), max_text - 1);
    std::memcpy(p.shown_text.data(), shown.data(), n);
    p.shown_text[n] = '\0';
    p.shown_is_file = !file.empty();
    p.notify_due = true;
  } catch (const std::bad_alloc&) {
    return LV2_STATE_ERR_UNKNOWN;
  }
  return LV2_STATE_SUCCESS;
}

void cleanup(LV2_Handle h) {
  Plugin* p = static_cast<Plugin*>(h);
  if (p->built != p->engine.load())
    delete p->built;
  delete p->retiring;
  delete p->engine.load();
  delete p;
}

const void* extension_data(const char* uri) {
  static const LV2_Worker_Interface worker{work, work_response, nullptr};
  static const LV2_State_Interface state{save, restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0)
    return &worker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0)
    return &state;
  return nullptr;
}

const LV2_Descriptor descriptor = {plugin_uri, instantiate, connect_port, activate,
                                   run,        nullptr,     cleanup,      extension_data};

} // namespace

// LV2_SYMBOL_EXPORT says extern "C" and default visibility.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
