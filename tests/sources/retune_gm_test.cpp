// General MIDI songs retuned with the default settings: the drums left as
// they are, the tuning after every reset, tuning messages only where notes
// play, and a song's own wide bends covered rather than clamped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <scala/midifile.h>
#include <scala/retune.h>

#include "readers.h"
#include "support/midi.h"

using namespace readers_test;
namespace midi = test_support::midi;
using midifile::Event;

namespace {

tuningfiles::KeyTable werck3() {
  Owner owner;
  const scl::Scale scale = scl::read_scl_file(test_data / "readers" / "werck3.scl");
  EXPECT_TRUE(scale.ok());
  EXPECT_TRUE(tuningfiles::install_scale(owner.x(), scale));
  return tuningfiles::key_table(owner.x());
}

double semitones_of(double hz) {
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

unsigned char u8(int v) {
  return static_cast<unsigned char>(v);
}

const std::string gm_on("\xF0\x7E\x7F\x09\x01\xF7", 6);
const std::string gm2_on("\xF0\x7E\x7F\x09\x03\xF7", 6);
const std::string gs_reset("\xF0\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7", 11);
const std::string xg_on("\xF0\x43\x10\x4C\x00\x00\x7E\x00\xF7", 9);

// A General MIDI song: `reset` (if any) first, then on channels 1 and 2
// chords of seven notes each (fourteen at once, as many as the zone's
// members but channel 10), and a drum pattern on channel 10 with its own
// volume and a bend the drums must keep; `later` (if any) in the middle.
midifile::File gm_song(const std::string& reset, const std::string& later = {}) {
  midifile::File f;
  f.format = 1;
  f.division = 96;
  f.tracks.resize(2);
  std::vector<Event>& head = f.tracks[0].events;
  head.push_back(Event::meta(0, 0x51, std::string("\x07\xA1\x20", 3)));
  if (!reset.empty())
    head.push_back(Event::sysex(0, reset));
  if (!later.empty())
    head.push_back(Event::sysex(400, later));
  std::vector<Event>& t = f.tracks[1].events;
  t.push_back(Event::channel_message(0, 0xC0, 19));
  t.push_back(Event::channel_message(0, 0xB9, 7, 90));
  t.push_back(Event::channel_message(0, 0xE9, 0x00, 0x50));
  for (int bar = 0; bar < 8; ++bar) {
    const std::uint64_t at = static_cast<std::uint64_t>(bar) * 96;
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 7; ++k)
        t.push_back(
            Event::channel_message(at, u8(0x90 | c), u8(48 + 12 * c + 2 * k + bar % 2), 90));
    t.push_back(Event::channel_message(at, 0x99, 36, 100));
    t.push_back(Event::channel_message(at + 48, 0x99, 38, 100));
    t.push_back(Event::channel_message(at + 40, 0x89, 36, 0));
    t.push_back(Event::channel_message(at + 88, 0x89, 38, 0));
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 7; ++k)
        t.push_back(
            Event::channel_message(at + 90, u8(0x80 | c), u8(48 + 12 * c + 2 * k + bar % 2), 0));
  }
  std::stable_sort(t.begin(), t.end(),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });
  return f;
}

midi::Played play_file(const midifile::File& file) {
  std::string error;
  const std::optional<midi::Song> song = midi::parse(midifile::write_file(file), &error);
  EXPECT_TRUE(song) << error;
  return song ? midi::play(*song) : midi::Played{};
}

// The channel-10 events, each as time, track and bytes.
std::vector<std::string> drums_of(const midifile::File& f) {
  std::vector<std::string> out;
  for (std::size_t t = 0; t < f.tracks.size(); ++t)
    for (const Event& e : f.tracks[t].events)
      if (e.kind == Event::Kind::channel && e.channel() == 9)
        out.push_back(std::to_string(e.tick) + "/" + std::to_string(t) + "/" +
                      std::to_string(e.status) + e.data);
  return out;
}

bool is_single_note_tuning(const Event& e) {
  return e.kind == Event::Kind::sysex && e.data.size() > 3 &&
         e.data.substr(0, 4) == "\x7F\x7F\x08\x02";
}

// Where the set-up starts in the first track: the index of the first
// single-note change (mts) or of the MPE configuration message (bend),
// from `from` on.
std::size_t set_up_at(const std::vector<Event>& events, retune::Mode mode, std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i) {
    const Event& e = events[i];
    if (mode == retune::Mode::mts ? is_single_note_tuning(e)
                                  : e.kind == Event::Kind::channel && e.status == 0xB0 &&
                                        e.data == std::string("\x64\x06", 2))
      return mode == retune::Mode::mts ? i : i - 1;
  }
  return events.size();
}

} // namespace

