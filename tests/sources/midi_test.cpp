// The MIDI exports and the retuned files read back by the test support's
// own MIDI reader and player (written from the SMF, MTS and MPE
// definitions): every note's sounding pitch within its format's resolution
// of the tuning, everything else kept in order and time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <scala/midifile.h>
#include <scala/retune.h>

#include "readers.h"
#include "support/files.h"
#include "support/midi.h"

using namespace readers_test;
namespace midi = test_support::midi;

namespace {

struct Tuning {
  const char* scl; // in tests/data/readers, or null for the default scale
  const char* kbm; // likewise, or null
};

tuningfiles::KeyTable table_of(const Tuning& s, t_scala* x) {
  if (s.scl != nullptr) {
    const scl::Scale scale = scl::read_scl_file(test_data / "readers" / s.scl);
    EXPECT_TRUE(scale.ok());
    EXPECT_TRUE(tuningfiles::install_scale(x, scale));
  }
  if (s.kbm != nullptr) {
    const kbm::Map map = kbm::read_kbm_file(test_data / "readers" / s.kbm);
    EXPECT_TRUE(map.ok());
    EXPECT_TRUE(tuningfiles::install_map(x, map));
  }
  return tuningfiles::key_table(x);
}

tuningfiles::KeyTable table_of(const Tuning& s) {
  Owner owner;
  return table_of(s, owner.x());
}

const Tuning setups[] = {
    {"werck3.scl", nullptr},      {"werck3.scl", "whitekeys.kbm"},
    {"meanquar.scl", "a442.kbm"}, {"partch_43.scl", "linear.kbm"},
    {nullptr, nullptr},
};

std::string describe(const Tuning& s) {
  return std::string(s.scl ? s.scl : "default") + " + " + (s.kbm ? s.kbm : "no map");
}

double semitones_of(double hz) {
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// Whether MTS can hold a key: a frequency from semitone 0 up to 7F 7F 7E.
bool mts_holds(const tuningfiles::KeyTable& t, int k) {
  const double s = semitones_of(t.hz[k]);
  return t.has(k) && s >= -0.5 / 16384 && s < 127 + 16382.5 / 16384;
}

// A song of one note on every key on `channel` after what `file` holds.
midi::Played every_key_played(const std::string& file, int channel) {
  std::string error;
  std::optional<midi::Song> song = midi::parse(file, &error);
  EXPECT_TRUE(song) << error;
  if (!song)
    return {};
  for (int k = 0; k < 128; ++k)
    song->tracks[0].push_back(
        {static_cast<std::uint64_t>(1000 + k),
         0,
         {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(k), 100}});
  return midi::play(*song);
}

} // namespace

// The single-note changes, with and without a bank, wrapped in a MIDI file
// with the program select: every key sounds the tuning within half of
// 100/16384 cent; what MTS cannot hold keeps the key and is reported.
TEST(MtsForms, MidiFileOfSingleNoteChangesOrBulkDumpTunesEveryChannel) {
  struct Form {
    tuningfiles::MidiTuning as;
    std::optional<int> bank;
  };
  const Form forms[] = {{tuningfiles::MidiTuning::notes, std::nullopt},
                        {tuningfiles::MidiTuning::notes, 5},
                        {tuningfiles::MidiTuning::bulk, std::nullopt}};
  for (const Tuning& s : setups) {
    const tuningfiles::KeyTable table = table_of(s);
    for (const Form& f : forms) {
      SCOPED_TRACE(describe(s) + (f.as == tuningfiles::MidiTuning::bulk ? " bulk" : " notes") +
                   (f.bank ? " bank" : ""));
      const tuningfiles::Output out =
          tuningfiles::write_mts_file(table, "name", f.as, {0x7F, 3, f.bank});
      ASSERT_TRUE(out.ok()) << out.error;
      for (int channel : {0, 9, 15}) {
        const midi::Played played = every_key_played(out.bytes, channel);
        ASSERT_EQ(played.notes.size(), 128u);
        bool silent = false;
        for (int k = 0; k < 128; ++k) {
          const double sounding = played.notes[static_cast<std::size_t>(k)].semitones;
          if (!mts_holds(table, k)) {
            EXPECT_EQ(sounding, k) << "key " << k; // no change
            silent = true;
            continue;
          }
          EXPECT_LE(std::fabs(100.0 * (sounding - semitones_of(table.hz[k]))), 50.0 / 16384 + 1e-9)
              << "key " << k;
        }
        EXPECT_EQ(out.notes.empty(), !silent);
      }
      const std::optional<midi::Song> song = midi::parse(out.bytes);
      ASSERT_TRUE(song);
      EXPECT_EQ(song->format, 0);
      ASSERT_EQ(song->tracks.size(), 1u);
      const std::vector<unsigned char> name = {0xFF, 0x03, 'n', 'a', 'm', 'e'};
      EXPECT_EQ(song->tracks[0][0].bytes, name);
    }
  }
}

// The single-note messages as they stand: at most 127 keys a message, the
// address given, the bank form's sub-ID.
TEST(MtsForms, SingleNoteMessagesCarryTheAddress) {
  const tuningfiles::KeyTable table = table_of({"werck3.scl", nullptr});
  for (std::optional<int> bank : {std::optional<int>{}, std::optional<int>{9}}) {
    const tuningfiles::Output out = tuningfiles::write_mts_notes(table, {4, 7, bank});
    ASSERT_TRUE(out.ok());
    const std::vector<std::string> messages = midifile::split_sysex(out.bytes);
    ASSERT_EQ(messages.size(), 2u);
    int key = 0;
    for (const std::string& m : messages) {
      const std::size_t head = bank ? 8 : 7;
      ASSERT_EQ(m.size(), head + 4 * 64 + 1);
      EXPECT_EQ(m.substr(0, 5), std::string("\xF0\x7F\x04\x08", 4) + (bank ? '\x07' : '\x02'));
      if (bank) {
        EXPECT_EQ(m[5], 9);
      }
      EXPECT_EQ(m[head - 2], 7);
      EXPECT_EQ(m[head - 1], 64);
      for (std::size_t n = 0; n < 64; ++n, ++key)
        EXPECT_EQ(m[head + 4 * n], key);
    }
  }
  EXPECT_EQ(tuningfiles::write_mts_notes(table, {0, 0, 128}).error, "the bank must be 0 to 127");
}

// The octave forms: the 12 offsets read back give every key within half a
// step of the form (0.5 cent; 50/8192 cent); a tuning that does not repeat
// is refused with the key that breaks it.
TEST(MtsForms, OctaveFormsHoldRepeatingTuningsAndNameTheKeyThatBreaksOthers) {
  for (bool two : {false, true}) {
    SCOPED_TRACE(two ? "two bytes" : "one byte");
    for (const Tuning& s : {Tuning{"werck3.scl", nullptr}, Tuning{nullptr, nullptr}}) {
      const tuningfiles::KeyTable table = table_of(s);
      const tuningfiles::Output out = tuningfiles::write_mts_octave(table, two, {0x7F, 0, {}});
      ASSERT_TRUE(out.ok()) << out.error;
      // Wrapped in a MIDI file to be played by the test's player.
      midifile::File file;
      file.tracks.emplace_back().events.push_back(midifile::Event::sysex(0, out.bytes));
      const midi::Played played = every_key_played(midifile::write_file(file), 4);
      ASSERT_EQ(played.notes.size(), 128u);
      for (int k = 0; k < 128; ++k)
        EXPECT_LE(std::fabs(100.0 * (played.notes[static_cast<std::size_t>(k)].semitones -
                                     semitones_of(table.hz[k]))),
                  (two ? 50.0 / 8192 : 0.5) + 1e-9)
            << "key " << k;
    }
  }
  Owner stretched;
  scl::Scale parsed;
  const scl::Scale twelve = scl::equal_division(12, *scl::parse_pitch("1201.0", 0, parsed));
  ASSERT_TRUE(tuningfiles::install_scale(stretched.x(), twelve));
  const struct {
    tuningfiles::KeyTable table;
    bool two;
    const char* error;
  } refused[] = {
      {table_of({"meanquar.scl", "a442.kbm"}), false,
       "key 0 plays nothing: only a tuning in which every key plays and repeats every 12 keys at "
       "the octave can be written"},
      {tuningfiles::key_table(stretched.x()), true,
       "key 12 lies -4.750 cents from equal temperament, key 0 -5.750: the tuning does not repeat "
       "every 12 keys at the octave"},
      // The white keys play the scale's successive degrees: key 0 lies
      // far from where twelve-tone equal temperament puts it.
      {table_of({"werck3.scl", "whitekeys.kbm"}), false,
       "key 0 lies 2892.180 cents from equal temperament: the form holds -64 to 63.000 cents"},
      {table_of({"partch_43.scl", nullptr}), true,
       "key 0 lies 4998.045 cents from equal temperament: the form holds -100 to 99.988 cents"},
  };
  for (const auto& c : refused) {
    const tuningfiles::Output out = tuningfiles::write_mts_octave(c.table, c.two);
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(out.bytes.empty());
  }
}

// ---- retune --------------------------------------------------------------

namespace {

midifile::File read_fixture(const char* name) {
  const midifile::ReadResult r =
      midifile::read_file(test_support::slurp(test_data / "midi" / name));
  EXPECT_TRUE(r.ok()) << r.error;
  return r.file;
}

int byte_of(const midifile::Event& e, std::size_t i) {
  return i < e.data.size() ? static_cast<unsigned char>(e.data[i]) : -1;
}

midi::Played play_file(const midifile::File& file) {
  std::string error;
  const std::optional<midi::Song> song = midi::parse(midifile::write_file(file), &error);
  EXPECT_TRUE(song) << error;
  return song ? midi::play(*song) : midi::Played{};
}

// The meta and system-exclusive events but the single-note changes retune
// adds (F0 7F 7F 08 02 …).
std::vector<midi::Event> without_tuning(const std::vector<midi::Event>& events) {
  std::vector<midi::Event> kept;
  for (const midi::Event& e : events)
    if (!(e.bytes.size() > 4 && e.bytes[0] == 0xF0 && e.bytes[1] == 0x7F && e.bytes[3] == 0x08 &&
          e.bytes[4] == 0x02))
      kept.push_back(e);
  return kept;
}

bool same_events(const std::vector<midi::Event>& a, const std::vector<midi::Event>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].tick != b[i].tick || a[i].track != b[i].track || a[i].bytes != b[i].bytes)
      return false;
  return true;
}

} // namespace

