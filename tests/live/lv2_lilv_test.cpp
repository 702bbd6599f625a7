// wirrow-retune.lv2 in a real LV2 host library (lilv): found and described
// as its Turtle says, the same MIDI out as the retuning engine for the same
// MIDI in, in each mode its controls choose, the tuning chosen by a patch
// message (a file or an archive name) read by the worker, and its state
// saved and restored into a new instance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <scala/retune_engine.h>
#include <scala/tuningfiles.h>

#include "scales.h"
#include "support/allocations.h"
#include "tuned.h"

namespace fs = std::filesystem;
using namespace wirrow;

namespace {

constexpr const char* uri = "urn:wirrow:lv2:retune";
constexpr uint32_t frames = 64;

using Bytes = std::vector<unsigned char>;
struct Timed {
  std::int64_t frame;
  Bytes bytes;
  bool operator==(const Timed&) const = default;
};
void PrintTo(const Timed& t, std::ostream* os) {
  *os << t.frame << ":" << std::hex;
  for (unsigned char b : t.bytes)
    *os << ' ' << static_cast<int>(b);
  *os << std::dec;
}

// The URID map the host gives.
struct Map {
  std::map<std::string, LV2_URID> ids;
  std::vector<std::string> names{""};
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* u) {
                     Map& m = *static_cast<Map*>(h);
                     auto [it, added] = m.ids.try_emplace(u, static_cast<LV2_URID>(m.names.size()));
                     if (added)
                       m.names.push_back(u);
                     return it->second;
                   }};
  LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                         Map& m = *static_cast<Map*>(h);
                         return id < m.names.size() ? m.names[id].c_str() : nullptr;
                       }};
  LV2_URID operator()(const char* u) { return map.map(this, u); }
};

fs::path scale_dir() {
  return live_test::scale_folder("lv2-test");
}

tuningfiles::KeyTable table_of(const std::string& file, const std::string& name = "") {
  scales::TuningChoice choice;
  choice.scl_file = file;
  choice.scale_name = name;
  choice.folders.push_back(WIRROW_ARCHIVE_FOLDER);
  scales::Tuned tuned;
  int status = 0;
  EXPECT_TRUE(tuned.load(choice, status, "test")) << file << name;
  return tuningfiles::key_table(tuned.x());
}

// The world, loaded from the build's bundle folder only (and the LV2
// specifications, for the classes).
struct World {
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  World() {
    setenv("LV2_PATH", WIRROW_LV2_FOLDER ":/usr/lib/lv2", 1);
    world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* u = lilv_new_uri(world, uri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u);
    lilv_node_free(u);
  }
  ~World() { lilv_world_free(world); }
};

World& world() {
  static World w;
  return w;
}