// Drums as they were, melody in tune, no note stolen though fourteen sound
// at once, the set-up after the reset the song begins with and after the
// one in its middle, for every reset the standards define.
TEST(RetuneGeneralMidi, DrumsPassAndTheTuningFollowsEveryReset) {
  const tuningfiles::KeyTable table = werck3();
  const struct {
    const char* name;
    std::string reset;
  } resets[] = {{"none", ""}, {"GM", gm_on}, {"GM2", gm2_on}, {"GS", gs_reset}, {"XG", xg_on}};
  for (const auto& reset : resets) {
    for (retune::Mode mode : {retune::Mode::mts, retune::Mode::bend}) {
      SCOPED_TRACE(std::string(reset.name) + (mode == retune::Mode::mts ? " mts" : " bend"));
      const midifile::File in = gm_song(reset.reset, reset.reset.empty() ? gm_on : reset.reset);
      retune::Settings s;
      s.mode = mode;
      const retune::Result r = retune::retune(in, table, s);
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(drums_of(r.file), drums_of(in));
      EXPECT_EQ(r.stolen, 0);
      EXPECT_EQ(r.retuned, 8 * 14);
      const midi::Played out = play_file(r.file);
      const midi::Played original = play_file(in);
      ASSERT_EQ(out.notes.size(), original.notes.size());
      for (std::size_t i = 0; i < out.notes.size(); ++i) {
        const midi::Note& o = out.notes[i];
        const midi::Note& n = original.notes[i];
        EXPECT_EQ(o.tick, n.tick);
        if (n.channel == 9) {
          EXPECT_EQ(o.channel, 9);
          EXPECT_EQ(o.semitones, n.semitones); // the drums' own bend, no tuning
          continue;
        }
        EXPECT_NE(o.channel, 9) << "a melody note on the drum channel";
        const double step = mode == retune::Mode::mts ? 1.0 / 16384 : 2.0 / 8192;
        EXPECT_LE(std::fabs(o.semitones - semitones_of(table.hz[static_cast<std::size_t>(n.key)])),
                  0.5 * step + 1e-12);
      }
      const std::vector<Event>& head = r.file.tracks[0].events;
      const std::size_t first = set_up_at(head, mode);
      ASSERT_LT(first, head.size());
      if (reset.reset.empty()) {
        EXPECT_EQ(first, 0u);
      } else {
        ASSERT_GT(first, 0u);
        EXPECT_EQ(head[first - 1].data, reset.reset.substr(1)); // right after the reset
      }
      // And after the later reset, at its time.
      std::size_t later = 0;
      for (std::size_t i = 1; i < head.size(); ++i)
        if (head[i].tick == 400 && head[i].kind == Event::Kind::sysex &&
            !is_single_note_tuning(head[i]))
          later = i;
      ASSERT_GT(later, 0u);
      EXPECT_EQ(set_up_at(head, mode, later), later + 1);
      // Tuning messages only on the channels of the melody: in mts the
      // program select on channels 1 and 2, in bend none on channel 10.
      std::set<int> tuned;
      for (const Event& e : head)
        if (e.kind == Event::Kind::channel && e.type() == 0xB0 && e.data[0] == 0x64)
          tuned.insert(e.channel());
      if (mode == retune::Mode::mts)
        EXPECT_EQ(tuned, (std::set<int>{0, 1}));
      else
        EXPECT_EQ(tuned.count(9), 0u);
    }
  }
}

// The song's own bends beyond the range given: the file gets the least
// range that holds them (announced on every member channel) and no bend is
// clamped; only what 96 semitones cannot hold is, and counted.
TEST(RetuneGeneralMidi, WideBendsWidenTheRangeForTheFile) {
  const tuningfiles::KeyTable table = werck3();
  const struct {
    int own_range; // the song's, set by registered parameter 0/0
    int bend;      // its bend, 0..16383
    int given;
    int range; // written
    long clamped;
  } cases[] = {
      {2, 8192, 2, 2, 0},     // no bend: the range given
      {2, 16383, 2, 3, 0},    // a full bend up, and the tuning's 2 cents more
      {2, 0, 2, 2, 0},        // down: key 61 lies 2 cents above equal temperament, within
      {12, 16383, 2, 13, 0},  // a song that bends an octave
      {12, 16383, 24, 24, 0}, // a range given that holds it
      {96, 16383, 2, 96, 1},  // beyond any range: clamped, counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.own_range) + " " + std::to_string(c.bend));
    midifile::File in;
    in.tracks.emplace_back().events = {
        Event::channel_message(0, 0xB0, 101, 0),
        Event::channel_message(0, 0xB0, 100, 0),
        Event::channel_message(0, 0xB0, 6, u8(c.own_range)),
        Event::channel_message(0, 0x90, 61, 100),
        Event::channel_message(10, 0xE0, u8(c.bend & 0x7F), c.bend >> 7),
        Event::channel_message(20, 0x80, 61, 0)};
    retune::Settings s;
    s.bend_range = c.given;
    const retune::Result r = retune::retune(in, table, s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.bend_range, c.range);
    EXPECT_EQ(r.clamped, c.clamped);
    const midi::Played out = play_file(r.file);
    ASSERT_EQ(out.notes.size(), 1u);
    if (c.clamped == 0) {
      // Where the note ends up: replay with the bend in force at the end.
      midifile::File probe = r.file;
      std::vector<Event>& t = probe.tracks[0].events;
      t.push_back(
          Event::channel_message(30, u8(0x90 | out.notes[0].channel), u8(out.notes[0].key), 1));
      const midi::Played bent = play_file(probe);
      ASSERT_EQ(bent.notes.size(), 2u);
      const double own = (c.bend - 8192) * c.own_range / 8192.0;
      EXPECT_LE(std::fabs(bent.notes[1].semitones - (semitones_of(table.hz[61]) + own)),
                0.5 * c.range / 8192.0 + 1e-9);
    }
  }
}