// bend: each note on a channel of its own, key plus bend sounding the
// tuning's pitch (the file's own bend added) within half a bend step, the
// channel's program and controllers those of the note's source channel;
// meta and system-exclusive events where they were.
TEST(Retune, BendModeSoundsEveryNoteInTheTuning) {
  const midifile::File in = read_fixture("song.mid");
  const midi::Played original = play_file(in);
  for (const Tuning& s : setups) {
    for (int range : {2, 12, 48}) {
      SCOPED_TRACE(describe(s) + " range " + std::to_string(range));
      const tuningfiles::KeyTable table = table_of(s);
      const retune::Result r = retune::retune(in, table, {retune::Mode::bend, range, 15, {}});
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.file.format, 1);
      EXPECT_EQ(r.file.division, 96);
      ASSERT_EQ(r.file.tracks.size(), 2u);
      const midi::Played out = play_file(r.file);
      EXPECT_EQ(out.max_at_once_per_channel, 1);
      EXPECT_EQ(out.note_offs_unmatched, 0);
      EXPECT_EQ(out.sounding_at_end, 0);
      EXPECT_TRUE(same_events(out.meta, original.meta));
      std::size_t next = 0;
      long dropped = 0;
      for (const midi::Note& n : original.notes) {
        if (!table.has(n.key)) {
          ++dropped;
          continue;
        }
        ASSERT_LT(next, out.notes.size());
        const midi::Note& o = out.notes[next++];
        EXPECT_EQ(o.tick, n.tick);
        EXPECT_NE(o.channel, 0); // the zone's manager channel plays no note
        EXPECT_EQ(o.velocity, n.velocity);
        // The input's own bend (n.semitones − key) rides on the tuning.
        const double wanted = semitones_of(table.hz[n.key]) + (n.semitones - n.key);
        EXPECT_LE(std::fabs(o.semitones - wanted), 0.5 * range / 8192.0 + 1e-12)
            << "key " << n.key << " at " << n.tick;
        EXPECT_EQ(o.program, n.program);
        EXPECT_EQ(o.cc[7], n.cc[7]);
        EXPECT_EQ(o.cc[64] >= 64, n.cc[64] >= 64);
      }
      EXPECT_EQ(next, out.notes.size());
      EXPECT_EQ(r.retuned, static_cast<long>(out.notes.size()));
      EXPECT_EQ(r.dropped, dropped);
      EXPECT_EQ(r.stolen, 0);
    }
  }
}

