// The retuner one event at a time: MTS single-note changes and tuning
// program select, or a channel and a bend for every note.
#include "scala/retune_engine.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "exportcommon.h"
#include "scala/midifile.h"

namespace wirrow::retune {

namespace {

constexpr int note_off = 0x80, note_on = 0x90, poly_pressure = 0xA0, control = 0xB0,
              program_change = 0xC0, channel_pressure = 0xD0, pitch_bend = 0xE0;
constexpr int centre = 8192;

// Whether a system-exclusive message is one of the resets after which a
// synthesizer has forgotten its tunings and pitch-bend ranges: General MIDI
// System On, GM2 System On (any device id), the GS reset (any device id)
// and the XG System On (any device number, 1n).
bool is_reset_message(std::span<const unsigned char> m) {
  const auto is = [&](std::initializer_list<int> bytes, std::initializer_list<int> any) {
    if (m.size() != bytes.size())
      return false;
    std::size_t i = 0;
    for (int b : bytes) {
      const bool loose = std::find(any.begin(), any.end(), static_cast<int>(i)) != any.end();
      if (!loose && m[i] != b)
        return false;
      ++i;
    }
    return true;
  };
  if (is({0xF0, 0x7E, 0, 0x09, 0x01, 0xF7}, {2}) || is({0xF0, 0x7E, 0, 0x09, 0x03, 0xF7}, {2}))
    return true;
  if (is({0xF0, 0x41, 0, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, {2}))
    return true;
  return is({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, {2}) && (m[2] & 0xF0) == 0x10;
}

bool has(const std::vector<int>& channels, int c) {
  return std::find(channels.begin(), channels.end(), c) != channels.end();
}

// What a channel of the source has set.
struct Source {
  int program = -1;
  std::array<int, 128> cc;
  int pressure = -1;
  int bend = centre;
  double range = 2.0; // the source's own pitch-bend range, semitones
  int parameter_msb = 0x7F, parameter_lsb = 0x7F;
  bool registered = true;
  Source() { cc.fill(-1); }
  double bend_semitones() const { return (bend - centre) * range / 8192.0; }
};

// What a member channel of the zone was last sent and plays.
struct Member {
  int channel = 0;
  int owner = -1; // the source channel whose note it played last
  int program = -1;
  std::array<int, 128> cc;
  int pressure = -1;
  int sent_bend = centre;
  double tuning_bend = 0; // semitones, for the note it plays
  bool held = false;      // a note is down
  bool sustained = false; // its note was released while the pedal was down
  int key_in = 0, key_out = 0;
  std::uint64_t started = 0, used = 0;
  Member() { cc.fill(-1); }
  bool sounding() const { return held || sustained; }
  void forget() {
    program = -1;
    cc.fill(-1);
    pressure = -1;
    sent_bend = centre;
  }
};

// The value a controller has after a reset, for a channel taken from a
// source that never set it.
int default_value(int controller) {
  switch (controller) {
  case 7:
    return 100;
  case 8:
  case 10:
    return 64;
  case 11:
    return 127;
  default:
    return 0;
  }
}

// Controllers of the zone's own (data entry, parameter numbers) and the
// channel mode messages, which are never copied to a channel taken.
bool managed(int controller) {
  return controller == 6 || controller == 38 || (controller >= 96 && controller <= 101) ||
         controller >= 120;
}

} // namespace

struct Engine::Tuning {
  // mts: whether MTS holds the key (else "no change": it plays nothing).
  std::array<bool, tuningfiles::key_count> mts_plays{};
  // The single-note changes of all keys, as sent.
  std::vector<std::string> dump;
  // bend: 0 for a key that plays nothing; else its pitch in semitones.
  std::array<double, tuningfiles::key_count> hz{};
  std::array<double, tuningfiles::key_count> semitones{};
};

struct Engine::State {
  Settings s;
  bool valid = false;
  const Tuning* tuning = nullptr;
  std::uint16_t passed = 0; // kept and percussion channels, bit c for channel c
  // mts: the program select messages of each channel, as sent.
  std::array<std::array<std::array<unsigned char, 3>, 8>, 16> selects{};
  std::uint16_t selected = 0; // channels whose select has gone out
  // mts: notes sent and not ended, per channel and key.
  std::array<std::array<std::uint8_t, 128>, 16> sounding{};
  std::uint16_t used = 0; // channels a note went to
  // bend
  std::array<Source, 16> sources;
  std::array<Member, 15> members;
  std::size_t member_count = 0;
  std::uint64_t clock = 0; // counts note starts and ends, for the oldest
  double widest_up = 0, widest_down = 0;
  // Counts, written by the audio thread only.
  std::atomic<long> retuned{0}, dropped{0}, stolen{0}, clamped{0}, parameters{0}, overflow{0};
  // The sink of the call running.
  std::span<Message> out;
  std::size_t n = 0;
  std::int64_t time = 0;

  static void add(std::atomic<long>& c) {
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  bool pass(int channel) const { return (passed >> channel & 1) != 0; }

  // ---- the sink ----
  void begin(std::int64_t t, std::span<Message> o) {
    time = t;
    out = o;
    n = 0;
  }
  Message* next() {
    if (n >= out.size()) {
      add(overflow);
      return nullptr;
    }
    Message& m = out[n++];
    m = Message{};
    m.time = time;
    return &m;
  }
  void send(int status, int first, int second = -1) {
    if (Message* m = next()) {
      m->short_bytes = {static_cast<unsigned char>(status), static_cast<unsigned char>(first),
                        static_cast<unsigned char>(second < 0 ? 0 : second)};
      m->short_size = second < 0 ? 2 : 3;
    }
  }
  void send_bytes(std::span<const unsigned char> bytes) {
    Message* m = next();
    if (m == nullptr)
      return;
    if (bytes.size() <= 3) {
      std::copy(bytes.begin(), bytes.end(), m->short_bytes.begin());
      m->short_size = static_cast<std::uint8_t>(bytes.size());
    } else {
      m->long_bytes = bytes;
    }
  }

  // ---- mts ----
  void send_dump() {
    for (const std::string& d : tuning->dump)
      send_bytes({reinterpret_cast<const unsigned char*>(d.data()), d.size()});
  }
  void send_select(int c) {
    for (const auto& m : selects[static_cast<std::size_t>(c)])
      send_bytes(m);
    selected = static_cast<std::uint16_t>(selected | 1u << c);
  }
  void mts_setup() {
    send_dump();
    const unsigned wanted = (s.select_at_start | selected) & ~passed & 0xFFFFu;
    for (int c = 0; c < 16; ++c)
      if ((wanted >> c & 1) != 0)
        send_select(c);
  }
  void mts_event(std::span<const unsigned char> e) {
    const int status = e[0];
    const int type = status & 0xF0, c = status & 0x0F;
    const int key = e.size() > 1 ? e[1] & 0x7F : 0;
    const bool on = type == note_on && e.size() > 2 && e[2] != 0;
    const bool off = type == note_off || (type == note_on && !on);
    std::uint8_t& down = sounding[static_cast<std::size_t>(c)][static_cast<std::size_t>(key)];
    if (on) {
      if (!tuning->mts_plays[static_cast<std::size_t>(key)]) {
        add(dropped);
        return;
      }
      if ((selected >> c & 1) == 0)
        send_select(c);
      used = static_cast<std::uint16_t>(used | 1u << c);
      if (down < 255)
        ++down;
      add(retuned);
    } else if (off || type == poly_pressure) {
      // What the note-on sent is ended or pressed, whatever the tuning now.
      if (!tuning->mts_plays[static_cast<std::size_t>(key)] && down == 0)
        return;
      if (off && down > 0)
        --down;
    }
    send_bytes(e);
  }

  // ---- bend ----
  void send_cc(Member& m, int controller, int value) {
    send(control | m.channel, controller, value);
    m.cc[static_cast<std::size_t>(controller)] = value;
    if (controller == 64 && value < 64)
      m.sustained = false;
  }
  void send_rpn(int channel, int lsb, int value) {
    send(control | channel, 0x65, 0x00);
    send(control | channel, 0x64, lsb);
    send(control | channel, 0x06, value);
    send(control | channel, 0x26, 0x00);
    send(control | channel, 0x65, 0x7F);
    send(control | channel, 0x64, 0x7F);
  }
  std::span<Member> zone() { return {members.data(), member_count}; }

  void bend_setup() {
    // The MPE configuration message: a lower zone of `members` channels
    // managed from channel 1.
    send_rpn(0, 6, s.members);
    for (Member& m : zone()) {
      send_rpn(m.channel, 0, s.bend_range);
      send(pitch_bend | m.channel, 0x00, 0x40);
      m.forget();
    }
  }

  // Sends the bend that makes member m sound its note's pitch plus its
  // source's own bend.
  void update_bend(Member& m) {
    const double source =
        m.owner >= 0 ? sources[static_cast<std::size_t>(m.owner)].bend_semitones() : 0.0;
    const double wanted = m.tuning_bend + source;
    const double value = centre + std::round(wanted * 8192.0 / s.bend_range);
    const int v = static_cast<int>(std::clamp(value, 0.0, 16383.0));
    if (m.sounding()) {
      widest_up = std::max(widest_up, wanted);
      widest_down = std::min(widest_down, wanted);
      if (v != value)
        add(clamped);
    }
    if (v == m.sent_bend)
      return;
    send(pitch_bend | m.channel, v & 0x7F, v >> 7);
    m.sent_bend = v;
  }

  // Brings member m to what source channel c has set.
  void take(Member& m, int c) {
    const Source& src = sources[static_cast<std::size_t>(c)];
    m.owner = c;
    // Bank select before the program change it belongs to.
    for (int controller : {0, 32})
      sync_cc(m, src, controller);
    // A source that never changed its program plays program 0.
    const int program = src.program >= 0 ? src.program : 0;
    if (m.program >= 0 ? m.program != program : src.program >= 0) {
      send(program_change | m.channel, program);
      m.program = program;
    }
    for (int controller = 0; controller < 120; ++controller)
      if (controller != 0 && controller != 32 && !managed(controller))
        sync_cc(m, src, controller);
    const int pressure = src.pressure >= 0 ? src.pressure : 0;
    if (m.pressure >= 0 ? m.pressure != pressure : src.pressure >= 0) {
      send(channel_pressure | m.channel, pressure);
      m.pressure = pressure;
    }
  }
  void sync_cc(Member& m, const Source& src, int controller) {
    const std::size_t k = static_cast<std::size_t>(controller);
    if (src.cc[k] >= 0) {
      if (m.cc[k] != src.cc[k])
        send_cc(m, controller, src.cc[k]);
    } else if (m.cc[k] >= 0 && m.cc[k] != default_value(controller)) {
      send_cc(m, controller, default_value(controller));
    }
  }

  Member& free_member() {
    Member* best = nullptr;
    for (Member& m : zone())
      if (!m.sounding() && (best == nullptr || m.used < best->used))
        best = &m;
    if (best != nullptr)
      return *best;
    for (Member& m : zone())
      if (best == nullptr || m.started < best->started)
        best = &m;
    add(stolen);
    if (best->held)
      send(note_off | best->channel, best->key_out, 0);
    best->held = false;
    best->sustained = false;
    return *best;
  }

  void start_note(int c, int key, int velocity) {
    const std::size_t k = static_cast<std::size_t>(key);
    if (!(tuning->hz[k] > 0)) {
      add(dropped);
      return;
    }
    const double semitones = tuning->semitones[k];
    const double nearest = std::clamp(std::round(semitones), 0.0, 127.0);
    const double bend = semitones - nearest;
    if (std::fabs(bend) > s.bend_range) {
      add(dropped);
      return;
    }
    Member& m = free_member();
    take(m, c);
    m.tuning_bend = bend;
    update_bend(m);
    send(note_on | m.channel, static_cast<int>(nearest), velocity);
    used = static_cast<std::uint16_t>(used | 1u << m.channel);
    m.held = true;
    m.sustained = false;
    m.key_in = key;
    m.key_out = static_cast<int>(nearest);
    m.started = m.used = ++clock;
    add(retuned);
  }

  Member* holding(int c, int key) {
    Member* found = nullptr;
    for (Member& m : zone())
      if (m.held && m.owner == c && m.key_in == key &&
          (found == nullptr || m.started < found->started))
        found = &m;
    return found;
  }

  void end_note(int type, int c, int key, int velocity) {
    Member* m = holding(c, key);
    if (m == nullptr)
      return; // its note-on was dropped, or its channel taken
    send(type | m->channel, m->key_out, velocity);
    m->held = false;
    m->sustained = m->cc[64] >= 64;
    m->used = ++clock;
  }

  template <typename F> void each_owned(int c, F f) {
    for (Member& m : zone())
      if (m.owner == c)
        f(m);
  }

  void controller(int c, int number, int value) {
    Source& src = sources[static_cast<std::size_t>(c)];
    switch (number) {
    case 101:
    case 100:
    case 99:
    case 98:
      src.registered = number >= 100;
      (number == 101 || number == 99 ? src.parameter_msb : src.parameter_lsb) = value;
      return;
    case 6:
    case 38:
      if (src.registered && src.parameter_msb == 0 && src.parameter_lsb == 0) {
        const double whole = number == 6 ? value : std::floor(src.range);
        const double cents = number == 38 ? value : 0.0;
        src.range = whole + cents / 100.0;
        each_owned(c, [&](Member& m) {
          if (m.sounding())
            update_bend(m);
        });
      } else if (src.parameter_msb != 0x7F || src.parameter_lsb != 0x7F) {
        add(parameters);
      }
      return;
    case 96:
    case 97:
      add(parameters);
      return;
    case 121: // reset all controllers
      src.cc.fill(-1);
      src.pressure = -1;
      src.bend = centre;
      each_owned(c, [&](Member& m) {
        send(control | m.channel, number, value);
        m.cc.fill(-1);
        m.pressure = -1;
        m.sustained = false;
        m.sent_bend = centre;
        update_bend(m);
      });
      return;
    default:
      break;
    }
    if (number >= 120) {
      // All sound off, all notes off and the mode messages end the
      // channel's notes.
      each_owned(c, [&](Member& m) {
        send(control | m.channel, number, value);
        if (number == 120 || number >= 123) {
          m.held = false;
          m.sustained = m.cc[64] >= 64 && number != 120;
        }
      });
      return;
    }
    src.cc[static_cast<std::size_t>(number)] = value;
    each_owned(c, [&](Member& m) { send_cc(m, number, value); });
  }

  void bend_event(std::span<const unsigned char> e) {
    const int type = e[0] & 0xF0, c = e[0] & 0x0F;
    const int first = e.size() > 1 ? e[1] : 0, second = e.size() > 2 ? e[2] : 0;
    Source& src = sources[static_cast<std::size_t>(c)];
    if (type == note_on && second != 0)
      return start_note(c, first, second);
    if (type == note_off || type == note_on)
      return end_note(type, c, first, second);
    switch (type) {
    case poly_pressure:
      if (Member* m = holding(c, first))
        send(poly_pressure | m->channel, m->key_out, second);
      return;
    case control:
      return controller(c, first, second);
    case program_change:
      src.program = first;
      each_owned(c, [&](Member& m) {
        send(program_change | m.channel, src.program);
        m.program = src.program;
      });
      return;
    case channel_pressure:
      src.pressure = first;
      each_owned(c, [&](Member& m) {
        send(channel_pressure | m.channel, src.pressure);
        m.pressure = src.pressure;
      });
      return;
    case pitch_bend:
      // A channel whose note has ended gets its bend with its next note.
      src.bend = first | second << 7;
      each_owned(c, [&](Member& m) {
        if (m.sounding())
          update_bend(m);
      });
      return;
    default:
      return;
    }
  }

  void setup() {
    if (s.mode == Mode::mts)
      mts_setup();
    else
      bend_setup();
  }

  // After a reset the source's channels start from nothing set, as the
  // synthesizer's do.
  void forget_sources() {
    for (Source& src : sources)
      src = Source{};
  }
};

bool is_reset(std::span<const unsigned char> m) {
  return is_reset_message(m);
}

std::string check(const Settings& settings) {
  const bool bend = settings.mode == Mode::bend;
  const bool strict = settings.drums < 0;
  if (settings.drums < -1 || settings.drums > 15)
    return "the percussion channel is 1 to 16, not " + std::to_string(settings.drums + 1);
  for (int c : settings.keep) {
    if (c < 0 || c > 15)
      return "a channel is 1 to 16, not " + std::to_string(c + 1);
    if (bend && c == 0)
      return "channel 1 is the zone's manager channel: it cannot be kept";
    if (bend && strict && c <= settings.members)
      return "channel " + std::to_string(c + 1) + " is a member channel of the zone (2 to " +
             std::to_string(settings.members + 1) + "): give --members " + std::to_string(c - 1) +
             " or fewer to keep it";
  }
  if (!bend)
    return {};
  if (settings.drums == 0)
    return "channel 1 is the zone's manager channel: it cannot be the percussion channel";
  if (settings.bend_range < 1 || settings.bend_range > 96)
    return "the bend range must be 1 to 96 semitones, not " + std::to_string(settings.bend_range);
  if (settings.members < 1 || settings.members > 15)
    return "the zone holds 1 to 15 member channels, not " + std::to_string(settings.members);
  int free = 0;
  for (int c = 1; c <= settings.members; ++c)
    free += c != settings.drums && !has(settings.keep, c);
  if (free == 0)
    return "no member channel of the zone (2 to " + std::to_string(settings.members + 1) +
           ") is left for notes";
  return {};
}

namespace {

Engine::Tuning* make_tuning(const tuningfiles::KeyTable& table) {
  auto* t = new Engine::Tuning;
  const tuningfiles::detail::MtsKeys keys = tuningfiles::detail::mts_keys(table);
  for (std::size_t k = 0; k < tuningfiles::key_count; ++k) {
    t->mts_plays[k] = keys.bytes[k] != std::array<unsigned char, 3>{0x7F, 0x7F, 0x7F};
    t->hz[k] = table.hz[k];
    t->semitones[k] = table.hz[k] > 0 ? 69.0 + 12.0 * std::log2(table.hz[k] / 440.0) : 0.0;
  }
  t->dump = midifile::split_sysex(tuningfiles::write_mts_notes(table, {}).bytes);
  return t;
}

} // namespace

Engine::Engine(const Settings& settings, const tuningfiles::KeyTable& table) : state_(new State) {
  State& st = *state_;
  st.s = settings;
  st.valid = check(settings).empty();
  st.tuning = make_tuning(table);
  for (int c : settings.keep)
    if (c >= 0 && c <= 15)
      st.passed = static_cast<std::uint16_t>(st.passed | 1u << c);
  if (settings.drums >= 0 && settings.drums <= 15)
    st.passed = static_cast<std::uint16_t>(st.passed | 1u << settings.drums);
  const std::vector<std::string> selects = tuningfiles::tuning_select(0, 0);
  for (std::size_t i = 0; i < selects.size() && i < 16 * 8; ++i)
    for (std::size_t b = 0; b < 3; ++b)
      st.selects[i / 8][i % 8][b] = static_cast<unsigned char>(selects[i][b]);
  if (settings.mode == Mode::bend && st.valid)
    for (int c = 1; c <= settings.members; ++c)
      if (!st.pass(c))
        st.members[st.member_count++].channel = c;
}

Engine::~Engine() {
  delete pending_.load();
  delete retired_.load();
  delete state_->tuning;
  delete state_;
}

// Why a hand-over of one pending and one retired tuning, not the tuning
// object's reader slots: an engine has exactly one reader, the thread that
// calls process, so it takes a tuning only when the retired place is empty
// and the main thread empties it before every publication; the audio
// thread never waits and never frees.
void Engine::publish(const tuningfiles::KeyTable& table) {
  Tuning* t = make_tuning(table);
  collect();
  delete pending_.exchange(t, std::memory_order_acq_rel);
}

void Engine::collect() {
  delete retired_.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

// Takes a published tuning when the place for the one it lets go is empty.
// Returns whether it took one.
template <typename Tuning>
bool take_pending(std::atomic<const Tuning*>& pending, std::atomic<const Tuning*>& retired,
                  const Tuning*& current) {
  if (pending.load(std::memory_order_acquire) == nullptr ||
      retired.load(std::memory_order_acquire) != nullptr)
    return false;
  const Tuning* next = pending.exchange(nullptr, std::memory_order_acq_rel);
  if (next == nullptr)
    return false;
  retired.store(current, std::memory_order_release);
  current = next;
  return true;
}

} // namespace

std::size_t Engine::start(std::int64_t time, std::span<Message> out) {
  State& st = *state_;
  st.begin(time, out);
  take_pending(pending_, retired_, st.tuning);
  if (st.valid)
    st.setup();
  return st.n;
}

std::size_t Engine::process(std::int64_t time, std::span<const unsigned char> event,
                            std::span<Message> out) {
  State& st = *state_;
  st.begin(time, out);
  if (take_pending(pending_, retired_, st.tuning) && st.valid && st.s.mode == Mode::mts)
    st.send_dump();
  if (event.empty())
    return st.n;
  const int status = event[0];
  if (!st.valid || status < 0x80 || status >= 0xF0 || st.pass(status & 0x0F)) {
    st.send_bytes(event);
    // A percussion or kept channel's notes are stopped at the end too.
    if (status >= 0x80 && status < 0xF0 && (status & 0xF0) == note_on)
      st.used = static_cast<std::uint16_t>(st.used | 1u << (status & 0x0F));
    if (st.valid && is_reset(event)) {
      st.forget_sources();
      st.setup();
    }
    return st.n;
  }
  if (st.s.mode == Mode::mts)
    st.mts_event(event);
  else
    st.bend_event(event);
  return st.n;
}

std::size_t Engine::all_notes_off(std::int64_t time, std::span<Message> out) {
  State& st = *state_;
  st.begin(time, out);
  for (int c = 0; c < 16; ++c) {
    if ((st.used >> c & 1) == 0)
      continue;
    st.send(control | c, 64, 0);
    st.send(control | c, 123, 0);
  }
  for (Member& m : st.zone()) {
    m.held = false;
    m.sustained = false;
    m.cc[64] = m.cc[64] >= 0 ? 0 : -1;
  }
  for (auto& keys : st.sounding)
    keys.fill(0);
  return st.n;
}

Counts Engine::counts() const {
  const State& st = *state_;
  const auto get = [](const std::atomic<long>& c) { return c.load(std::memory_order_relaxed); };
  return {get(st.retuned), get(st.dropped),    get(st.stolen),
          get(st.clamped), get(st.parameters), get(st.overflow)};
}

double Engine::widest_up() const {
  return state_->widest_up;
}
double Engine::widest_down() const {
  return state_->widest_down;
}

} // namespace wirrow::retune
