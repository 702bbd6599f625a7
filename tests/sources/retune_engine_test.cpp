// The event-by-event retuner as a live host drives it: tunings published
// while notes sound, no allocation per event, a clean stop, a sink too
// small, the resets it knows, the settings it refuses.

// Why before the includes: GCC 12 at -O3 (the Release build) reports a
// read beyond any object inside std::vector's operator<=> (a standard
// header's line), inlined into the sets of byte strings below: its range
// analysis loses the vectors' sizes. The sets compare short messages;
// nothing reads out of bounds (AddressSanitizer agrees).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <scala/midifile.h>
#include <scala/retune_engine.h>

#include "support/allocations.h"

using namespace wirrow;
using Bytes = std::vector<unsigned char>;

namespace {

// Twelve equal steps at A = 440 Hz moved by `cents`; keys in `silent` play
// nothing.
tuningfiles::KeyTable shifted(double cents, std::set<int> silent = {}) {
  tuningfiles::KeyTable t;
  for (int k = 0; k < 128; ++k) {
    t.hz[static_cast<std::size_t>(k)] =
        silent.count(k) ? 0.0 : 440.0 * std::exp2((k - 69) / 12.0 + cents / 1200.0);
    t.degree[static_cast<std::size_t>(k)] = silent.count(k) ? -1 : k % 12;
  }
  return t;
}

retune::Settings settings(retune::Mode mode, int members = 15) {
  retune::Settings s;
  s.mode = mode;
  s.members = members;
  return s;
}

// Drives an engine and keeps what it wrote as byte strings.
struct Driver {
  retune::Engine engine;
  std::vector<retune::Message> sink = std::vector<retune::Message>(retune::Engine::max_messages);
  Driver(const retune::Settings& s, const tuningfiles::KeyTable& t) : engine(s, t) {}
  std::vector<Bytes> collect(std::size_t n) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const unsigned char> b = sink[i].bytes();
      out.emplace_back(b.begin(), b.end());
    }
    return out;
  }
  std::vector<Bytes> start() { return collect(engine.start(0, sink)); }
  std::vector<Bytes> send(const Bytes& e) { return collect(engine.process(7, e, sink)); }
};

// The bend value that sounds `semitones` at a range of 2.
Bytes bend_for(int channel, double semitones) {
  const int v = 8192 + static_cast<int>(std::round(semitones * 8192.0 / 2));
  return {static_cast<unsigned char>(0xE0 | channel), static_cast<unsigned char>(v & 0x7F),
          static_cast<unsigned char>(v >> 7)};
}

std::vector<Bytes> dump_of(const tuningfiles::KeyTable& t) {
  std::vector<Bytes> out;
  for (const std::string& m : midifile::split_sysex(tuningfiles::write_mts_notes(t, {}).bytes))
    out.emplace_back(m.begin(), m.end());
  return out;
}

} // namespace

// bend: a note started in one tuning keeps its channel, key and bend after
// a new tuning is published (the song's later bend rides on its old
// pitch); its note-off finds it; the next note plays the new tuning.
TEST(RetuneEngine, BendNotesFinishInTheTuningTheyStartedIn) {
  Driver d(settings(retune::Mode::bend), shifted(30));
  d.start();
  const std::vector<Bytes> first = d.send({0x90, 60, 100});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], bend_for(1, 0.30));
  EXPECT_EQ(first[1], (Bytes{0x91, 60, 100}));
  d.engine.publish(shifted(-20));
  const std::vector<Bytes> second = d.send({0x90, 64, 90});
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], bend_for(2, -0.20));
  EXPECT_EQ(second[1], (Bytes{0x92, 64, 90}));
  // The song bends its channel up a quarter of its range of 2: each note
  // keeps its own tuning under it.
  const std::vector<Bytes> bent = d.send({0xE0, 0x00, 0x50});
  EXPECT_EQ(bent, (std::vector<Bytes>{bend_for(1, 0.30 + 0.5), bend_for(2, -0.20 + 0.5)}));
  EXPECT_EQ(d.send({0x80, 60, 0}), (std::vector<Bytes>{{0x81, 60, 0}}));
  EXPECT_EQ(d.send({0x80, 64, 0}), (std::vector<Bytes>{{0x82, 64, 0}}));
  EXPECT_EQ(d.engine.counts().retuned, 2);
}