// The zone's set-up at the start of the first track: the MPE configuration
// message on channel 1 and the bend range on every member channel.
TEST(Retune, BendModeOpensWithTheZone) {
  const retune::Result r =
      retune::retune(read_fixture("melody.mid"), table_of({"werck3.scl", nullptr}),
                     {retune::Mode::bend, 24, 7, {}});
  ASSERT_TRUE(r.ok());
  const std::vector<midifile::Event>& e = r.file.tracks[0].events;
  auto controls = [&](std::size_t at, int channel, int lsb, int value) {
    const unsigned char status = static_cast<unsigned char>(0xB0 | channel);
    const std::string expected[] = {std::string("\x65\x00", 2),
                                    std::string("\x64") + static_cast<char>(lsb),
                                    std::string("\x06") + static_cast<char>(value)};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(e[at + i].status, status) << at + i;
      EXPECT_EQ(e[at + i].data, expected[i]) << at + i;
      EXPECT_EQ(e[at + i].tick, 0u);
    }
  };
  controls(0, 0, 6, 7); // a lower zone of 7 member channels
  const midi::Played out = play_file(r.file);
  for (const midi::Note& n : out.notes) {
    EXPECT_GE(n.channel, 1);
    EXPECT_LE(n.channel, 7);
  }
  // Rotation: eight notes one after another, over the seven channels.
  ASSERT_EQ(out.notes.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(out.notes[i].channel, static_cast<int>(i % 7) + 1);
}