// One instance with a worker that runs each request at once and hands its
// answers back after run(), as a host's worker thread would.
class Host {
public:
  Host(Map& map, float mode, float range, float members) : map_(map) {
    mode_ = mode;
    range_ = range;
    members_ = members;
    schedule_ = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                   Host& host = *static_cast<Host*>(h);
                   // The work itself is the worker thread's: not counted.
                   host.pause_counting();
                   const LV2_Worker_Status r = host.worker_->work(
                       lilv_instance_get_handle(host.instance_), respond, &host, size, data);
                   host.resume_counting();
                   return r;
                 }};
    map_feature_ = {LV2_URID__map, &map.map};
    unmap_feature_ = {LV2_URID__unmap, &map.unmap};
    schedule_feature_ = {LV2_WORKER__schedule, &schedule_};
    instance_ = lilv_plugin_instantiate(world().plugin, 48000, features_.data());
    if (instance_ == nullptr)
      return;
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    lilv_instance_connect_port(instance_, 0, in_.data());
    lilv_instance_connect_port(instance_, 1, out_.data());
    lilv_instance_connect_port(instance_, 2, &mode_);
    lilv_instance_connect_port(instance_, 3, &range_);
    lilv_instance_connect_port(instance_, 4, &members_);
    lilv_instance_connect_port(instance_, 5, &latency_);
    lilv_instance_activate(instance_);
    lv2_atom_forge_init(&forge_, &map.map);
  }
  ~Host() {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }
  bool ok() const { return instance_ != nullptr && worker_ != nullptr; }
  LilvInstance* instance() const { return instance_; }
  const LV2_Feature* const* features() const { return features_.data(); }
  float latency() const { return latency_; }

  // One cycle: `midi` (frames within it) then, last, a patch:Set of
  // `property` to `value` (a path or a string) when given, or a patch:Get
  // when `property` is LV2_PATCH__Get. The MIDI out.
  std::vector<Timed> cycle(const std::vector<Timed>& midi, const char* property = nullptr,
                           const std::string& value = "", bool path = true) {
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(in_.data()), sizeof in_);
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&forge_, &seq, 0);
    const LV2_URID midi_event = map_(LV2_MIDI__MidiEvent);
    for (const Timed& e : midi) {
      lv2_atom_forge_frame_time(&forge_, e.frame);
      lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(e.bytes.size()), midi_event);
      lv2_atom_forge_write(&forge_, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    }
    if (property != nullptr && std::strcmp(property, LV2_PATCH__Get) == 0) {
      lv2_atom_forge_frame_time(&forge_, frames - 1);
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge_, &object, 0, map_(LV2_PATCH__Get));
      lv2_atom_forge_pop(&forge_, &object);
    } else if (property != nullptr) {
      lv2_atom_forge_frame_time(&forge_, frames - 1);
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge_, &object, 0, map_(LV2_PATCH__Set));
      lv2_atom_forge_key(&forge_, map_(LV2_PATCH__property));
      lv2_atom_forge_urid(&forge_, map_(property));
      lv2_atom_forge_key(&forge_, map_(LV2_PATCH__value));
      if (path)
        lv2_atom_forge_path(&forge_, value.c_str(), static_cast<uint32_t>(value.size()));
      else
        lv2_atom_forge_string(&forge_, value.c_str(), static_cast<uint32_t>(value.size()));
      lv2_atom_forge_pop(&forge_, &object);
    }
    lv2_atom_forge_pop(&forge_, &seq);
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(out_.data());
    out->atom.type = 0;
    out->atom.size = sizeof out_ - sizeof(LV2_Atom);
    std::vector<std::vector<uint8_t>> answers;
    answers.reserve(16);
    // The audio thread's part, run() and the worker's answers, counted
    // for allocations when no request goes to the (here synchronous)
    // worker, which reads files.
    counting_ = property == nullptr;
    if (counting_)
      test_support::allocations::start();
    lilv_instance_run(instance_, frames);
    answers.swap(answers_);
    for (const auto& a : answers)
      worker_->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(a.size()),
                             a.data());
    pause_counting();
    counting_ = false;
    std::vector<Timed> got;
    notified_.clear();
    LV2_ATOM_SEQUENCE_FOREACH(out, ev) {
      if (ev->body.type == map_(LV2_ATOM__Object)) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        const LV2_Atom* key = nullptr;
        const LV2_Atom* shown = nullptr;
        lv2_atom_object_get(object, map_(LV2_PATCH__property), &key, map_(LV2_PATCH__value), &shown,
                            0);
        if (object->body.otype == map_(LV2_PATCH__Set) && key != nullptr && shown != nullptr)
          notified_.push_back({map_.names[reinterpret_cast<const LV2_Atom_URID*>(key)->body],
                               static_cast<const char*>(LV2_ATOM_BODY_CONST(shown))});
        continue;
      }
      if (ev->body.type != midi_event)
        continue;
      const auto* b = static_cast<const unsigned char*>(LV2_ATOM_BODY_CONST(&ev->body));
      got.push_back({ev->time.frames, Bytes(b, b + ev->body.size)});
    }
    return got;
  }

  float mode_ = 1, range_ = 2, members_ = 15;
  // Allocations and frees in the audio thread's calls, since made.
  long allocations() const { return allocations_; }
  // The parameters the last cycle showed on the notify port: property, value.
  std::vector<std::pair<std::string, std::string>> notified_;

