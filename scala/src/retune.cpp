// MIDI files retuned: each event, in the order a player plays them, through
// the event-by-event engine, and what it writes put back in the event's
// track at its time.
#include "scala/retune.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wirrow::retune {

namespace {

using midifile::Event;

// Where each event goes: the events of all tracks in the order a player
// plays them (time, then track, then place in the track).
struct Place {
  std::uint64_t tick;
  std::size_t track;
  std::size_t index;
};

std::vector<Place> play_order(const midifile::File& in) {
  std::vector<Place> order;
  for (std::size_t t = 0; t < in.tracks.size(); ++t)
    for (std::size_t i = 0; i < in.tracks[t].events.size(); ++i)
      order.push_back({in.tracks[t].events[i].tick, t, i});
  std::stable_sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
  });
  return order;
}

midifile::File empty_like(const midifile::File& in) {
  midifile::File out;
  out.format = in.format;
  out.division = in.division;
  out.tracks.resize(in.tracks.size());
  for (std::size_t t = 0; t < in.tracks.size(); ++t)
    out.tracks[t].end = in.tracks[t].end;
  return out;
}

// The bytes of an event as sent: a channel message with its status, a
// system-exclusive message from F0. Meta and escape events are not sent.
std::string bytes_of(const Event& e) {
  std::string b(1, static_cast<char>(e.status));
  b += e.data;
  return b;
}

std::span<const unsigned char> view(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

Event event_of(std::uint64_t tick, const Message& m) {
  const std::span<const unsigned char> b = m.bytes();
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  return !b.empty() && b[0] == 0xF0 ? Event::sysex(tick, s) : Event::from_bytes(tick, s);
}

bool is_sent(const Event& e) {
  return e.kind == Event::Kind::channel || e.kind == Event::Kind::sysex;
}

struct Run {
  Result result;
  double widest_up = 0, widest_down = 0;
};

Run run(const midifile::File& in, const tuningfiles::KeyTable& table, const Settings& s,
        const std::vector<Place>& order) {
  Run run;
  Result& r = run.result;
  r.file = empty_like(in);
  Engine engine(s, table);
  std::vector<Message> out(Engine::max_messages);
  // The set-up at the start, unless the song begins with a reset, after
  // which the engine sends it anyway.
  bool begins_with_reset = false;
  for (const Place& p : order) {
    const Event& e = in.tracks[p.track].events[p.index];
    if (!is_sent(e))
      continue;
    begins_with_reset = e.kind == Event::Kind::sysex && is_reset(view(bytes_of(e)));
    break;
  }
  if (!begins_with_reset) {
    const std::size_t n = engine.start(0, out);
    for (std::size_t i = 0; i < n; ++i)
      r.file.tracks[0].events.push_back(event_of(0, out[i]));
  }
  std::string bytes;
  for (const Place& p : order) {
    const Event& e = in.tracks[p.track].events[p.index];
    std::vector<Event>& track = r.file.tracks[p.track].events;
    if (!is_sent(e)) {
      Event copy = e;
      copy.offset = 0;
      track.push_back(std::move(copy));
      continue;
    }
    bytes = bytes_of(e);
    const std::size_t n = engine.process(static_cast<std::int64_t>(p.tick), view(bytes), out);
    for (std::size_t i = 0; i < n; ++i)
      track.push_back(event_of(p.tick, out[i]));
  }
  const Counts c = engine.counts();
  r.retuned = c.retuned;
  r.dropped = c.dropped;
  r.stolen = c.stolen;
  r.clamped = c.clamped;
  r.parameters = c.parameters;
  r.bend_range = s.bend_range;
  run.widest_up = engine.widest_up();
  run.widest_down = engine.widest_down();
  return run;
}

// Whether a bend of `semitones` fits a range of `range` semitones.
bool holds(double semitones, int range) {
  const double value = 8192 + std::round(semitones * 8192.0 / range);
  return value >= 0 && value <= 16383;
}

} // namespace

Result retune(const midifile::File& in, const tuningfiles::KeyTable& table,
              const Settings& settings) {
  Result r;
  if (in.tracks.empty()) {
    r.error = "the file has no track";
    return r;
  }
  r.error = check(settings);
  if (!r.error.empty())
    return r;
  Settings s = settings;
  const std::vector<Place> order = play_order(in);
  if (s.mode == Mode::mts) {
    // The tuning program select only on the channels that hold notes.
    for (const midifile::Track& t : in.tracks)
      for (const Event& e : t.events)
        if (e.kind == Event::Kind::channel && e.type() == 0x90 && e.data.size() > 1 &&
            e.data[1] != 0)
          s.select_at_start = static_cast<std::uint16_t>(s.select_at_start | 1u << e.channel());
    return run(in, table, s, order).result;
  }
  // A file can be read ahead: when the song's own bends and the tuning's
  // need more than the range given, the least range that holds them all.
  // Why more than one pass: a wider range lets notes play that the
  // narrower one could not reach, whose bends count too.
  Run pass = run(in, table, s, order);
  for (int tries = 0; tries < 4 && pass.result.clamped > 0 && s.bend_range < 96; ++tries) {
    int range = s.bend_range;
    while (range < 96 && !(holds(pass.widest_up, range) && holds(pass.widest_down, range)))
      ++range;
    if (range == s.bend_range)
      break;
    s.bend_range = range;
    pass = run(in, table, s, order);
  }
  return pass.result;
}

} // namespace wirrow::retune