// mts: a published tuning goes out whole before the next call's own
// messages; a note-off ends what its note-on sent even where the key now
// plays nothing, and a note on such a key is dropped with its note-off.
TEST(RetuneEngine, MtsSendsANewTuningAndEndsTheNotesItStarted) {
  const tuningfiles::KeyTable a = shifted(12), b = shifted(-7, {60});
  retune::Settings s = settings(retune::Mode::mts);
  Driver d(s, a);
  const std::vector<Bytes> opening = d.start();
  EXPECT_EQ(opening, dump_of(a)); // no channel chosen for the select at the start
  const std::vector<Bytes> on = d.send({0x93, 60, 100});
  ASSERT_EQ(on.size(), 9u); // channel 4's program select, then the note
  EXPECT_EQ(on[0], (Bytes{0xB3, 0x65, 0x00}));
  EXPECT_EQ(on[8], (Bytes{0x93, 60, 100}));
  EXPECT_EQ(d.send({0x93, 62, 100}), (std::vector<Bytes>{{0x93, 62, 100}}));
  d.engine.publish(b);
  std::vector<Bytes> off = d.send({0x83, 60, 0});
  std::vector<Bytes> expected = dump_of(b);
  expected.push_back({0x83, 60, 0});
  EXPECT_EQ(off, expected);
  EXPECT_TRUE(d.send({0x93, 60, 100}).empty());
  EXPECT_TRUE(d.send({0x83, 60, 0}).empty());
  EXPECT_EQ(d.send({0x83, 62, 0}), (std::vector<Bytes>{{0x83, 62, 0}}));
  EXPECT_EQ(d.engine.counts().retuned, 2);
  EXPECT_EQ(d.engine.counts().dropped, 1);
}

// Events it does not retune pass as they are: system-exclusive and
// real-time messages, the percussion channel's and a kept channel's.
TEST(RetuneEngine, WhatItDoesNotRetunePassesAsItIs) {
  for (retune::Mode mode : {retune::Mode::bend, retune::Mode::mts}) {
    retune::Settings s = settings(mode);
    s.keep = {12};
    Driver d(s, shifted(30));
    d.start();
    const Bytes sysex = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
    const std::size_t n = d.engine.process(3, sysex, d.sink);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(d.sink[0].long_bytes.data(), sysex.data()); // a view of the input
    EXPECT_EQ(d.sink[0].time, 3);
    for (const Bytes& e : std::vector<Bytes>{
             {0xF8}, {0x99, 36, 100}, {0xE9, 0, 0x50}, {0x89, 36, 0}, {0x9C, 61, 80}, {0xBC, 7, 1}})
      EXPECT_EQ(d.send(e), std::vector<Bytes>{e});
  }
}

// No allocation for any event, in either mode, with stealing, the song's
// bends, controllers, resets and tunings published between events.
TEST(RetuneEngine, AllocatesNothingPerEvent) {
  for (retune::Mode mode : {retune::Mode::bend, retune::Mode::mts}) {
    Driver d(settings(mode, 3), shifted(0));
    d.start();
    const std::vector<Bytes> events = {
        {0x90, 60, 100}, {0x91, 64, 100}, {0x92, 67, 100},
        {0x90, 70, 100}, {0xB0, 64, 127}, {0xE0, 0, 0x50},
        {0xC1, 5},       {0xD0, 40},      {0xA0, 70, 30},
        {0x80, 60, 0},   {0x90, 64, 0},   {0xB0, 121, 0},
        {0xB1, 123, 0},  {0x99, 36, 90},  {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0x92, 67, 100}};
    long news = 0;
    for (int round = 0; round < 50; ++round) {
      d.engine.publish(shifted(round % 7 * 3.0, {round % 128}));
      test_support::allocations::start();
      for (const Bytes& e : events)
        d.engine.process(round, e, d.sink);
      d.engine.all_notes_off(round, d.sink);
      news += test_support::allocations::stop().news;
    }
    EXPECT_EQ(news, 0);
    EXPECT_EQ(d.engine.counts().overflow, 0);
  }
}