// More notes at once than channels: the oldest note's channel is taken (its
// note ended first) and counted.
TEST(Retune, StealingTakesTheOldestNoteAndCounts) {
  const midifile::File in = read_fixture("song.mid");
  const retune::Result r =
      retune::retune(in, table_of({"werck3.scl", nullptr}), {retune::Mode::bend, 2, 2, {}});
  ASSERT_TRUE(r.ok());
  // A three-note chord with a note on the other source channel (2), a note
  // while both channels sound, one of them under the pedal (1), then four
  // notes at once (2).
  EXPECT_EQ(r.stolen, 2 + 1 + 2);
  const midi::Played out = play_file(r.file);
  EXPECT_EQ(out.max_at_once_per_channel, 1);
  EXPECT_EQ(out.note_offs_unmatched, 0);
  EXPECT_EQ(out.sounding_at_end, 0);
  // A channel taken from another source plays the new source's program
  // (0 for one that never set it) and volume (100 when never set).
  const midi::Played original = play_file(in);
  ASSERT_EQ(out.notes.size(), original.notes.size());
  for (std::size_t i = 0; i < out.notes.size(); ++i) {
    EXPECT_EQ(std::max(out.notes[i].program, 0), std::max(original.notes[i].program, 0)) << i;
    EXPECT_EQ(out.notes[i].cc[7] < 0 ? 100 : out.notes[i].cc[7],
              original.notes[i].cc[7] < 0 ? 100 : original.notes[i].cc[7])
        << i;
  }
}

// A channel taken from a source with a program for one that never set its
// own plays program 0 again, as the second source's channel would.
TEST(Retune, ATakenChannelGetsTheDefaultsOfItsNewSource) {
  midifile::File in;
  midifile::Track& t = in.tracks.emplace_back();
  using midifile::Event;
  t.events = {Event::channel_message(0, 0xC0, 5),        Event::channel_message(0, 0xB0, 1, 90),
              Event::channel_message(0, 0x90, 60, 100),  Event::channel_message(10, 0x80, 60, 0),
              Event::channel_message(20, 0x92, 62, 100), Event::channel_message(30, 0x82, 62, 0)};
  const retune::Result r =
      retune::retune(in, table_of({"werck3.scl", nullptr}), {retune::Mode::bend, 2, 1, {}});
  ASSERT_TRUE(r.ok());
  const midi::Played out = play_file(r.file);
  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_EQ(out.notes[0].program, 5);
  EXPECT_EQ(out.notes[0].cc[1], 90);
  EXPECT_EQ(out.notes[1].channel, out.notes[0].channel);
  EXPECT_EQ(out.notes[1].program, 0);
  EXPECT_EQ(out.notes[1].cc[1], 0);
}

