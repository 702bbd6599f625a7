// The file retuner's output, byte for byte, against files it wrote before
// it was built on the event-by-event engine: the test MIDI files and
// generated songs in both modes, with settings under which nothing of the
// General MIDI handling applies (no percussion channel, no reset message,
// notes on every channel in mts, the songs' bends within the range).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <scala/midifile.h>
#include <scala/retune.h>

#include "readers.h"
#include "support/files.h"

using namespace readers_test;

namespace {

using midifile::Event;

// A small linear congruential generator: the same song on every platform.
struct Lcg {
  std::uint32_t state;
  int below(int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  }
};

unsigned char u8(int v) {
  return static_cast<unsigned char>(v);
}

// A two-track song with notes on each of `channels`: chords that overlap
// (more at once than a small zone holds), the pedal, programs, volume and
// modulation, bends of at most a quarter tone at the file's own range,
// channel and key pressure, a parameter message, a reset of the
// controllers, all notes off, a text event and a system-exclusive message
// that is no reset.
midifile::File generated_song(std::uint32_t seed, const std::vector<int>& channels) {
  Lcg r{seed};
  midifile::File f;
  f.format = 1;
  f.division = 96;
  f.tracks.resize(2);
  f.tracks[0].events.push_back(Event::meta(0, 0x03, "generated"));
  f.tracks[0].events.push_back(Event::sysex(0, std::string("\xF0\x7D\x01\x02\xF7", 5)));
  std::vector<Event>& t = f.tracks[1].events;
  struct Pending {
    std::uint64_t tick;
    Event off;
  };
  std::vector<Pending> pending;
  std::uint64_t tick = 0;
  for (int step = 0; step < 400; ++step) {
    tick += static_cast<std::uint64_t>(r.below(3) * 12);
    // Note-offs due by now first.
    for (std::size_t i = 0; i < pending.size();) {
      if (pending[i].tick <= tick) {
        Event off = pending[i].off;
        off.tick = std::max(pending[i].tick, t.empty() ? 0 : t.back().tick);
        t.push_back(off);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    const int c = channels[static_cast<std::size_t>(r.below(static_cast<int>(channels.size())))];
    const int what = r.below(20);
    const std::uint64_t at = std::max(tick, t.empty() ? 0 : t.back().tick);
    if (what < 10) {
      const int key = 24 + r.below(80);
      t.push_back(Event::channel_message(at, u8(0x90 | c), u8(key), 1 + r.below(127)));
      const std::uint64_t length = static_cast<std::uint64_t>(6 + r.below(60));
      Event off = r.below(2) == 0 ? Event::channel_message(0, u8(0x80 | c), u8(key), r.below(128))
                                  : Event::channel_message(0, u8(0x90 | c), u8(key), 0);
      pending.push_back({at + length, off});
    } else if (what == 10) {
      t.push_back(Event::channel_message(at, u8(0xC0 | c), u8(r.below(128))));
    } else if (what == 11) {
      const int controllers[] = {1, 7, 10, 11, 64, 64, 91};
      const int n = controllers[r.below(7)];
      t.push_back(Event::channel_message(at, u8(0xB0 | c), u8(n), r.below(128)));
    } else if (what == 12 || what == 13) {
      const int v = 8192 - 1024 + r.below(2049);
      t.push_back(Event::channel_message(at, u8(0xE0 | c), u8(v & 0x7F), v >> 7));
    } else if (what == 14) {
      t.push_back(Event::channel_message(at, u8(0xD0 | c), u8(r.below(128))));
    } else if (what == 15 && !pending.empty()) {
      const Event& off =
          pending[static_cast<std::size_t>(r.below(static_cast<int>(pending.size())))].off;
      t.push_back(Event::channel_message(at, u8(0xA0 | off.channel()),
                                         static_cast<unsigned char>(off.data[0]), r.below(128)));
    } else if (what == 16 && r.below(8) == 0) {
      t.push_back(Event::channel_message(at, u8(0xB0 | c), 121, 0));
    } else if (what == 17 && r.below(10) == 0) {
      t.push_back(Event::channel_message(at, u8(0xB0 | c), 123, 0));
    } else if (what == 18 && r.below(4) == 0) {
      // The file's own bend range, 2 semitones as at the start, and a
      // non-registered parameter that is left out.
      for (int n : {101, 100, 6, 38})
        t.push_back(Event::channel_message(at, u8(0xB0 | c), u8(n), n == 6 ? 2 : 0));
      for (int n : {99, 98, 6})
        t.push_back(Event::channel_message(at, u8(0xB0 | c), u8(n), 5));
      for (int n : {101, 100})
        t.push_back(Event::channel_message(at, u8(0xB0 | c), u8(n), 0x7F));
    }
  }
  for (Pending& p : pending) {
    p.off.tick = std::max(tick + 200, t.back().tick);
    t.push_back(p.off);
  }
  f.tracks[1].end = t.back().tick + 10;
  return f;
}

std::vector<int> all_channels() {
  std::vector<int> c;
  for (int i = 0; i < 16; ++i)
    c.push_back(i);
  return c;
}

struct Case {
  const char* name;  // of the file written before
  const char* input; // a test MIDI file, or null for a generated song
  std::uint32_t seed;
  const char* scl; // in tests/data/readers, or null for the default scale
  const char* kbm;
  retune::Mode mode;
  int range;
  int members;
  std::vector<int> keep;
};

tuningfiles::KeyTable table_of(const char* scl, const char* kbm) {
  Owner owner;
  if (scl != nullptr) {
    const scl::Scale scale = scl::read_scl_file(test_data / "readers" / scl);
    EXPECT_TRUE(scale.ok());
    EXPECT_TRUE(tuningfiles::install_scale(owner.x(), scale));
  }
  if (kbm != nullptr) {
    const kbm::Map map = kbm::read_kbm_file(test_data / "readers" / kbm);
    EXPECT_TRUE(map.ok());
    EXPECT_TRUE(tuningfiles::install_map(owner.x(), map));
  }
  return tuningfiles::key_table(owner.x());
}

const retune::Mode bend = retune::Mode::bend, mts = retune::Mode::mts;

} // namespace

TEST(RetuneFiles, OutputIsTheOneWrittenBefore) {
  const Case cases[] = {
      {"melody-bend-meanquar-r24-m7", "melody.mid", 0, "meanquar.scl", "a442.kbm", bend, 24, 7, {}},
      {"smpte-bend-default-r2-m15", "smpte.mid", 0, nullptr, nullptr, bend, 2, 15, {}},
      {"gen1-bend-werck3-r2-m15", nullptr, 1, "werck3.scl", nullptr, bend, 2, 15, {}},
      {"gen1-bend-partch-r12-m4", nullptr, 1, "partch_43.scl", "linear.kbm", bend, 12, 4, {}},
      {"gen2-bend-whitekeys-r2-m8-keep10",
       nullptr,
       2,
       "werck3.scl",
       "whitekeys.kbm",
       bend,
       2,
       8,
       {9, 12}},
      {"gen1-mts-werck3", nullptr, 1, "werck3.scl", nullptr, mts, 2, 15, {}},
      {"gen2-mts-partch", nullptr, 2, "partch_43.scl", "linear.kbm", mts, 2, 15, {}},
      {"gen3-mts-whitekeys-keep10", nullptr, 3, "werck3.scl", "whitekeys.kbm", mts, 2, 15, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    midifile::File in;
    if (c.input != nullptr) {
      const midifile::ReadResult read =
          midifile::read_file(test_support::slurp(test_data / "midi" / c.input));
      ASSERT_TRUE(read.ok()) << read.error;
      in = read.file;
    } else {
      in = generated_song(c.seed, all_channels());
    }
    retune::Settings s;
    s.mode = c.mode;
    s.bend_range = c.range;
    s.members = c.members;
    s.keep = c.keep;
    s.drums = -1; // no percussion channel, as before there was one
    const retune::Result r = retune::retune(in, table_of(c.scl, c.kbm), s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.clamped, 0);
    const std::string bytes = midifile::write_file(r.file);
    EXPECT_TRUE(bytes == test_support::slurp(test_data / "midi" / "retuned" /
                                             (std::string(c.name) + ".mid")))
        << "the output differs from tests/data/midi/retuned/" << c.name << ".mid";
  }
}