// Tunings published from the main thread while another thread retunes:
// every note's bend, and in mts every tuning sent, is one whole tuning's.
TEST(RetuneEngine, EachEventSeesOneWholeTuning) {
  for (retune::Mode mode : {retune::Mode::bend, retune::Mode::mts}) {
    const int tunings = 200;
    std::set<Bytes> bends;
    std::set<std::vector<Bytes>> dumps;
    for (int i = 0; i < tunings; ++i) {
      bends.insert(bend_for(0, 0.4 - i * 0.004));
      dumps.insert(dump_of(shifted(40 - i * 0.4)));
    }
    Driver d(settings(mode), shifted(40));
    std::atomic<bool> done{false};
    long bad = 0, notes = 0;
    std::set<Bytes> seen; // bends, or the first message of each tuning sent
    std::thread audio([&] {
      d.start();
      // Until several tunings have come in (or for long enough that a
      // loaded machine has let the main thread publish many).
      for (long round = 0; round < 400 || (seen.size() < 5 && round < 200000); ++round) {
        for (int key = 40; key < 90; ++key) {
          const std::size_t n =
              d.engine.process(0, Bytes{0x90, static_cast<unsigned char>(key), 100}, d.sink);
          std::vector<Bytes> out = d.collect(n);
          for (std::size_t i = 0; i < out.size(); ++i) {
            Bytes& b = out[i];
            if (mode == retune::Mode::bend && (b[0] & 0xF0) == 0xE0) {
              b[0] = 0xE0;
              bad += bends.count(b) == 0;
              seen.insert(b);
              ++notes;
            }
            if (mode == retune::Mode::mts && b[0] == 0xF0) {
              ASSERT_LT(i + 1, out.size());
              bad += dumps.count({b, out[i + 1]}) == 0;
              seen.insert(b);
              ++notes;
              ++i;
            }
          }
          d.engine.process(0, Bytes{0x80, static_cast<unsigned char>(key), 0}, d.sink);
        }
      }
      done.store(true);
    });
    for (int i = 1; !done.load(); i = i % (tunings - 1) + 1)
      d.engine.publish(shifted(40 - i * 0.4));
    audio.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(notes, 0);
    EXPECT_GE(seen.size(), 5u); // tunings changed while it ran
  }
}

// A clean stop: sustain off and all notes off on exactly the channels
// notes went to, the percussion channel's among them.
TEST(RetuneEngine, AllNotesOffOnTheChannelsUsed) {
  const struct {
    retune::Mode mode;
    std::vector<int> channels; // of the notes out
  } cases[] = {{retune::Mode::bend, {1, 2, 9}}, {retune::Mode::mts, {0, 3, 9}}};
  for (const auto& c : cases) {
    Driver d(settings(c.mode), shifted(10));
    d.start();
    d.send({0x90, 60, 100});
    d.send({0x93, 62, 100});
    d.send({0x99, 36, 100});
    d.send({0xB5, 7, 100}); // no note on channel 6
    std::vector<Bytes> expected;
    for (int ch : c.channels) {
      expected.push_back({static_cast<unsigned char>(0xB0 | ch), 64, 0});
      expected.push_back({static_cast<unsigned char>(0xB0 | ch), 123, 0});
    }
    EXPECT_EQ(d.collect(d.engine.all_notes_off(0, d.sink)), expected);
  }
}