private:
  void pause_counting() {
    if (!counting_)
      return;
    const test_support::allocations::Counts c = test_support::allocations::stop();
    allocations_ += c.news + c.mallocs + c.deletes + c.frees;
  }
  void resume_counting() {
    if (counting_)
      test_support::allocations::start();
  }

  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* host = static_cast<Host*>(h);
    const auto* b = static_cast<const uint8_t*>(data);
    host->answers_.emplace_back(b, b + size);
    return LV2_WORKER_SUCCESS;
  }

  Map& map_;
  LV2_Worker_Schedule schedule_{};
  LV2_Feature map_feature_{}, unmap_feature_{}, schedule_feature_{};
  std::array<const LV2_Feature*, 4> features_{&map_feature_, &unmap_feature_, &schedule_feature_,
                                              nullptr};
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  alignas(8) std::array<uint8_t, 1 << 16> in_{};
  alignas(8) std::array<uint8_t, 1 << 16> out_{};
  float latency_ = -1;
  LV2_Atom_Forge forge_{};
  std::vector<std::vector<uint8_t>> answers_;
  long allocations_ = 0;
  bool counting_ = false;
};

// The engine offline, cycle by cycle as the plug-in runs it.
struct Reference {
  retune::Engine engine;
  std::array<retune::Message, retune::Engine::max_messages> m{};
  Reference(const retune::Settings& s, const tuningfiles::KeyTable& t) : engine(s, t) {}
  std::vector<Timed> take(std::size_t n) {
    std::vector<Timed> out;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = m[i].bytes();
      out.push_back({m[i].time, Bytes(b.begin(), b.end())});
    }
    return out;
  }
  std::vector<Timed> cycle(const std::vector<Timed>& midi, bool first) {
    std::vector<Timed> out;
    if (first)
      out = take(engine.start(0, m));
    for (const Timed& e : midi)
      for (Timed& t : take(engine.process(e.frame, e.bytes, m)))
        out.push_back(std::move(t));
    return out;
  }
};

