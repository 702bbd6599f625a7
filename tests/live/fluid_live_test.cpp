// wirrow-live between a player and FluidSynth, all on one JACK server of
// the test's own: each note FluidSynth sounds is within 1.5 cents of the
// frequency wirrow's tuning gives its key, in both modes. Each key is
// played first on a kept channel (passed untuned: FluidSynth's own equal
// temperament) and then retuned, and the ratio of the two measured pitches
// is compared with the tuning's ratio, so that the sound font's own tuning
// of its samples cancels out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include <scala/tuningfiles.h>

#include "jack_session.h"
#include "scales.h"
#include "support/pitch.h"
#include "tuned.h"

namespace fs = std::filesystem;
using namespace wirrow;
using live_test::Timed;

namespace {

// Converts seconds to frames for the schedule, the recording and the pitch search alike. The
// recorder and the schedule count JACK frames, so the server has to run at this rate, or the
// measured stretches would miss their notes.
constexpr double rate = 48000;

// Returns the first of two usual install paths that exists, or nullptr. The test must check for
// nullptr before it puts the result in FluidSynth's argument list.
const char* font() {
  for (const char* f :
       {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"})
    if (fs::exists(f))
      return f;
  return nullptr;
}

bool have_fluidsynth() {
  return live_test::run("sh", {"-c", "command -v fluidsynth"}).status == 0;
}

// Records one audio port from an absolute frame on, into a buffer made
// before it starts.
class AudioRecorder {
public:
  // The buffer gets its full size here, zero-filled, so the process callback never allocates.
  // JackNoStartServer makes opening fail when no server is running; ok_ then stays false, and
  // port() must not be called.
  AudioRecorder(const std::string& name, std::size_t frames) : samples_(frames, 0.0f) {
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr)
      return;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Registered before jack_activate, because JACK does not accept a new process callback on an
    // active client. It is given this object's address, so the recorder must not move while the
    // client is open.
    jack_set_process_callback(client_, cycle, this);
    ok_ = port_ != nullptr && jack_activate(client_) == 0;
  }
  // Closing the client ends the callbacks before samples_ is destroyed.
  ~AudioRecorder() {
    if (client_ != nullptr)
      jack_client_close(client_);
  }
  bool ok() const { return ok_; }
  std::string port() const { return jack_port_name(port_); }
  void start_at(std::int64_t frame) { origin_.store(frame, std::memory_order_release); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  // The samples from `from` seconds after the origin, `length` seconds.
  std::span<const float> stretch(double from, double length) const {
    // Seconds become frames by truncation: from 0.08 for 0.3 s gives 14400 samples starting at
    // 3840. The range must lie inside the buffer, and done() must have returned true first, since
    // the callback writes these floats without a lock.
    const auto a = static_cast<std::size_t>(from * rate);
    return std::span<const float>(samples_).subspan(a, static_cast<std::size_t>(length * rate));
  }

private:
  static int cycle(jack_nframes_t frames, void* arg) {
    auto& r = *static_cast<AudioRecorder*>(arg);
    const std::int64_t origin = r.origin_.load(std::memory_order_acquire);
    // A negative origin means start_at() has not been called yet. Once done_ is set the samples
    // are no longer written, so the test can read them.
    if (origin < 0 || r.done_.load(std::memory_order_relaxed))
      return 0;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r.port_, frames));
    const std::int64_t start = jack_last_frame_time(r.client_);
    for (jack_nframes_t i = 0; i < frames; ++i) {
      // Position in the recording, whatever the cycle boundaries. With origin 1000 and a 256-frame
      // cycle starting at 900, the first 100 samples give a negative k and are dropped, and i =
      // 100 lands at index 0.
      const std::int64_t k = start + i - origin;
      if (k >= 0 && k < static_cast<std::int64_t>(r.samples_.size()))
        r.samples_[static_cast<std::size_t>(k)] = in[i];
    }
    // True in the cycle that reaches the end of the buffer. The release store pairs with the
    // acquire in done(), so a thread that sees true also sees the samples written before it.
    if (start + frames - origin >= static_cast<std::int64_t>(r.samples_.size()))
      r.done_.store(true, std::memory_order_release);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  bool ok_ = false;
  std::vector<float> samples_;
  std::atomic<std::int64_t> origin_{-1};
  std::atomic<bool> done_{false};
};

fs::path edo19() {
  return live_test::scale_folder("fluid-test") / "edo19.scl";
}

// One run of the test: the name goes into the server, client and test names, the options onto the
// end of the wirrow-live command line.
struct Mode {
  const char* name;
  std::vector<std::string> options;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Mode& m, std::ostream* os) {
  *os << m.name;
}

class LiveFluid : public ::testing::TestWithParam<Mode> {};

TEST_P(LiveFluid, EachNoteSoundsWithinCentsOfTheTuning) {
  if (!have_fluidsynth() || font() == nullptr)
    GTEST_SKIP() << "fluidsynth or a General MIDI sound font is missing";
  const Mode& m = GetParam();
  live_test::Server server(std::string("fluid-") + m.name);
  ASSERT_TRUE(server.ok());
  live_test::Session session(std::string("f") + m.name);
  ASSERT_TRUE(session.ok());
  const std::vector<int> keys = {60, 63, 66, 68, 71};
  const double note = 1.0; // an untuned and a tuned note each second
  // Five keys at one second each plus half a second: 5.5 s, or 264000 frames. The last note-off is
  // at 4.95 s.
  AudioRecorder audio(
      std::string("audio-") + m.name,
      static_cast<std::size_t>((note * static_cast<double>(keys.size()) + 0.5) * rate));
  ASSERT_TRUE(audio.ok());
  // Reverb (-R) and chorus (-C) are off so that no tail or modulation blurs the pitch of the next
  // note. Automatic connections are off so that MIDI reaches the synth only by way of wirrow-live.
  live_test::Child synth("fluidsynth",
                         {"-a", "jack", "-m", "jack", "-o", "audio.jack.autoconnect=0", "-o",
                          "midi.autoconnect=0", "-g", "0.5", "-R", "0", "-C", "0", font()},
                         {}, true);
  ASSERT_TRUE(session.wait_for_port("fluidsynth-midi:midi_00", 20)) << synth.error_text();
  // The audio ports may come a moment after the MIDI port.
  ASSERT_TRUE(session.wait_for_port("fluidsynth-midi:left", 20)) << synth.error_text();
  ASSERT_TRUE(session.connect("fluidsynth-midi:left", audio.port()));

  const fs::path scl = edo19();
  std::vector<std::string> args = {"--name",         std::string("live-") + m.name,
                                   "--scl",          scl.string(),
                                   "--keep-channel", "16",
                                   "--connect-in",   session.player_port(),
                                   "--connect-out",  "fluidsynth-midi:midi_00",
                                   "--connect-out",  session.recorder_port()};
  args.insert(args.end(), m.options.begin(), m.options.end());
  live_test::Child live(WIRROW_LIVE, args);
  ASSERT_TRUE(session.wait_for(1, 10)) << live.error_text();

  std::vector<Timed> schedule;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto k = static_cast<unsigned char>(keys[i]);
    // Key 1, for example: untuned on at frame 48000 and off at 69600, tuned on at 72000 and off at
    // 93600. The 0.05 s gaps keep the two notes from overlapping.
    const auto at = static_cast<std::int64_t>(static_cast<double>(i) * note * rate);
    const auto half = static_cast<std::int64_t>(0.5 * rate);
    const auto held = static_cast<std::int64_t>(0.45 * rate);
    // The low four bits F are channel 16, the one given to --keep-channel; the 0x90 note below
    // goes out on channel 1 and is retuned.
    schedule.push_back({at, {0x9F, k, 100}});
    schedule.push_back({at + held, {0x8F, k, 0}});
    schedule.push_back({at + half, {0x90, k, 100}});
    schedule.push_back({at + half + held, {0x80, k, 0}});
  }
  const std::int64_t origin = session.play(schedule, static_cast<std::int64_t>(0.2 * rate));
  // The schedule's frame zero becomes the recording's, so a time in stretch() is the same time in
  // the schedule.
  audio.start_at(origin);
  // Waits at least 10 s in all for a 5.5 s recording, so a stalled server fails the assertion
  // below instead of hanging the test.
  for (int i = 0; i < 1000 && !audio.done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(audio.done());

  // Loads the same scale file in this process, so the expected frequencies come from the library
  // and not from what the relay sent.
  scales::TuningChoice choice;
  choice.scl_file = scl.string();
  scales::Tuned tuned;
  int status = 0;
  ASSERT_TRUE(tuned.load(choice, status, "test"));
  const tuningfiles::KeyTable table = tuningfiles::key_table(tuned.x());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + std::to_string(keys[i]));
    const double et = 440.0 * std::exp2((keys[i] - 69) / 12.0);
    // Measures from 0.08 s to 0.38 s into the note, after the attack and before the note-off at
    // 0.45 s. The search spans half a semitone either side of equal temperament, which leaves room
    // for the font's own offset.
    const double plain =
        test_support::strongest_peak(audio.stretch(static_cast<double>(i) * note + 0.08, 0.3), rate,
                                     et * std::exp2(-0.5 / 12), et * std::exp2(0.5 / 12));
    ASSERT_GT(plain, 0) << "silence";
    const double wanted = table.hz[static_cast<std::size_t>(keys[i])] / et;
    // The font's offset is carried over: if the plain note sounds 3 cents sharp, the tuned one is
    // expected 3 cents sharp of the table too. The search below covers 60 cents around that, at
    // the same point within the note.
    const double near = plain * wanted;
    const double found =
        test_support::strongest_peak(audio.stretch(static_cast<double>(i) * note + 0.58, 0.3), rate,
                                     near * std::exp2(-60.0 / 1200), near * std::exp2(60.0 / 1200));
    // Dividing by plain cancels the font's offset, leaving only the relay's error in cents. If no
    // peak were found and found were 0, the logarithm would be minus infinity and the check would
    // still fail.
    const double error = 1200.0 * std::log2(found / plain / wanted);
    std::printf("%s key %d: %+.3f cents\n", m.name, keys[i], error);
    EXPECT_LE(std::fabs(error), 1.5) << error << " cents off";
    // The tuning moves these keys audibly: the test would see a relay
    // that passed them untuned.
    EXPECT_GT(std::fabs(1200.0 * std::log2(wanted)), 5.0);
  }
  live.signal(SIGINT);
  EXPECT_EQ(live.wait(10), 0) << live.error_text();
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveFluid,
                         ::testing::Values(Mode{"bend", {"--mode", "bend", "--members", "8"}},
                                           Mode{"mts", {"--mode", "mts"}}),
                         [](const ::testing::TestParamInfo<Mode>& p) {
                           // Becomes part of the test's name, so a mode's name may hold only
                           // letters, digits and underscores.
                           return std::string(p.param.name);
                         });

} // namespace