// A sink smaller than max_messages: what fits is written, the rest left
// out and counted, nothing written past its end.
TEST(RetuneEngine, ASinkTooSmallLosesMessagesButNothingElse) {
  retune::Engine e(settings(retune::Mode::bend), shifted(30));
  std::vector<retune::Message> sink(3);
  EXPECT_EQ(e.start(0, std::span(sink).first(2)), 2u);
  EXPECT_EQ(sink[2].short_size, 0);               // untouched
  EXPECT_EQ(e.counts().overflow, 6 + 14 * 7 - 2); // channel 10 is not in use
  const Bytes on = {0x90, 60, 100};
  EXPECT_EQ(e.process(0, on, std::span(sink).first(1)), 1u);
  EXPECT_EQ(e.counts().overflow, 6 + 14 * 7 - 2 + 1);
}

TEST(RetuneEngine, RecognisesTheResetsOfEachStandard) {
  const struct {
    Bytes message;
    bool reset;
  } cases[] = {
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},  // GM System On, all devices
      {{0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7}, true},  // … device 17
      {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, true},  // GM2 System On
      {{0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, false}, // GM System Off
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true}, // GS reset
      {{0xF0, 0x41, 0x13, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true}, // … device 20
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x40, 0xF7},
       false},                                                        // another address
      {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true}, // XG System On
      {{0xF0, 0x43, 0x1F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true}, // … device 16
      {{0xF0, 0x43, 0x20, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
       false},                                 // a dump request, not a parameter change
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01}, false}, // cut short
      {{0x90, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retune::is_reset(c.message), c.reset) << ::testing::PrintToString(c.message);
}

// After a reset the synthesizer has forgotten the tuning and the bend
// ranges: the set-up follows the reset message at once, in mts with the
// program select on every channel that had it (in channel order).
TEST(RetuneEngine, TheSetUpFollowsAReset) {
  const Bytes gm_on = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  for (retune::Mode mode : {retune::Mode::bend, retune::Mode::mts}) {
    SCOPED_TRACE(mode == retune::Mode::bend ? "bend" : "mts");
    retune::Settings s = settings(mode, 4);
    s.select_at_start = 0b101; // channels 1 and 3
    Driver d(s, shifted(25));
    const std::vector<Bytes> opening = d.start();
    const std::vector<Bytes> note = d.send({0x91, 60, 100});
    std::vector<Bytes> expected = {gm_on};
    if (mode == retune::Mode::bend) {
      ASSERT_EQ(opening.size(), 6u + 4 * 7);
      expected.insert(expected.end(), opening.begin(), opening.end());
    } else {
      ASSERT_EQ(opening.size(), 2u + 2 * 8);
      ASSERT_EQ(note.size(), 8u + 1); // channel 2's select before its first note
      expected.insert(expected.end(), opening.begin(), opening.begin() + 10);
      expected.insert(expected.end(), note.begin(), note.begin() + 8);
      expected.insert(expected.end(), opening.begin() + 10, opening.end());
    }
    EXPECT_EQ(d.send(gm_on), expected);
  }
}

TEST(RetuneEngine, SettingsOutOfRangeAreRefused) {
  const struct {
    retune::Mode mode;
    int range, members;
    std::vector<int> keep;
    int drums;
    std::string error;
  } cases[] = {
      {retune::Mode::bend, 2, 15, {}, 9, ""},
      {retune::Mode::bend, 0, 15, {}, 9, "the bend range must be 1 to 96 semitones, not 0"},
      {retune::Mode::bend, 97, 15, {}, 9, "the bend range must be 1 to 96 semitones, not 97"},
      {retune::Mode::bend, 2, 16, {}, 9, "the zone holds 1 to 15 member channels, not 16"},
      {retune::Mode::bend, 2, 15, {16}, 9, "a channel is 1 to 16, not 17"},
      {retune::Mode::bend, 2, 15, {}, 16, "the percussion channel is 1 to 16, not 17"},
      {retune::Mode::bend,
       2,
       15,
       {0},
       9,
       "channel 1 is the zone's manager channel: it cannot be kept"},
      {retune::Mode::bend,
       2,
       15,
       {},
       0,
       "channel 1 is the zone's manager channel: it cannot be the percussion channel"},
      {retune::Mode::bend, 2, 15, {9}, 9, ""}, // the zone skips it
      {retune::Mode::bend,
       2,
       15,
       {9},
       -1,
       "channel 10 is a member channel of the zone (2 to 16): give --members 8 or fewer to keep "
       "it"},
      {retune::Mode::bend, 2, 1, {}, 1, "no member channel of the zone (2 to 2) is left for notes"},
      {retune::Mode::mts, 0, 0, {0, 9}, 0, ""}, // mts has no zone
  };
  for (const auto& c : cases) {
    retune::Settings s;
    s.mode = c.mode;
    s.bend_range = c.range;
    s.members = c.members;
    s.keep = c.keep;
    s.drums = c.drums;
    EXPECT_EQ(retune::check(s), c.error);
  }
}

