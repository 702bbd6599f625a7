// Retuned MIDI files played by a real synthesizer: FluidSynth renders a
// short melody untuned, retuned with MTS and retuned with pitch bend,
// headless, and each note's pitch in the retuned renders is measured
// against the same note of the untuned one (which cancels the sound
// font's own sample tuning). Skipped when FluidSynth or a General MIDI
// sound font is not installed (./build.sh installs both).
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "support/midi.h"
#include "support/pitch.h"

namespace fs = std::filesystem;
namespace midi = test_support::midi;
using tools_test::run;
using tools_test::slurp;

namespace {

const std::string tool = WIRROW_SCALES;
const fs::path test_data = WIRROW_TEST_DATA;

// The smaller font first: it is the one ./build.sh installs.
std::string sound_font() {
  for (const char* f :
       {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"})
    if (fs::exists(f))
      return f;
  return {};
}

bool have_fluidsynth() {
  return run({"/bin/sh", "-c", "command -v fluidsynth"}).status == 0;
}

std::vector<float> render(const fs::path& mid, const fs::path& wav, const std::string& font) {
  const tools_test::Run r = run({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r",
                                 "44100", "-F", wav.string(), font, mid.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (f == nullptr)
    return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  // The left channel.
  std::vector<float> left(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < left.size(); ++i)
    left[i] = frames[i * static_cast<std::size_t>(info.channels)];
  EXPECT_EQ(info.samplerate, 44100);
  return left;
}

// Each note of the melody in a render: where it starts, and the partial
// that sounds the strongest there.
struct Stretch {
  std::span<const float> samples;
  double peak = 0;
};

Stretch note_in(const std::vector<float>& wave, std::size_t i) {
  const double rate = 44100;
  // The melody's notes start half a second apart, the first at 0.25 s;
  // the stretch measured leaves the attack and the release out.
  const std::size_t start =
      static_cast<std::size_t>((0.25 + 0.5 * static_cast<double>(i) + 0.08) * rate);
  const std::size_t length = static_cast<std::size_t>(0.3 * rate);
  if (start + length > wave.size())
    return {};
  Stretch s{std::span<const float>(wave.data() + start, length), 0};
  s.peak = test_support::strongest_peak(s.samples, rate, 60.0, 4000.0);
  return s;
}

// The same file with every pitch bend at the centre: the keys it plays, in
// equal temperament, on the same channels and so the same sounds.
std::string unbent(const std::string& file) {
  std::optional<midi::Song> song = midi::parse(file);
  EXPECT_TRUE(song);
  if (!song)
    return {};
  for (auto& track : song->tracks)
    for (midi::Event& e : track)
      if (e.is_channel() && e.type() == 0xE0) {
        e.bytes[1] = 0x00;
        e.bytes[2] = 0x40;
      }
  return midi::write(*song);
}

} // namespace

// mts: against the untuned melody (the same keys). bend: against the same
// file with its bends at the centre (the same keys, which in 31 equal steps
// are not the melody's). Each note within 1.5 cents of notehz~'s frequency.
TEST(Render, FluidSynthPlaysBothRetunedFilesWithinACentAndAHalf) {
  const std::string font = sound_font();
  if (!have_fluidsynth() || font.empty())
    GTEST_SKIP() << "FluidSynth or a General MIDI sound font is not installed";
  const fs::path folder = tools_test::fresh_folder("render");
  fs::create_directories(folder);
  const fs::path melody = test_data / "midi" / "melody.mid";
  const std::vector<float> plain = render(melody, folder / "plain.wav", font);
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  const fs::path edo31 = folder / "31.scl";
  ASSERT_EQ(run({tool, "edo", "31", "-o", edo31.string()}).status, 0);
  const std::vector<std::string> tunings[] = {
      {"--scl", (test_data / "readers" / "werck3.scl").string()},
      {"--scl", (test_data / "readers" / "meanquar.scl").string()},
      {"--scl", edo31.string()},
  };
  for (const std::vector<std::string>& tuning : tunings) {
    const std::vector<double> hz = tools_test::csv_hz(tool, tuning);
    ASSERT_EQ(hz.size(), 128u);
    for (const char* mode : {"mts", "bend"}) {
      SCOPED_TRACE(tuning[1] + " " + mode);
      const fs::path retuned = folder / (std::string(mode) + ".mid");
      std::vector<std::string> argv = {tool,     "retune", melody.string(), "-o", retuned.string(),
                                       "--mode", mode};
      argv.insert(argv.end(), tuning.begin(), tuning.end());
      const tools_test::Run r = run(argv);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string file = slurp(retuned);
      const std::vector<float> tuned = render(retuned, folder / "tuned.wav", font);
      std::vector<float> reference = plain;
      const std::optional<midi::Song> song = midi::parse(file);
      ASSERT_TRUE(song);
      const midi::Played played = midi::play(*song);
      ASSERT_EQ(played.notes.size(), 8u);
      if (std::string(mode) == "bend") {
        const fs::path flat = folder / "unbent.mid";
        std::ofstream(flat, std::ios::binary) << unbent(file);
        reference = render(flat, folder / "unbent.wav", font);
      }
      for (std::size_t i = 0; i < 8; ++i) {
        const Stretch a = note_in(reference, i);
        const Stretch b = note_in(tuned, i);
        ASSERT_GT(a.peak, 0) << "note " << i << " is silent";
        // The key the reference plays, in equal temperament.
        const int key = played.notes[i].key;
        const double wanted = hz[static_cast<std::size_t>(keys[i])] / midi::hz_of(key);
        // The same partial, moved by the tuning: looked for within 60
        // cents of where it should be.
        const double near = a.peak * wanted;
        const double found = test_support::strongest_peak(
            b.samples, 44100, near * std::exp2(-60.0 / 1200), near * std::exp2(60.0 / 1200));
        const double error = 1200.0 * std::log2(found / a.peak / wanted);
        EXPECT_LE(std::fabs(error), 1.5) << "key " << keys[i] << ": " << error << " cents off";
        RecordProperty(fs::path(tuning[1]).stem().string() + "_" + mode + "_" +
                           std::to_string(keys[i]),
                       std::to_string(error));
      }
    }
  }
  fs::remove_all(folder);
}

namespace {

// A General MIDI song of the melody's keys on channel 1 with drums on
// channel 10 (a bass drum with each note, a snare between), after a GM
// System On, which makes FluidSynth forget its tunings.
std::string gm_song() {
  midi::Song song;
  song.format = 0;
  song.division = 480;
  std::vector<midi::Event>& t = song.tracks.emplace_back();
  t.push_back({0, 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});
  t.push_back({0, 0, {0xC0, 19}}); // an organ, as the melody's: a steady pitch to measure
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  std::vector<midi::Event> notes;
  for (std::uint64_t i = 0; i < 8; ++i) {
    const std::uint64_t at = 240 + 480 * i;
    const unsigned char key = static_cast<unsigned char>(keys[i]);
    notes.push_back({at, 0, {0x90, key, 100}});
    notes.push_back({at + 420, 0, {0x80, key, 0}});
    notes.push_back({at, 0, {0x99, 36, 110}});
    notes.push_back({at + 120, 0, {0x89, 36, 0}});
    notes.push_back({at + 240, 0, {0x99, 38, 100}});
    notes.push_back({at + 360, 0, {0x89, 38, 0}});
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const midi::Event& a, const midi::Event& b) { return a.tick < b.tick; });
  t.insert(t.end(), notes.begin(), notes.end());
  t.push_back({240 + 480 * 8 + 480, 0, {0xFF, 0x01, 'e', 'n', 'd'}});
  return midi::write(song);
}

// The file with only channel 10's messages (`drums`) or only the others,
// every other event kept.
std::string part(const std::string& file, bool drums) {
  std::optional<midi::Song> song = midi::parse(file);
  EXPECT_TRUE(song);
  if (!song)
    return {};
  for (auto& track : song->tracks)
    std::erase_if(
        track, [&](const midi::Event& e) { return e.is_channel() && (e.channel() == 9) != drums; });
  return midi::write(*song);
}

} // namespace

// A General MIDI song retuned with the default settings, in each mode: its
// drums render exactly as the untuned song's, and each melody note sounds
// within 1.5 cents of notehz~'s frequency (the tuning sent after the GM
// System On, which FluidSynth would otherwise reset it with).
TEST(Render, FluidSynthPlaysAGeneralMidiSongsDrumsUntunedAndItsMelodyInTune) {
  const std::string font = sound_font();
  if (!have_fluidsynth() || font.empty())
    GTEST_SKIP() << "FluidSynth or a General MIDI sound font is not installed";
  const fs::path folder = tools_test::fresh_folder("render_gm");
  fs::create_directories(folder);
  const fs::path song = folder / "song.mid";
  std::ofstream(song, std::ios::binary) << gm_song();
  const auto render_part = [&](const std::string& file, bool drums, const std::string& name) {
    const fs::path p = folder / (name + ".mid");
    std::ofstream(p, std::ios::binary) << part(file, drums);
    return render(p, folder / (name + ".wav"), font);
  };
  const std::vector<float> plain_drums = render_part(slurp(song), true, "plain-drums");
  const std::vector<float> plain_melody = render_part(slurp(song), false, "plain-melody");
  ASSERT_GT(plain_drums.size(), 44100u * 4);
  const fs::path edo31 = folder / "31.scl";
  ASSERT_EQ(run({tool, "edo", "31", "-o", edo31.string()}).status, 0);
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  const std::vector<std::string> tunings[] = {
      {"--scl", (test_data / "readers" / "werck3.scl").string()},
      {"--scl", edo31.string()},
  };
  for (const std::vector<std::string>& tuning : tunings) {
    const std::vector<double> hz = tools_test::csv_hz(tool, tuning);
    ASSERT_EQ(hz.size(), 128u);
    for (const char* mode : {"mts", "bend"}) {
      SCOPED_TRACE(tuning[1] + " " + mode);
      const fs::path retuned = folder / (std::string(mode) + ".mid");
      std::vector<std::string> argv = {tool,     "retune", song.string(), "-o", retuned.string(),
                                       "--mode", mode};
      argv.insert(argv.end(), tuning.begin(), tuning.end());
      const tools_test::Run r = run(argv);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(", 0 dropped"), std::string::npos) << r.err;
      const std::string file = slurp(retuned);
      EXPECT_TRUE(render_part(file, true, "drums") == plain_drums)
          << "the drums do not render as the untuned song's";
      const std::vector<float> tuned = render_part(file, false, "melody");
      std::vector<float> reference = plain_melody;
      const std::optional<midi::Song> parsed = midi::parse(part(file, false));
      ASSERT_TRUE(parsed);
      const midi::Played played = midi::play(*parsed);
      ASSERT_EQ(played.notes.size(), 8u);
      if (std::string(mode) == "bend")
        reference = render_part(unbent(file), false, "unbent");
      for (std::size_t i = 0; i < 8; ++i) {
        const Stretch a = note_in(reference, i);
        const Stretch b = note_in(tuned, i);
        ASSERT_GT(a.peak, 0) << "note " << i << " is silent";
        const int key = played.notes[i].key;
        const double wanted = hz[static_cast<std::size_t>(keys[i])] / midi::hz_of(key);
        const double near = a.peak * wanted;
        const double found = test_support::strongest_peak(
            b.samples, 44100, near * std::exp2(-60.0 / 1200), near * std::exp2(60.0 / 1200));
        const double error = 1200.0 * std::log2(found / a.peak / wanted);
        EXPECT_LE(std::fabs(error), 1.5) << "key " << keys[i] << ": " << error << " cents off";
      }
    }
  }
  fs::remove_all(folder);
}