// A kept channel (a General MIDI file's drums) passes as it is, in both
// modes; in bend it must lie above the zone.
TEST(Retune, KeptChannelsPassUntouched) {
  midifile::File in;
  using midifile::Event;
  in.tracks.emplace_back().events = {
      Event::channel_message(0, 0x90, 61, 100), Event::channel_message(0, 0x99, 36, 90),
      Event::channel_message(0, 0xB9, 7, 50), Event::channel_message(10, 0x89, 36, 0),
      Event::channel_message(10, 0x80, 61, 0)};
  const tuningfiles::KeyTable table = table_of({"werck3.scl", nullptr});
  for (retune::Mode mode : {retune::Mode::bend, retune::Mode::mts}) {
    const retune::Result r = retune::retune(in, table, {mode, 2, 8, {9}});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.retuned, 1);
    const midi::Played out = play_file(r.file);
    ASSERT_EQ(out.notes.size(), 2u);
    const midi::Note& drum = out.notes[0].channel == 9 ? out.notes[0] : out.notes[1];
    const midi::Note& tuned = out.notes[0].channel == 9 ? out.notes[1] : out.notes[0];
    EXPECT_EQ(drum.key, 36);
    EXPECT_EQ(drum.semitones, 36.0); // no bend, no tuning program
    EXPECT_EQ(drum.cc[7], -1);       // its volume comes after the note
    EXPECT_LE(std::fabs(tuned.semitones - semitones_of(table.hz[61])), 0.5 * 2 / 8192.0 + 1e-12);
    std::vector<std::string> drums;
    for (const midifile::Event& e : r.file.tracks[0].events)
      if (e.kind == midifile::Event::Kind::channel && e.channel() == 9)
        drums.push_back(std::to_string(e.tick) + ":" + std::to_string(e.status) + ":" +
                        std::to_string(byte_of(e, 0)));
    EXPECT_EQ(drums, (std::vector<std::string>{"0:153:36", "0:185:7", "10:137:36"}));
  }
  // A strict MPE zone holds no kept channel.
  EXPECT_EQ(retune::retune(in, table, {retune::Mode::bend, 2, 15, {9}, -1}).error,
            "channel 10 is a member channel of the zone (2 to 16): give --members 8 or fewer to "
            "keep it");
  EXPECT_EQ(retune::retune(in, table, {retune::Mode::bend, 2, 15, {0}}).error,
            "channel 1 is the zone's manager channel: it cannot be kept");
}

// mts: the single-note changes and the program select first, notes as they
// were (but those on keys that play nothing), each sounding the tuning
// within half of 100/16384 cent.
TEST(Retune, MtsModeTunesTheNotesWhereTheyAre) {
  const midifile::File in = read_fixture("song.mid");
  const midi::Played original = play_file(in);
  for (const Tuning& s : setups) {
    SCOPED_TRACE(describe(s));
    const tuningfiles::KeyTable table = table_of(s);
    const retune::Result r = retune::retune(in, table, {retune::Mode::mts, 2, 15, {}});
    ASSERT_TRUE(r.ok());
    const midi::Played out = play_file(r.file);
    EXPECT_TRUE(same_events(without_tuning(out.meta), original.meta));
    std::size_t next = 0;
    for (const midi::Note& n : original.notes) {
      if (!mts_holds(table, n.key))
        continue;
      ASSERT_LT(next, out.notes.size());
      const midi::Note& o = out.notes[next++];
      EXPECT_EQ(o.tick, n.tick);
      EXPECT_EQ(o.key, n.key);
      EXPECT_EQ(o.channel, n.channel);
      const double wanted = semitones_of(table.hz[n.key]) + (n.semitones - n.key);
      EXPECT_LE(std::fabs(o.semitones - wanted), 0.5 / 16384 + 1e-12) << "key " << n.key;
    }
    EXPECT_EQ(next, out.notes.size());
    EXPECT_EQ(r.retuned + r.dropped, static_cast<long>(original.notes.size()));
    EXPECT_EQ(out.note_offs_unmatched, 0);
  }
}