// A long stream of random well-formed events, resets and tunings among
// them, in both modes and several zones: every call writes at most
// max_messages, each message well formed; no note lands on the zone's
// manager channel or, but the drums' own, on the percussion channel.
TEST(RetuneEngine, RandomStreamsGiveWellFormedMessagesWithinTheBound) {
  const struct {
    retune::Mode mode;
    int members;
    int drums;
    std::vector<int> keep;
  } cases[] = {{retune::Mode::bend, 15, 9, {}},
               {retune::Mode::bend, 3, -1, {}},
               {retune::Mode::bend, 12, 9, {4, 13}},
               {retune::Mode::mts, 15, 9, {2}},
               {retune::Mode::mts, 15, -1, {}}};
  std::uint32_t state = 12345;
  const auto below = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (const auto& c : cases) {
    retune::Settings s = settings(c.mode, c.members);
    s.drums = c.drums;
    s.keep = c.keep;
    ASSERT_EQ(retune::check(s), "");
    Driver d(s, shifted(0));
    std::size_t most = d.engine.start(0, d.sink);
    long bad = 0;
    for (int i = 0; i < 100000; ++i) {
      if (i % 5000 == 0)
        d.engine.publish(shifted(below(100) - 50.0, {below(128), below(128)}));
      Bytes e;
      const int kind = below(40);
      if (kind == 0) {
        e = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
      } else {
        const int type = 0x80 + 0x10 * below(7), channel = below(16);
        e = {static_cast<unsigned char>(type | channel), static_cast<unsigned char>(below(128))};
        if (type != 0xC0 && type != 0xD0)
          e.push_back(static_cast<unsigned char>(type == 0xB0 && below(3) == 0 ? 120 + below(8)
                                                                               : below(128)));
        if (type == 0xB0 && below(4) == 0)
          e[1] = static_cast<unsigned char>(std::vector<int>{
              6, 38, 64, 98, 99, 100, 101, 121}[static_cast<std::size_t>(below(8))]);
      }
      const std::size_t n = d.engine.process(i, e, d.sink);
      most = std::max(most, n);
      const bool drum_in = (e[0] & 0x0F) == c.drums && (e[0] & 0xF0) == 0x90;
      for (const Bytes& m : d.collect(n)) {
        if (m[0] == 0xF0) {
          bad += m.back() != 0xF7;
          continue;
        }
        const int type = m[0] & 0xF0, channel = m[0] & 0x0F;
        const std::size_t size = type == 0xC0 || type == 0xD0 ? 2 : 3;
        bad += m.size() != size || m[0] < 0x80 || m[1] > 0x7F || m.back() > 0x7F;
        if (type == 0x90 && c.mode == retune::Mode::bend && m[2] != 0)
          bad += channel == 0 || (channel == c.drums && !drum_in);
      }
    }
    most = std::max(most, d.engine.all_notes_off(0, d.sink));
    EXPECT_EQ(bad, 0);
    EXPECT_LE(most, retune::Engine::max_messages);
    EXPECT_EQ(d.engine.counts().overflow, 0);
    EXPECT_GT(d.engine.counts().retuned, 1000);
  }
}