// A phrase in cycles of 64 frames: chords, a bend and a controller, a note
// held across the tuning change (which comes at the end of cycle 2).
std::vector<std::vector<Timed>> phrase() {
  return {
      {{0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {17, {0xB0, 1, 50}}, {40, {0xE0, 0x00, 0x48}}},
      {{3, {0x80, 64, 0}}, {9, {0x91, 67, 80}}, {63, {0x99, 38, 100}}},
      {{0, {0x89, 38, 0}}, {20, {0x81, 67, 0}}},
      {{5, {0x90, 62, 70}}, {6, {0x90, 69, 70}}, {30, {0xE0, 0x00, 0x40}}},
      {{1, {0x80, 60, 0}}, {2, {0x80, 62, 0}}, {3, {0x80, 69, 0}}},
  };
}

retune::Settings settings(retune::Mode mode, int range, int members) {
  retune::Settings s;
  s.mode = mode;
  s.bend_range = range;
  s.members = members;
  return s;
}

TEST(Lv2Plugin, HostFindsItAsItsTurtleSays) {
  World& w = world();
  ASSERT_NE(w.plugin, nullptr) << "lilv does not list " << uri;
  EXPECT_EQ(lilv_plugin_get_num_ports(w.plugin), 6u);
  EXPECT_TRUE(lilv_plugin_has_latency(w.plugin));
  EXPECT_EQ(lilv_plugin_get_latency_port_index(w.plugin), 5u);
  LilvNode* state = lilv_new_uri(w.world, LV2_STATE__interface);
  LilvNode* worker = lilv_new_uri(w.world, LV2_WORKER__interface);
  EXPECT_TRUE(lilv_plugin_has_extension_data(w.plugin, state));
  EXPECT_TRUE(lilv_plugin_has_extension_data(w.plugin, worker));
  lilv_node_free(state);
  lilv_node_free(worker);
  Map map;
  Host host(map, 1, 2, 15);
  ASSERT_TRUE(host.ok());
  host.cycle({});
  EXPECT_EQ(host.latency(), 0.0f) << "the latency reported";
}

// The notify port shows the tuning read (the cycle after the worker's
// answer), and again when asked with patch:Get; nothing for a file that
// cannot be read.
TEST(Lv2Plugin, ShowsTheTuningOnItsNotifyPort) {
  ASSERT_NE(world().plugin, nullptr);
  Map map;
  Host host(map, 1, 2, 15);
  ASSERT_TRUE(host.ok());
  const std::string just = (scale_dir() / "just.scl").string();
  host.cycle({}, "urn:wirrow:lv2:retune#tuning", just);
  host.cycle({});
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(host.notified_, (Shown{{"urn:wirrow:lv2:retune#tuning", just}}));
  host.cycle({});
  EXPECT_EQ(host.notified_, Shown{});
  host.cycle({}, LV2_PATCH__Get, "", false);
  host.cycle({});
  EXPECT_EQ(host.notified_, (Shown{{"urn:wirrow:lv2:retune#tuning", just}}));
  host.cycle({}, "urn:wirrow:lv2:retune#tuning", "/nonexistent/x.scl");
  host.cycle({});
  EXPECT_EQ(host.notified_, Shown{});
  host.cycle({}, "urn:wirrow:lv2:retune#scale", "05-19", false);
  host.cycle({});
  EXPECT_EQ(host.notified_, (Shown{{"urn:wirrow:lv2:retune#scale", "05-19"}}));
}

// A change of the controls while a note sounds: the engine of the old
// settings ends its notes, then the new one sends its set-up, and the
// notes after it are the new engine's.
TEST(Lv2Plugin, AChangeOfControlsEndsTheNotesOfTheOldSettings) {
  ASSERT_NE(world().plugin, nullptr);
  Map map;
  Host host(map, 1, 2, 15);
  ASSERT_TRUE(host.ok());
  const std::string edo = (scale_dir() / "edo19.scl").string();
  host.cycle({}, "urn:wirrow:lv2:retune#tuning", edo);
  Reference before(settings(retune::Mode::bend, 2, 15), table_of(edo));
  before.cycle({}, true);
  const std::vector<Timed> chord = {{0, {0x90, 60, 100}}, {1, {0x90, 64, 100}}};
  EXPECT_EQ(host.cycle(chord), before.cycle(chord, false));
  host.members_ = 4;
  host.range_ = 12;
  EXPECT_EQ(host.cycle({}), std::vector<Timed>{}) << "the old engine plays on meanwhile";
  Reference after(settings(retune::Mode::bend, 12, 4), table_of(edo));
  std::vector<Timed> want = before.take(before.engine.all_notes_off(0, before.m));
  ASSERT_FALSE(want.empty());
  for (Timed& t : after.cycle({}, true))
    want.push_back(std::move(t));
  EXPECT_EQ(host.cycle({}), want);
  const std::vector<Timed> note = {{5, {0x90, 67, 90}}};
  EXPECT_EQ(host.cycle(note), after.cycle(note, false));
  EXPECT_EQ(host.allocations(), 0);
}

struct Case {
  const char* name;
  float mode, range, members;
  retune::Settings settings;
  const char* property; // the tuning chosen at the end of cycle 2
  std::string value;
  bool path;
  std::string file, scale; // what the reference loads then ("" both: no change)
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Lv2Same : public ::testing::TestWithParam<Case> {};

TEST_P(Lv2Same, MidiOutIsTheEnginesForTheSameIn) {
  const Case& c = GetParam();
  ASSERT_NE(world().plugin, nullptr);
  Map map;
  Host host(map, c.mode, c.range, c.members);
  ASSERT_TRUE(host.ok());
  const std::string edo = (scale_dir() / "edo19.scl").string();
  // The plug-in starts in equal temperament; the first cycle chooses the
  // tuning, and a new engine for the controls (when they are not the
  // defaults) comes back from the worker after it: the set-up of the
  // engine in force ends the second.
  std::vector<Timed> warm = host.cycle({}, "urn:wirrow:lv2:retune#tuning", edo);
  for (Timed& t : host.cycle({}))
    warm.push_back(std::move(t));
  Reference ref(c.settings, table_of(edo));
  const std::vector<Timed> setup = ref.take(ref.engine.start(0, ref.m));
  ASSERT_GE(warm.size(), setup.size());
  EXPECT_EQ(std::vector<Timed>(warm.end() - static_cast<long>(setup.size()), warm.end()), setup);
  const std::vector<std::vector<Timed>> cycles = phrase();
  for (std::size_t k = 0; k < cycles.size(); ++k) {
    const bool change = k == 2 && c.property != nullptr;
    const std::vector<Timed> got =
        change ? host.cycle(cycles[k], c.property, c.value, c.path) : host.cycle(cycles[k]);
    EXPECT_EQ(got, ref.cycle(cycles[k], false)) << "cycle " << k;
    EXPECT_EQ(host.allocations(), 0) << "in run() or work_response(), cycle " << k;
    if (change && !(c.file.empty() && c.scale.empty()))
      ref.engine.publish(table_of(c.file, c.scale));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lv2Same,
    ::testing::Values(Case{"bend", 1, 2, 15, settings(retune::Mode::bend, 2, 15),
                           "urn:wirrow:lv2:retune#tuning", (scale_dir() / "just.scl").string(),
                           true, (scale_dir() / "just.scl").string(), ""},
                      Case{"mts", 0, 2, 15, settings(retune::Mode::mts, 2, 15),
                           "urn:wirrow:lv2:retune#tuning", (scale_dir() / "just.scl").string(),
                           true, (scale_dir() / "just.scl").string(), ""},
                      Case{"narrow", 1, 12, 4, settings(retune::Mode::bend, 12, 4),
                           "urn:wirrow:lv2:retune#scale", "05-19", false, "", "05-19"},
                      // A file that cannot be read leaves the tuning in force.
                      Case{"missing", 1, 2, 15, settings(retune::Mode::bend, 2, 15),
                           "urn:wirrow:lv2:retune#tuning", "/nonexistent/x.scl", true, "", ""}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

const void* port_value(const char*, void*, uint32_t* size, uint32_t* type) {
  *size = 0;
  *type = 0;
  return nullptr;
}
void set_port(const char*, void*, const void*, uint32_t, uint32_t) {}

struct Saved {
  const char* name;
  const char* property;
  std::string value;
  bool path;
  std::string file, scale;
};
void PrintTo(const Saved& s, std::ostream* os) {
  *os << s.name;
}

class Lv2State : public ::testing::TestWithParam<Saved> {};

TEST_P(Lv2State, RestoredIntoANewInstancePlaysTheSame) {
  const Saved& s = GetParam();
  ASSERT_NE(world().plugin, nullptr);
  Map map;
  LilvState* state = nullptr;
  {
    Host a(map, 1, 2, 15);
    ASSERT_TRUE(a.ok());
    a.cycle({}, s.property, s.value, s.path);
    state = lilv_state_new_from_instance(world().plugin, a.instance(), &map.map, nullptr, nullptr,
                                         nullptr, nullptr, port_value, nullptr,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, a.features());
  }
  ASSERT_NE(state, nullptr);
  Host b(map, 1, 2, 15);
  ASSERT_TRUE(b.ok());
  lilv_state_restore(state, b.instance(), set_port, nullptr, 0, b.features());
  lilv_state_free(state);
  Reference ref(settings(retune::Mode::bend, 2, 15), table_of(s.file, s.scale));
  const std::vector<std::vector<Timed>> cycles = phrase();
  for (std::size_t k = 0; k < cycles.size(); ++k)
    EXPECT_EQ(b.cycle(cycles[k]), ref.cycle(cycles[k], k == 0)) << "cycle " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lv2State,
    ::testing::Values(Saved{"file", "urn:wirrow:lv2:retune#tuning",
                            (scale_dir() / "just.scl").string(), true,
                            (scale_dir() / "just.scl").string(), ""},
                      Saved{"name", "urn:wirrow:lv2:retune#scale", "05-19", false, "", "05-19"}),
    [](const ::testing::TestParamInfo<Saved>& p) { return std::string(p.param.name); });

} // namespace