// The reader keeps running status, sysex and meta events and times; the
// writer writes what it read, so a file read, written and read again is
// the same.
TEST(MidiFile, ReadWriteReadGivesTheSameEvents) {
  for (const char* name : {"song.mid", "melody.mid"}) {
    const std::string bytes = test_support::slurp(test_data / "midi" / name);
    const midi::Played a = midi::play(*midi::parse(bytes));
    const midifile::ReadResult r = midifile::read_file(bytes);
    ASSERT_TRUE(r.ok());
    const midi::Played b = midi::play(*midi::parse(midifile::write_file(r.file)));
    EXPECT_TRUE(same_events(a.meta, b.meta));
    ASSERT_EQ(a.notes.size(), b.notes.size());
    for (std::size_t i = 0; i < a.notes.size(); ++i) {
      EXPECT_EQ(a.notes[i].tick, b.notes[i].tick);
      EXPECT_EQ(a.notes[i].key, b.notes[i].key);
      EXPECT_EQ(a.notes[i].channel, b.notes[i].channel);
    }
  }
}

// A time between two events longer than a variable-length number holds
// (as where a retuned file leaves out the notes between them) is written in
// steps closed by empty text events: the file reads, every event at its time.
TEST(MidiFile, LongTimesBetweenEventsAreWrittenInSteps) {
  constexpr std::uint64_t kLongest = 0x0FFFFFFF;
  midifile::File file;
  file.tracks.resize(1);
  auto& events = file.tracks[0].events;
  events.push_back(midifile::Event::channel_message(kLongest, 0x90, 60, 100));
  events.push_back(midifile::Event::channel_message(3 * kLongest + 5, 0x80, 60, 0));
  file.tracks[0].end = 5 * kLongest;
  const midifile::ReadResult r = midifile::read_file(midifile::write_file(file));
  ASSERT_TRUE(r.ok()) << r.error << " at byte " << r.offset;
  std::vector<std::uint64_t> notes;
  long fillers = 0;
  for (const midifile::Event& e : r.file.tracks[0].events) {
    if (e.kind == midifile::Event::Kind::meta) {
      EXPECT_EQ(e.status, 0x01);
      EXPECT_TRUE(e.data.empty());
      ++fillers;
    } else {
      notes.push_back(e.tick);
    }
  }
  EXPECT_EQ(notes, (std::vector<std::uint64_t>{kLongest, 3 * kLongest + 5}));
  EXPECT_EQ(fillers, 3); // two before the note-off, one before the end
  EXPECT_EQ(r.file.tracks[0].end, 5 * kLongest);
}

// Damaged files: every byte of the fixtures changed, and every length cut,
// either reads (then retunes to a file the test's reader takes) or is
// refused at an offset inside the file; nothing crashes.
TEST(MidiFile, DamagedFilesReadOrAreRefusedInside) {
  const tuningfiles::KeyTable table = table_of({"werck3.scl", nullptr});
  long refused = 0;
  for (const char* name : {"song.mid", "melody.mid"}) {
    const std::string good = test_support::slurp(test_data / "midi" / name);
    std::vector<std::string> damaged;
    for (std::size_t i = 0; i < good.size(); ++i) {
      damaged.push_back(good.substr(0, i));
      for (int b : {0x00, 0x7F, 0x80, 0xF0, 0xFF}) {
        std::string d = good;
        d[i] = static_cast<char>(b);
        damaged.push_back(d);
      }
    }
    for (const std::string& d : damaged) {
      const midifile::ReadResult r = midifile::read_file(d);
      if (!r.ok()) {
        ++refused;
        EXPECT_LE(r.offset, d.size());
        EXPECT_TRUE(r.file.tracks.empty());
        continue;
      }
      for (retune::Mode mode : {retune::Mode::mts, retune::Mode::bend}) {
        const retune::Result out = retune::retune(r.file, table, {mode, 2, 15, {}});
        ASSERT_TRUE(out.ok());
        std::string error;
        EXPECT_TRUE(midi::parse(midifile::write_file(out.file), &error)) << error;
      }
    }
  }
  EXPECT_GT(refused, 0);
}
