// wirrow-scales export (the MIDI forms, .ascl, GEN51) and retune, run as a
// user runs them: options, messages, exit status, files refused; the GEN51
// table in Csound when it is installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../sources/mts_decode.h"
#include "run.h"
#include "support/midi.h"

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::slurp;
namespace midi = test_support::midi;

namespace {

// Runs the command-line tool as a child process and checks exit status, standard error and the
// bytes it writes. Results are not compared with stored files: MIDI output is parsed and played by
// the test's own reader, a bulk dump is decoded, and the expected frequencies come from the tool's
// csv output for the same tuning options. Input songs come from the test data or are built in
// memory, and outputs go through `scratch` into one folder per process. Within a test the same
// output path is reused, so each result is read before the next run replaces it.
const std::string tool = WIRROW_SCALES;
const fs::path test_data = WIRROW_TEST_DATA;
const std::string werck3 = (test_data / "readers" / "werck3.scl").string();

// The process id in the folder name keeps test programs running at the same time apart. Within one
// process the same name gives the same path, so a second use overwrites the first. Only the folder
// is created, not the file.
fs::path scratch(const std::string& name) {
  const fs::path folder = fs::path(testing::TempDir()) / ("midi_cli_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder / name;
}

} // namespace

// Files that are not standard MIDI files: refused with the byte offset and
// the reason, exit status 1, nothing written (an output already there
// stays as it was).
TEST(Retune, BrokenFilesAreRefusedWithTheirOffset) {
  // The offsets follow from the file layout. The header chunk takes 14 bytes (4 for MThd, 4 for
  // its length, 6 of data), with the format at byte 8. The first track's name is at 14, its length
  // at 18 and its events start at 22. A length of 112 reported with 12 bytes left therefore means
  // a file of 22 + 12 = 34 bytes.
  const struct {
    const char* file;
    const char* error; // after "wirrow-scales: FILE: "
  } cases[] = {
      {"not-midi.mid", "byte 0: not a standard MIDI file: it does not start with an MThd chunk"},
      {"truncated-track.mid", "byte 26: track 1: the track ends in the middle of an event"},
      {"truncated-file.mid",
       "byte 18: the chunk length 12 runs past the end of the file (6 bytes left)"},
      {"chunk-length.mid",
       "byte 18: the chunk length 112 runs past the end of the file (12 bytes left)"},
      {"no-status.mid", "byte 23: track 1: the data byte 3C has no status byte before it "
                        "(running status with no status to run on)"},
      {"format-2.mid",
       "byte 8: format 2 (independent sequences) is not supported: only formats 0 and 1 are"},
      {"missing-track.mid", "byte 34: the file ends after 1 of 2 tracks"},
      {"long-number.mid", "byte 22: track 1: a variable-length number of more than 4 bytes"},
  };
  // The known content written here is the marker for every refusal in this test: it is written
  // once and never renewed, so a run that touched the output would also fail the later
  // comparisons.
  const fs::path out = scratch("refused.mid");
  { std::ofstream(out) << "before"; }
  for (const auto& c : cases) {
    const std::string path = (test_data / "midi" / "bad" / c.file).string();
    SCOPED_TRACE(path);
    // The message must be the same in both modes, since the fault is in the input and not in how
    // it is retuned.
    for (const char* mode : {"mts", "bend"}) {
      const tools_test::Run r = run({tool, "retune", path, "-o", out.string(), "--mode", mode});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "wirrow-scales: " + path + ": " + c.error + "\n");
      EXPECT_EQ(slurp(out), "before");
      // Looks for a partial result left beside the output under the same name with .tmp added.
      EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
    }
  }
  // A tuning file with an error: nothing written either.
  const fs::path broken = scratch("broken.scl");
  std::ofstream(broken) << "broken\n 2\n 3/2\n";
  const tools_test::Run bad_scale =
      run({tool, "retune", (test_data / "midi" / "song.mid").string(), "-o", out.string(), "--mode",
           "bend", "--scl", broken.string()});
  EXPECT_EQ(bad_scale.status, 1);
  EXPECT_EQ(bad_scale.err, broken.string() + ":3: error: file ends after 1 of 2 pitches\n");
  EXPECT_EQ(slurp(out), "before");
  const tools_test::Run missing =
      run({tool, "retune", "/no/such.mid", "-o", out.string(), "--mode", "bend"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wirrow-scales: /no/such.mid: can't read file\n");
  // The zone named in the message is channels 2 to 16, which includes channel 10. With 8 members
  // it would be 2 to 9, leaving 10 free to keep. This is a conflict between options, so the status
  // is 2, where an unreadable or faulty file gives 1.
  const tools_test::Run member =
      run({tool, "retune", (test_data / "midi" / "song.mid").string(), "-o", out.string(), "--mode",
           "bend", "--keep-channel", "10", "--drums", "none"});
  EXPECT_EQ(member.status, 2);
  EXPECT_EQ(member.err, "wirrow-scales: retune: channel 10 is a member channel of the zone (2 to "
                        "16): give --members 8 or fewer to keep it\n");
  EXPECT_EQ(slurp(out), "before");
  // The input name is never reported as unreadable: the missing option is found first and decides
  // the status.
  const tools_test::Run no_mode = run({tool, "retune", "x.mid", "-o", out.string()});
  EXPECT_EQ(no_mode.status, 2);
  EXPECT_EQ(no_mode.err, "wirrow-scales: --mode is required (see --help)\n");
}

// The counts on standard error; the file plays the tuning (read back by the
// test's own reader).
TEST(Retune, CountsAndAFileThatPlaysTheTuning) {
  const std::string song = (test_data / "midi" / "song.mid").string();
  const std::string whitekeys = (test_data / "readers" / "whitekeys.kbm").string();
  const fs::path out = scratch("song-bend.mid");
  // The song has 10 notes. With the map one falls on a key that plays nothing, giving 9 + 1;
  // without it all 10 are retuned. Stolen notes are included in the retuned count, so 2 members
  // give 10 retuned and 5 stolen, plus a warning. The mts mode uses no member channels and so
  // prints no stolen count.
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--mode", "bend", "--scl", werck3, "--kbm", whitekeys},
       "wirrow-scales: retune: 9 notes retuned, 1 dropped (keys that play nothing), 0 stolen\n"},
      {{"--mode", "bend", "--scl", werck3, "--members", "2"},
       "wirrow-scales: retune: 10 notes retuned, 0 dropped (keys that play nothing), 5 stolen\n"
       "wirrow-scales: retune: warning: 5 notes took over the channel of a sounding note: more "
       "notes at once than the 2 member channels\n"},
      {{"--mode", "mts", "--scl", werck3, "--kbm", whitekeys},
       "wirrow-scales: retune: 9 notes retuned, 1 dropped (keys that play nothing)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {tool, "retune", song, "-o", out.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const tools_test::Run r = run(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    const std::optional<midi::Song> read = midi::parse(slurp(out));
    ASSERT_TRUE(read);
    // Format and division are expected to be the same in every case, whichever mode wrote the
    // file.
    EXPECT_EQ(read->format, 1);
    EXPECT_EQ(read->division, 96);
  }
  // An SMPTE division is kept, and running status runs on across a meta
  // event.
  for (const char* mode : {"mts", "bend"}) {
    const tools_test::Run smpte = run({tool, "retune", (test_data / "midi" / "smpte.mid").string(),
                                       "-o", out.string(), "--mode", mode, "--scl", werck3});
    ASSERT_EQ(smpte.status, 0) << smpte.err;
    const std::optional<midi::Song> read = midi::parse(slurp(out));
    ASSERT_TRUE(read);
    // The set top bit marks an SMPTE division: the high byte E7 is -25 as a signed byte, for 25
    // frames a second, and the low byte 28 is 40 ticks a frame. A reader treating it as ticks per
    // quarter note would get the timing wrong.
    EXPECT_EQ(read->division, 0xE728);
    const midi::Played played = midi::play(*read);
    // One note, no unmatched note-off and nothing left sounding together show that the events
    // after the meta event were still read with the right status.
    ASSERT_EQ(played.notes.size(), 1u);
    EXPECT_EQ(played.note_offs_unmatched, 0);
    EXPECT_EQ(played.sounding_at_end, 0);
  }
  // A keyboard map left out: the notes play werck3 on every key.
  const tools_test::Run r = run({tool, "retune", song, "-o", out.string(), "--mode", "bend",
                                 "--scl", werck3, "--bend-range", "12"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> hz = tools_test::csv_hz(tool, {"--scl", werck3});
  const midi::Played played = midi::play(*midi::parse(slurp(out)));
  ASSERT_EQ(played.notes.size(), 10u);
  // The file's own bend (+1/2 semitone on the fourth note) rides along.
  const double own[] = {0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0};
  // The keys in the order in which the notes are played; entry i belongs to `own[i]` and
  // `played.notes[i]`.
  const int keys[] = {60, 64, 67, 48, 62, 61, 72, 74, 76, 77};
  // The frequency is turned into a fractional key number, 69 for 440 Hz and 12 per octave, and
  // compared with what sounds once the song's own bend is taken off. A range of 12 semitones over
  // 8192 steps makes one step 12/8192, so the nearest bend value is at most half a step, 6/8192
  // semitone, away. The 1e-12 allows for floating-point rounding.
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_LE(std::fabs(played.notes[i].semitones - own[i] -
                        (69 + 12 * std::log2(hz[static_cast<std::size_t>(keys[i])] / 440.0))),
              6.0 / 8192 + 1e-12)
        << i;
}

// A General MIDI song from the command line: the drums counted out of the
// retuned notes unless --drums none, a percussion channel out of range
// refused, and a song whose own bends need a wider range told so.
TEST(Retune, DrumsAndWideBendsFromTheCommandLine) {
  midi::Song song;
  song.format = 0;
  song.division = 96;
  // Controllers 101, 100 and 6 set the bend range of channel 1 to 12 semitones, and the bend 7F 7F
  // is the highest value, 8191 of 8192 steps up, or about 11.999 semitones. Key 60 in this scale
  // lies 0.117 semitone sharp, so about 12.116 are needed and 13 is the next whole range. Status
  // 0x99 puts the second note on channel 10.
  song.tracks.push_back({{0, 0, {0xB0, 101, 0}},
                         {0, 0, {0xB0, 100, 0}},
                         {0, 0, {0xB0, 6, 12}},
                         {0, 0, {0x90, 60, 100}},
                         {0, 0, {0x99, 36, 100}},
                         {10, 0, {0xE0, 0x7F, 0x7F}},
                         {96, 0, {0x80, 60, 0}},
                         {96, 0, {0x89, 36, 0}}});
  const fs::path in = scratch("gm.mid"), out = scratch("gm-out.mid");
  std::ofstream(in, std::ios::binary) << midi::write(song);
  // Only the first case gets the note about the range, since 24 already covers the bend. By
  // default the channel 10 note is left out of the count, giving 1. With none, or with channel 3
  // named as the percussion channel, channel 10 is retuned like the others and the count is 2.
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--mode", "bend"},
       "wirrow-scales: retune: 1 note retuned, 0 dropped (keys that play nothing), 0 stolen\n"
       "wirrow-scales: retune: note: the bend range is 13 semitones, not 2: the song's own bends "
       "need it\n"},
      {{"--mode", "bend", "--bend-range", "24"},
       "wirrow-scales: retune: 1 note retuned, 0 dropped (keys that play nothing), 0 stolen\n"},
      {{"--mode", "mts", "--drums", "none"},
       "wirrow-scales: retune: 2 notes retuned, 0 dropped (keys that play nothing)\n"},
      {{"--mode", "mts", "--drums", "3"},
       "wirrow-scales: retune: 2 notes retuned, 0 dropped (keys that play nothing)\n"},
      {{"--mode", "mts", "--drums", "17"},
       "wirrow-scales: --drums: a channel 1 to 16 or none, not 17 (see --help)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {tool,         "retune", in.string(), "-o",
                                     out.string(), "--scl",  werck3};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(argv.back());
    const tools_test::Run r = run(argv);
    EXPECT_EQ(r.err, c.err);
    // The expected status is taken from the expected message: a text pointing to --help is a usage
    // error with status 2, and the other cases succeed even when they print a note.
    EXPECT_EQ(r.status, c.err.find("see --help") == std::string::npos ? 0 : 2);
  }
}

// The MTS options and forms from the command line.
TEST(ScalesExport, MtsFormsAndTheirOptions) {
  const fs::path dump = scratch("dump.syx");
  const tools_test::Run r = run({tool, "export", "mts", "--scl", werck3, "--device", "3",
                                 "--program", "9", "--name", "My tuning", "-o", dump.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  mts_test::Dump d;
  ASSERT_TRUE(mts_test::decode(slurp(dump), d));
  EXPECT_EQ(d.device, 3);
  EXPECT_EQ(d.program, 9);
  // The name field of a dump is 16 characters, so the 9 of "My tuning" are followed by 7 spaces.
  EXPECT_EQ(d.name, "My tuning       ");

  const tools_test::Run notes = run({tool, "export", "mts-notes", "--bank", "2", "--program", "5"});
  ASSERT_EQ(notes.status, 0);
  // The explicit length 9 is needed because the text ends in a zero byte, which would otherwise
  // end the string. After the header come bank 2, program 5, the count 40 hex (64 changes) and the
  // first key, 0.
  EXPECT_EQ(notes.out.substr(0, 9), std::string("\xF0\x7F\x7F\x08\x07\x02\x05\x40\x00", 9));
  // The 128 keys are split over two messages of 64. Each has 8 bytes up to the count, 4 bytes per
  // change (the key and 3 for its pitch) and the closing F7: 8 + 256 + 1 = 265, so 530 in all.
  EXPECT_EQ(notes.out.size(), 2u * (8 + 4 * 64 + 1));

  // In the expected bytes 03 7F 7F is the channel mask, 2 + 7 + 7 bits for all 16 channels. The
  // first offset follows it; 40 hex means no change, so 4C is 12 cents up.
  const tools_test::Run octave = run({tool, "export", "mts-octave", "--scl", werck3});
  ASSERT_EQ(octave.status, 0);
  // C of Werckmeister III with A at 440 Hz: 11.73 cents sharp, 1 byte 40+12.
  EXPECT_EQ(octave.out.substr(0, 9), std::string("\xF0\x7F\x7F\x08\x08\x03\x7F\x7F\x4C", 9));

  const tools_test::Run mid = run({tool, "export", "mid", "--as", "bulk", "--scl", werck3});
  ASSERT_EQ(mid.status, 0);
  const std::optional<midi::Song> song = midi::parse(mid.out);
  ASSERT_TRUE(song);
  // The sum is 6 bytes up to the program number, 16 for the name, 128 * 3 = 384 for the keys, then
  // the checksum and F7: 6 + 16 + 384 + 2 = 408.
  EXPECT_EQ(song->tracks[0][1].bytes.size(), 408u); // F0 and the dump after it

  // Without -o the export goes to standard output, so the empty output checked for each case shows
  // that nothing was written before the refusal. In the first case the map's warning still comes
  // ahead of the error, and the two are compared as one text.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refused[] = {
      {{"export", "mts-octave", "--scl", werck3, "--kbm",
        (test_data / "readers" / "a442.kbm").string()},
       1,
       (test_data / "readers" / "a442.kbm").string() +
           ":17: warning: 7 mapping entries for a map size of 12: keys 7 to 11 of each "
           "repetition are unmapped\n"
           "wirrow-scales: mts-octave: key 0 plays nothing: only a tuning in which every key plays "
           "and repeats every 12 keys at the octave can be written\n"},
      {{"export", "mts", "--bank", "1"}, 2, "wirrow-scales: --bank: only for mts-notes and mid\n"},
      {{"export", "mts", "--as", "bulk"}, 2, "wirrow-scales: --as: only for mid\n"},
      {{"export", "mid", "--as", "bulk", "--bank", "1"},
       1,
       "wirrow-scales: mid: a bulk dump has no bank: give the bank with the single-note "
       "changes\n"},
      {{"export", "mts", "--program", "128"},
       2,
       "wirrow-scales: --program: Value 128 not in range 0 to 127 (see --help)\n"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const tools_test::Run bad = run(argv);
    EXPECT_EQ(bad.status, c.status) << c.args[1];
    EXPECT_EQ(bad.err, c.err);
    EXPECT_EQ(bad.out, "");
  }
}

// The GEN51 statement in Csound: table(key) and cpstuni(key) give what
// notehz~ plays within 0.001 cent. Skipped when Csound is not installed
// (it is large, and ./build.sh does not install it).
TEST(ScalesExport, Gen51TableInCsound) {
  // `command -v` is built into the shell and is not a program of its own, so it has to be run
  // through sh.
  if (run({"/bin/sh", "-c", "command -v csound"}).status != 0)
    GTEST_SKIP() << "Csound is not installed";
  // The second tuning also sets its own reference, key 60 at 261.5 Hz, so the table is checked
  // with the reference options given as well as without them.
  for (const std::vector<std::string>& tuning :
       {std::vector<std::string>{"--scl", werck3},
        std::vector<std::string>{"--scl", (test_data / "readers" / "partch_43.scl").string(),
                                 "--ref", "60", "--base", "261.5"}}) {
    std::vector<std::string> argv = {tool, "export", "gen51"};
    argv.insert(argv.end(), tuning.begin(), tuning.end());
    const tools_test::Run score = run(argv);
    ASSERT_EQ(score.status, 0) << score.err;
    const fs::path csd = scratch("gen51.csd");
    // The exported statement goes into the score ahead of the i line, so the table exists when the
    // instrument starts. The loop runs once at the start of the note and prints both lookups for
    // keys 0 to 127; %.17g keeps enough digits to restore each double exactly.
    std::ofstream(csd) << "<CsoundSynthesizer>\n<CsOptions>\n-n -d -m0 -+msg_color=0\n"
                          "</CsOptions>\n<CsInstruments>\nsr = 44100\nksmps = 32\nnchnls = 1\n"
                          "instr 1\n  ik = 0\nloop:\n  ihz table ik, 1\n  icps cpstuni ik, 2\n"
                          "  printf_i \"key %d %.17g %.17g\\n\", 1, ik, ihz, icps\n"
                          "  ik += 1\n  if ik < 128 igoto loop\nendin\n</CsInstruments>\n"
                          "<CsScore>\n"
                       << score.out << "i 1 0 0.01\ne\n</CsScore>\n</CsoundSynthesizer>\n";
    const tools_test::Run r = run({"csound", csd.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> hz = tools_test::csv_hz(tool, tuning);
    int seen = 0;
    // Both streams are searched, so it does not matter which one Csound prints to, and the lines
    // without "key " are passed over.
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("key ");
      if (at == std::string::npos)
        continue;
      std::istringstream words(line.substr(at + 4));
      int key = -1;
      double table = 0, cps = 0;
      words >> key >> table >> cps;
      // These two checks must stop the test, not just record a failure, because `key` comes from
      // parsed text and is used as an index into `hz` below.
      ASSERT_GE(key, 0);
      ASSERT_LT(key, 128);
      ++seen;
      const double want = hz[static_cast<std::size_t>(key)];
      // 1200 * log2 of a ratio is the interval in cents; at 440 Hz the limit of 0.001 cent is
      // about 0.00025 Hz.
      EXPECT_LE(std::fabs(1200 * std::log2(table / want)), 0.001) << "key " << key;
      EXPECT_LE(std::fabs(1200 * std::log2(cps / want)), 0.001) << "key " << key;
    }
    // Without this count, output with no key lines would pass, as the comparisons above run only
    // for the lines found.
    EXPECT_EQ(seen, 128);
  }
}
