// notehz~ inside Pure Data, run headless as a user runs it: patches that
// record what the object plays and answers, compared with what the
// command-line host gives for the same tunings and messages.
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/kbm_cases.h"

namespace fs = std::filesystem;

namespace {

using test_support::slurp;

const fs::path pd_program = WIRROW_PD_PROGRAM;
const fs::path pd_extra = WIRROW_PD_EXTRA; // holds notehz~/
const fs::path wirrow_program = WIRROW_PROGRAM;
const fs::path test_data = WIRROW_PD_TEST_DATA;
const fs::path project_data = WIRROW_TEST_DATA; // the readers' good and broken files
const fs::path scales_program = WIRROW_SCALES_PROGRAM;
constexpr int kRate = 44100;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a command line in `folder` with standard input from `input` (or
// nothing).
Outcome run(const std::vector<std::string>& argv, const fs::path& folder,
            const fs::path& input = {}) {
  std::string command = "cd " + quote(folder.string()) + " && ";
  // Pd is not built with the sanitizers a sanitized external needs: their
  // runtimes come first, and Pd's own leaks at exit are not ours.
  if (!argv.empty() && argv[0] == pd_program.string() && std::string(WIRROW_PD_PRELOAD) != "")
    command += "LD_PRELOAD=" + quote(WIRROW_PD_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0 ";
  command += "timeout 120";
  for (const std::string& a : argv)
    command += " " + quote(a);
  command += " <" + (input.empty() ? std::string("/dev/null") : quote(input.string()));
  command +=
      " >" + quote((folder / "run.out").string()) + " 2>" + quote((folder / "run.err").string());
  const int raw = std::system(command.c_str());
  Outcome r;
  r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(folder / "run.out");
  r.err = slurp(folder / "run.err");
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string w; in >> w;)
    result.push_back(w);
  return result;
}

std::string join(const std::vector<std::string>& parts, const std::string& between = " ") {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i)
    s += (i > 0 ? between : "") + parts[i];
  return s;
}

// A patch written object by object; add() gives the object's index.
class Patch {
public:
  int add(const std::string& line) {
    lines_.push_back("#X " + line + ";");
    return objects_++;
  }
  int obj(const std::string& text) { return add("obj 10 " + y() + " " + text); }
  int msg(const std::string& text) { return add("msg 10 " + y() + " " + text); }
  void connect(int from, int outlet, int to, int inlet) {
    connections_.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) +
                           " " + std::to_string(to) + " " + std::to_string(inlet) + ";");
  }
  void write(const fs::path& file) const {
    std::ofstream out(file);
    out << "#N canvas 0 0 600 600 12;\n";
    for (const std::string& l : lines_)
      out << l << "\n";
    for (const std::string& l : connections_)
      out << l << "\n";
  }

private:
  std::string y() const { return std::to_string(10 + 30 * objects_); }
  std::vector<std::string> lines_;
  std::vector<std::string> connections_;
  int objects_ = 0;
};

// Signals recorded into tables by [tabwrite~], all started by one bang
// into `start`, and written as one float WAV file (channel k from
// inputs[k]) by a bang into `finish`, which then quits Pd. Why not
// [writesf~]: it writes from a thread of its own, which Pd's quit does not
// wait for; [soundfiler] writes before the next message.
struct Recorder {
  int start = 0;
  std::vector<int> inputs;
  int finish = 0;
};

Recorder add_recorder(Patch& p, int channels, size_t frames, const std::string& file) {
  Recorder r;
  r.start = p.obj("t b");
  std::string arrays;
  for (int c = 0; c < channels; ++c) {
    const std::string name = "rec" + std::to_string(c);
    p.obj("table " + name + " " + std::to_string(frames));
    const int writer = p.obj("tabwrite~ " + name);
    p.connect(r.start, 0, writer, 0);
    r.inputs.push_back(writer);
    arrays += " " + name;
  }
  r.finish = p.obj("t b b");
  const int write = p.msg("write -bytes 4 " + file + arrays);
  const int filer = p.obj("soundfiler");
  const int quit = p.msg("\\; pd quit");
  p.connect(r.finish, 1, write, 0);
  p.connect(write, 0, filer, 0);
  p.connect(r.finish, 0, quit, 0);
  return r;
}

// Pd's text of a float atom, as [print] shows it.
std::string pd_float(float f) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
  return text;
}

// A word of the command-line host's output as Pd prints the same atom: a
// number becomes Pd's float, a word stays.
std::string as_pd_atom(const std::string& word) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size())
    return word;
  return pd_float(static_cast<float>(value));
}

std::string as_pd_message(const std::string& selector, const std::vector<std::string>& atoms) {
  std::vector<std::string> parts{selector};
  for (const std::string& a : atoms)
    parts.push_back(as_pd_atom(a));
  return join(parts);
}

void write_wav(const fs::path& file, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// The channels of a float WAV file, each as it was written.
std::vector<std::vector<float>> read_wav(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    ADD_FAILURE() << "can't read " << file << ": " << sf_strerror(nullptr);
    return {};
  }
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<std::vector<float>> channels(static_cast<size_t>(info.channels));
  for (sf_count_t k = 0; k < info.frames; ++k)
    for (int c = 0; c < info.channels; ++c)
      channels[static_cast<size_t>(c)].push_back(
          frames[static_cast<size_t>(k * info.channels + c)]);
  return channels;
}

// Pd's console lines that are errors, without Pd's "error: ".
std::vector<std::string> pd_errors(const std::string& output) {
  std::vector<std::string> result;
  for (const std::string& line : lines(output))
    if (line.rfind("error: ", 0) == 0)
      result.push_back(line.substr(7));
  return result;
}

// The lines [print R] printed, without "R: ".
std::vector<std::string> printed(const std::string& output, const std::string& name = "R") {
  std::vector<std::string> result;
  const std::string prefix = name + ":";
  for (const std::string& line : lines(output))
    if (line.rfind(prefix, 0) == 0)
      result.push_back(line.size() > prefix.size() ? line.substr(prefix.size() + 1) : "");
  return result;
}

// Pd's command line for a headless run (no GUI, audio, MIDI or saved
// preferences), with `paths` on its search path, opening `file`, then
// `more`.
std::vector<std::string> pd_command(const std::vector<fs::path>& paths, const fs::path& file,
                                    const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv{pd_program.string(), "-nogui",  "-batch",
                                "-noaudio",          "-nomidi", "-noprefs"};
  for (const fs::path& path : paths)
    argv.insert(argv.end(), {"-path", path.string()});
  argv.insert(argv.end(), {"-open", file.string()});
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// A line of the command-line host's answers as Pd prints the same message
// on [print R]: without "notify", numbers as Pd's floats. Nothing when the
// line holds no message.
std::optional<std::string> as_pd_answer(const std::string& line) {
  std::vector<std::string> atoms = words(line);
  if (!atoms.empty() && atoms[0] == "notify")
    atoms.erase(atoms.begin());
  if (atoms.empty())
    return std::nullopt;
  const std::string selector = atoms[0];
  atoms.erase(atoms.begin());
  return as_pd_message(selector, atoms);
}

// Patch that sends messages on load into one notehz~ whose right outlet
// goes to [print R], then quits.
Patch message_patch(const std::string& messages, const std::string& object = "notehz~") {
  Patch p;
  const int load = p.obj("loadbang");
  const int order = p.obj("t b b");
  const int all = p.msg(messages);
  const int notehz = p.obj(object);
  const int print = p.obj("print R");
  const int quit = p.msg("\\; pd quit");
  p.connect(load, 0, order, 0);
  p.connect(order, 1, all, 0);
  p.connect(order, 0, quit, 0);
  p.connect(all, 0, notehz, 0);
  p.connect(notehz, 1, print, 0);
  return p;
}

// A patch that plays a table of notes and records what it gives: on load
// the table `table` is read from `table`.wav and DSP is switched on; then
// a recorder of `channels` signals and `frames` frames starts, [tabplay~]
// plays the table and `then` (a [t b]) fires, all at the same logical
// time; 50 ms after the table's end the recorder writes `file` and quits
// Pd.
struct Playback {
  int play = 0;
  int then = 0;
  Recorder rec;
};

Playback add_playback(Patch& p, const std::string& table, size_t frames, int channels,
                      const std::string& file) {
  Playback pb;
  const int load = p.obj("loadbang");
  const int order = p.obj("t b b b b b b");
  const int read = p.msg("read -resize " + table + ".wav " + table);
  const int filer = p.obj("soundfiler");
  p.obj("table " + table);
  const int dsp = p.msg("\\; pd dsp 1");
  pb.rec = add_recorder(p, channels, frames, file);
  pb.play = p.obj("tabplay~ " + table);
  pb.then = p.obj("t b");
  const double ms = 1000.0 * static_cast<double>(frames) / kRate;
  const int end_wait = p.obj("delay " + std::to_string(static_cast<int>(ms) + 50));
  p.connect(load, 0, order, 0);
  p.connect(order, 5, read, 0);
  p.connect(read, 0, filer, 0);
  p.connect(order, 4, dsp, 0);
  p.connect(order, 3, pb.rec.start, 0);
  p.connect(order, 2, pb.play, 0);
  p.connect(order, 1, pb.then, 0);
  p.connect(order, 0, end_wait, 0);
  p.connect(end_wait, 0, pb.rec.finish, 0);
  return pb;
}

class PdTest : public testing::Test {
protected:
  void SetUp() override {
    std::error_code ec;
    if (pd_program.empty() || !fs::exists(pd_program, ec))
      GTEST_SKIP() << "Pure Data (pd) is not installed";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(testing::TempDir()) /
           ("notehz_pd_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
    fs::copy_file(test_data / "xkeys.kbm", dir_ / "xkeys.kbm");
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure() && !dir_.empty())
      fs::remove_all(dir_, ec);
  }

  // Runs a patch headless until it quits itself; `folder` is the patch's
  // folder (dir_ when empty), `path` more folders for Pd's search path.
  Outcome pd(const Patch& patch, const fs::path& folder = {}, const fs::path& path = {}) {
    std::vector<fs::path> paths{pd_extra};
    if (!path.empty())
      paths.push_back(path);
    return pd_on_path(patch, paths, folder);
  }

  // The same with exactly `paths` on Pd's search path.
  Outcome pd_on_path(const Patch& patch, const std::vector<fs::path>& paths,
                     const fs::path& folder = {}) {
    const fs::path where = folder.empty() ? dir_ : folder;
    patch.write(where / "test.pd");
    // Pd starts in dir_ whatever the patch's folder: files are found from
    // the patch, not from Pd's working folder.
    Outcome r = run(pd_command(paths, where / "test.pd"), dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    // Pd writes its console to standard error.
    return r;
  }

  // wirrow's frequencies for note numbers, one per input; `options` go
  // before the class (--scl FILE, say).
  std::vector<double> wirrow_stream(const std::vector<std::string>& args,
                                    const std::vector<float>& notes,
                                    const std::vector<std::string>& options = {}) {
    std::string text;
    for (float f : notes) {
      char buffer[64];
      // Shortest text that reads back as the same double: the float exactly.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(f)).ptr;
      text.append(buffer, end);
      text += '\n';
    }
    std::ofstream(dir_ / "notes.txt") << text;
    std::vector<std::string> argv{wirrow_program.string(), "-p", dir_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("notehz~");
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r = run(argv, dir_, dir_ / "notes.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> result;
    for (const std::string& line : lines(r.out))
      result.push_back(std::strtod(line.c_str(), nullptr));
    EXPECT_EQ(result.size(), notes.size());
    return result;
  }

  Outcome wirrow_script(const std::vector<std::string>& script,
                        const std::vector<std::string>& options = {}) {
    std::ofstream(dir_ / "script.txt") << join(script, "\n") << "\n";
    std::vector<std::string> argv{wirrow_program.string(), "-p", dir_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--notify", "--script", "script.txt"});
    return run(argv, dir_);
  }

  fs::path dir_;
};

// Note numbers of every kind: held, gliding, random, fractional, negative,
// keys the map leaves unmapped, and notes far outside the keyboard.
std::vector<float> test_notes() {
  std::vector<float> notes;
  auto hold = [&](float note, int n) { notes.insert(notes.end(), static_cast<size_t>(n), note); };
  hold(60.0f, 6000); // a [line~] glide rides on this
  for (int k = 0; k < 4000; ++k)
    notes.push_back(48.0f + 36.0f * static_cast<float>(k) / 4000.0f);
  for (float f : {60.25f, 61.5f, 62.75f, 69.0f, 70.001f})
    hold(f, 300);
  for (float f : {-0.5f, -5.0f, -12.25f, -60.0f, -127.0f})
    hold(f, 200);
  for (float f : {61.0f, 63.0f, 66.0f, 68.0f, 70.0f, 20.0f, 109.0f, 127.0f, 128.5f})
    hold(f, 200);
  // Results beyond the double range: 0. (Finite results beyond 2^64 Hz
  // cannot be recorded: [tabwrite~] stores them as 0.)
  for (float f : {20000.0f, -20000.0f, 0.0f})
    hold(f, 100);
  std::mt19937 random(16);
  for (int k = 0; k < 6000; ++k) {
    const float r = static_cast<float>(random() % 1000000) / 1000000.0f;
    notes.push_back(k % 7 == 0 ? std::round(r * 100.0f) : -30.0f + 180.0f * r);
  }
  return notes;
}

struct Tuning {
  const char* what;
  std::vector<std::string> args;
};

const std::vector<Tuning> tunings{
    {"equal temperament", {}},
    {"equal temperament from 432 Hz", {"@base", "432"}},
    {"ratio scale",
     {"@scale", "5", "9", "8", "5", "4", "3", "2", "7", "4", "2", "1", "@mid", "62"}},
    {"named scale", {"werck3", "@base", "432"}},
    {"map file with x keys", {"@mapname", "xkeys.kbm"}},
};

// Every sample that several notehz~ objects in one patch play, among Pd's
// own objects, is the command-line host's double rounded to float, bit
// for bit. The notes and the results are recorded side by side, so each
// result is compared for the very note it came from.
TEST_F(PdTest, EverySampleIsThePlugInsValueRoundedToFloat) {
  const std::vector<float> notes = test_notes();
  write_wav(dir_ / "notes.wav", notes);
  const int n = static_cast<int>(tunings.size());
  Patch p;
  const Playback pb = add_playback(p, "notes", notes.size(), n + 1, "out.wav");
  const Recorder& rec = pb.rec;
  const int glide = p.msg("0 \\, 12 100");
  const int line = p.obj("line~");
  const int sum = p.obj("+~");
  const int back_wait = p.obj("delay 100");
  const int back = p.msg("0");
  p.connect(pb.then, 0, glide, 0);
  p.connect(glide, 0, line, 0);
  p.connect(pb.then, 0, back_wait, 0);
  p.connect(back_wait, 0, back, 0);
  p.connect(back, 0, line, 0);
  p.connect(pb.play, 0, sum, 0);
  p.connect(line, 0, sum, 1);
  p.connect(sum, 0, rec.inputs[0], 0);
  for (int t = 0; t < n; ++t) {
    const int object = p.obj(join({"notehz~", join(tunings[static_cast<size_t>(t)].args)}));
    p.connect(sum, 0, object, 0);
    p.connect(object, 0, rec.inputs[static_cast<size_t>(t + 1)], 0);
  }
  const Outcome r = pd(p);
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;

  const auto channels = read_wav(dir_ / "out.wav");
  ASSERT_EQ(channels.size(), static_cast<size_t>(n + 1));
  const std::vector<float>& played = channels[0];
  ASSERT_EQ(played.size(), notes.size());
  // The glide of [line~] is among them: a new note every sample of its
  // 100 ms ramp over the held 60.
  const std::set<float> ramp(played.begin() + 64, played.begin() + 4400);
  EXPECT_GT(ramp.size(), 4000u);
  for (int t = 0; t < n; ++t) {
    const Tuning& tuning = tunings[static_cast<size_t>(t)];
    SCOPED_TRACE(tuning.what);
    const std::vector<double> expected = wirrow_stream(tuning.args, played);
    ASSERT_EQ(expected.size(), played.size());
    const std::vector<float>& got = channels[static_cast<size_t>(t + 1)];
    long mismatches = 0;
    long zeros = 0;
    for (size_t k = 0; k < played.size(); ++k) {
      const auto want = static_cast<float>(expected[k]);
      // Within what a table holds as it is (see test_notes).
      ASSERT_TRUE(want == 0.0f || (std::fabs(want) > 0x1p-60f && std::fabs(want) < 0x1p60f))
          << want;
      zeros += got[k] == 0.0f;
      if (std::bit_cast<uint32_t>(got[k]) != std::bit_cast<uint32_t>(want) && mismatches++ < 5)
        ADD_FAILURE() << "note " << played[k] << " at sample " << k << ": got " << got[k]
                      << ", expected " << want;
    }
    EXPECT_EQ(mismatches, 0);
    // Far notes give 0 under every tuning; the map's x keys give more.
    EXPECT_GT(zeros, 0);
    EXPECT_LT(zeros, static_cast<long>(played.size() / 2));
  }
}

// Werckmeister III in cents from C, degree by degree up to the octave:
// the ratios 256/243, 32/27, 4/3, 1024/729, 128/81, 16/9 and the tempered
// fifths as the scale file gives them.
const double werckmeister3[13] = {0.0,
                                  1200.0 * std::log2(256.0 / 243.0),
                                  192.18,
                                  1200.0 * std::log2(32.0 / 27.0),
                                  390.225,
                                  1200.0 * std::log2(4.0 / 3.0),
                                  1200.0 * std::log2(1024.0 / 729.0),
                                  696.09,
                                  1200.0 * std::log2(128.0 / 81.0),
                                  888.26999,
                                  1200.0 * std::log2(16.0 / 9.0),
                                  1092.18,
                                  1200.0};

// The frequency an [osc~] sounded while `played` held `key` (for about
// `held` samples, checked), measured by counting rising zero crossings
// of `sound`; 0 (and a failure) when the key was not held that long.
double measured_hz(const std::vector<float>& played, const std::vector<float>& sound, float key,
                   int held) {
  // The samples of this key, less a margin at each end.
  size_t first = 0;
  while (first < played.size() && played[first] != key)
    ++first;
  size_t last = first;
  while (last < played.size() && played[last] == key)
    ++last;
  if (last - first <= static_cast<size_t>(held) * 9 / 10) {
    ADD_FAILURE() << "key " << key << " held for " << last - first << " samples";
    return 0.0;
  }
  first += 400;
  last -= 400;
  double first_crossing = -1.0;
  double last_crossing = -1.0;
  long crossings = 0;
  for (size_t k = first; k + 1 < last; ++k) {
    const double a = sound[k];
    const double b = sound[k + 1];
    if (a < 0.0 && b >= 0.0) {
      const double at = static_cast<double>(k) + a / (a - b);
      if (crossings++ == 0)
        first_crossing = at;
      last_crossing = at;
    }
  }
  if (crossings <= 50) {
    ADD_FAILURE() << "key " << key << ": " << crossings << " crossings";
    return 0.0;
  }
  return static_cast<double>(crossings - 1) * kRate / (last_crossing - first_crossing);
}

// Werckmeister III heard: each key for 0.25 s through notehz~ into [osc~],
// its frequency measured from the recording by counting rising zero
// crossings, within half a cent of the tuning's frequency.
TEST_F(PdTest, NamedScaleSoundsAtItsFrequencies) {
  std::vector<float> keys;
  const int per_key = kRate / 4;
  for (int key = 60; key <= 72; ++key)
    keys.insert(keys.end(), static_cast<size_t>(per_key), static_cast<float>(key));
  write_wav(dir_ / "keys.wav", keys);
  Patch p;
  const Playback pb = add_playback(p, "keys", keys.size(), 2, "sound.wav");
  const int object = p.obj("notehz~ werck3");
  const int osc = p.obj("osc~");
  p.connect(pb.play, 0, object, 0);
  p.connect(pb.play, 0, pb.rec.inputs[0], 0);
  p.connect(object, 0, osc, 0);
  p.connect(osc, 0, pb.rec.inputs[1], 0);
  const Outcome r = pd(p);
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
  const auto channels = read_wav(dir_ / "sound.wav");
  ASSERT_EQ(channels.size(), 2u);

  std::vector<std::string> script{"new notehz~ werck3", "notehz"};
  for (int key = 60; key <= 72; ++key)
    script[1] += " " + std::to_string(key);
  const Outcome w = wirrow_script(script);
  ASSERT_EQ(w.status, 0) << w.err;
  const std::vector<std::string> hz = words(lines(w.out).back());
  ASSERT_EQ(hz.size(), 13u);

  const std::vector<float>& played = channels[0];
  const std::vector<float>& sound = channels[1];
  for (int key = 60; key <= 72; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    const double measured = measured_hz(played, sound, static_cast<float>(key), per_key);
    ASSERT_GT(measured, 0.0);
    const double expected = std::strtod(hz[static_cast<size_t>(key - 60)].c_str(), nullptr);
    EXPECT_LT(std::fabs(1200.0 * std::log2(measured / expected)), 0.5)
        << "measured " << measured << " Hz, expected " << expected << " Hz";
    // And Werckmeister III from its published degrees, A at 440 Hz.
    const double cents = werckmeister3[key - 60];
    const double published = 440.0 * std::exp2((cents - werckmeister3[9]) / 1200.0);
    EXPECT_LT(std::fabs(1200.0 * std::log2(measured / published)), 0.5)
        << "measured " << measured << " Hz, published " << published << " Hz";
  }
}

// Every message, and what comes out of the right outlet for it: the same
// answers and notifications, in the same order, as the command-line host
// prints for the same messages.
TEST_F(PdTest, MessagesAnswerAsTheCommandLineHost) {
  struct Message {
    const char* pd;   // the message in the patch
    const char* host; // the same in a wirrow script
  };
  const std::vector<Message> messages{
      {"mid 62", "set mid 62"},
      {"ref 67", "set ref 67"},
      {"base 432.5", "set base 432.5"},
      {"get mid", "get mid"},
      {"get ref", "get ref"},
      {"get base", "get base"},
      {"scale 5 9 8 5 4 3 2 7 4 2 1", "set scale 5 9 8 5 4 3 2 7 4 2 1"},
      {"get scale", "get scale"},
      {"map 12 0 127 60 69 440 12 0 x 2 x 4 5 x 7 x 9 x 11",
       "set map 12 0 127 60 69 440 12 0 x 2 x 4 5 x 7 x 9 x 11"},
      {"get map", "get map"},
      {"mapname xkeys.kbm", "set mapname xkeys.kbm"},
      {"get mapname", "get mapname"},
      {"get map", "get map"},
      {"mapname none", "set mapname none"},
      {"scalename werck3", "set scalename werck3"},
      {"get scalename", "get scalename"},
      {"get scale", "get scale"},
      {"hznote 440", "hznote 440"},
      {"hznote 300.5", "hznote 300.5"},
      {"hztodeg 441", "hztodeg 441"},
      {"scaletext", "scaletext"},
      {"scalename none", "set scalename none"},
      {"get scale", "get scale"},
  };
  std::vector<std::string> texts;
  for (const Message& m : messages)
    texts.emplace_back(m.pd);
  const Outcome r = pd(message_patch(join(texts, " \\, ")));
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;

  // What the host prints for each message: the difference between the
  // output of the script up to it and up to the one before.
  std::vector<std::string> expected;
  std::vector<std::string> script{"new notehz~"};
  size_t before = lines(wirrow_script(script).out).size();
  for (const Message& m : messages) {
    script.emplace_back(m.host);
    const Outcome w = wirrow_script(script);
    ASSERT_EQ(w.status, 0) << w.err;
    const std::vector<std::string> out = lines(w.out);
    const std::string command = words(m.host)[0];
    for (size_t i = before; i < out.size(); ++i) {
      std::vector<std::string> atoms = words(out[i]);
      if (command == "scaletext") {
        // Each line's words as they stand: symbols, not numbers.
        atoms.insert(atoms.begin(), "scaletext");
        expected.push_back(join(atoms));
        continue;
      }
      if (command == "hznote" || command == "hztodeg") {
        expected.push_back(as_pd_message(command, atoms));
        continue;
      }
      const std::optional<std::string> answer = as_pd_answer(out[i]);
      ASSERT_TRUE(answer) << out[i];
      expected.push_back(*answer);
    }
    before = out.size();
  }
  // The plug-in announces: map after mid, mid ref base after a map, scale
  // after a named scale; the comparison holds them all.
  EXPECT_GT(expected.size(), messages.size() + 10);
  const std::vector<std::string> got = printed(r.err);
  EXPECT_EQ(got, expected);
}

// Bad input: a console error each, as the plug-in words it, the tuning
// kept, and Pd still running afterwards.
TEST_F(PdTest, BadInputIsReportedAndChangesNothing) {
  struct Case {
    const char* pd;
    const char* host;
    const char* error; // the first console line: the plug-in's own, or the adapter's
  };
  const std::vector<Case> cases{
      {"mapname missing.kbm", "set mapname missing.kbm", "notehz~: missing.kbm: can't find file"},
      {"scalename werck33", "set scalename werck33", "notehz~: werck33: no named scale"},
      {"scale 3 9 8", "set scale 3 9 8",
       "notehz~: scale: the list was refused, the scale stays as it was (a scale list is a count "
       "N and N pairs of value and denominator: 7 numbers for N = 3, 3 given)"},
      {"map 12 0", "set map 12 0",
       "notehz~: map: the list was refused, the map stays as it was (a map list is map size, "
       "first note, last note, middle note, reference note, reference frequency, formal octave "
       "degree, then the mapping entries; a map size other than 0 needs the formal octave "
       "degree)"},
      {"get colour", nullptr, "notehz~: colour: no such attribute"},
      {"hztodeg", nullptr, "notehz~: hztodeg: one frequency expected"},
      {"archive nowhere", nullptr, "notehz~: nowhere: no scales/scalaarchive.json in this folder"},
  };
  const char* const checks[] = {"get scale", "get scalename", "get mapname", "get map"};
  Patch p;
  const int load = p.obj("loadbang");
  const int order = p.obj("t b b b");
  std::vector<std::string> texts;
  for (const Case& c : cases)
    texts.emplace_back(c.pd);
  const int bad = p.msg(join(texts, " \\, "));
  std::vector<std::string> check_texts(std::begin(checks), std::end(checks));
  const int after = p.msg(join(check_texts, " \\, "));
  const int object = p.obj("notehz~ werck3 @mapname xkeys.kbm");
  const int print = p.obj("print R");
  const int alive = p.msg("alive \\; pd quit");
  const int print_alive = p.obj("print A");
  p.connect(load, 0, order, 0);
  p.connect(order, 2, bad, 0);
  p.connect(order, 1, after, 0);
  p.connect(order, 0, alive, 0);
  p.connect(alive, 0, print_alive, 0);
  p.connect(bad, 0, object, 0);
  p.connect(after, 0, object, 0);
  p.connect(object, 1, print, 0);
  const Outcome r = pd(p);

  std::vector<std::string> expected_errors;
  for (const Case& c : cases)
    expected_errors.emplace_back(c.error);
  // After the plug-in's own line, the nearest names.
  expected_errors.insert(expected_errors.begin() + 2,
                         "notehz~: werck33: no such scale in " +
                             (pd_extra / "notehz~" / "scales" / "scalaarchive.json").string() +
                             "; did you mean: werck3, werck1, werck4?");
  EXPECT_EQ(pd_errors(r.err), expected_errors) << r.err;
  // The plug-in words its own errors the same way.
  std::vector<std::string> script{"new notehz~ werck3 @mapname xkeys.kbm"};
  for (const Case& c : cases)
    if (c.host != nullptr)
      script.emplace_back(c.host);
  for (const char* c : checks)
    script.emplace_back(c);
  const Outcome w = wirrow_script(script);
  std::vector<std::string> host_errors = lines(w.err);
  std::erase_if(host_errors, [](const std::string& l) { return l.rfind("wirrow:", 0) == 0; });
  EXPECT_EQ(host_errors,
            std::vector<std::string>(expected_errors.begin(), expected_errors.begin() + 2));
  // What the plug-in announces and answers for the same messages (it
  // announces mid, ref and base after a map list, refused or not), and the
  // tuning as it was: werck3 through the map file.
  std::vector<std::string> expected;
  for (const std::string& line : lines(w.out)) {
    const std::optional<std::string> answer = as_pd_answer(line);
    ASSERT_TRUE(answer) << line;
    expected.push_back(*answer);
  }
  // The creation's own announcements happen before the patch is connected.
  ASSERT_GT(expected.size(), std::size(checks));
  expected.erase(expected.begin(),
                 expected.begin() +
                     static_cast<long>(lines(wirrow_script({script[0]}).out).size()));
  const std::vector<std::string> tail(expected.end() - std::size(checks), expected.end());
  EXPECT_EQ(tail[0].rfind("scale 12 256 243 ", 0), 0u) << tail[0];
  EXPECT_EQ(tail[1], "scalename werck3");
  EXPECT_EQ(tail[2], "mapname xkeys.kbm");
  EXPECT_EQ(printed(r.err), expected);
  EXPECT_EQ(printed(r.err, "A"), std::vector<std::string>{"alive"});
}

// A user's own archive folder, named relative to the patch, gives its
// scales to every notehz~; "archive" alone returns to the shipped one.
TEST_F(PdTest, UserArchiveFolder) {
  fs::copy(test_data / "archive", dir_ / "myarchive", fs::copy_options::recursive);
  const Outcome r = pd(
      message_patch("archive myarchive \\, scalename fifths5 \\, get scale \\, search fifths \\, "
                    "scalename werck3 \\, archive \\, scalename werck3 \\, get scalename"));
  // The archive in use is named, and that it hides the shipped scale.
  EXPECT_EQ(pd_errors(r.err),
            (std::vector<std::string>{
                "notehz~: werck3: no named scale",
                "notehz~: werck3: no such scale in " +
                    (dir_ / "myarchive" / "scales" / "scalaarchive.json").string(),
                "notehz~: werck3: a scale of the shipped archive, hidden by the archive in use; "
                "\"archive\" alone returns to the shipped one"}));
  const std::vector<std::string> got = printed(r.err);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[1], "scale 5 9 8 81 64 3 2 27 16 2 1");
  // search looks in the archive in use.
  EXPECT_EQ(got[2], "search fifths5 Five pure fifths folded into the octave");
  EXPECT_EQ(got[3], "search done 1");
  EXPECT_EQ(got.back(), "scalename werck3");
}

// A map file is found as Pd finds files: by a name relative to the patch's
// folder, and by a plain name on Pd's search path; the patch runs in
// another folder than the one Pd was started in.
TEST_F(PdTest, MapFilesAreFoundAsPdFindsFiles) {
  const fs::path patch_folder = dir_ / "patch";
  fs::create_directories(patch_folder / "maps");
  fs::create_directories(dir_ / "onpath");
  fs::copy_file(test_data / "xkeys.kbm", patch_folder / "maps" / "white.kbm");
  fs::copy_file(test_data / "xkeys.kbm", dir_ / "onpath" / "fromthepath.kbm");
  const Patch p = message_patch("mapname maps/white.kbm \\, get map \\, mapname none \\, "
                                "mapname fromthepath.kbm \\, get mapname \\, get map");
  const Outcome r = pd(p, patch_folder, dir_ / "onpath");
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
  const std::string xkeys = "map 12 21 108 60 69 440 12 0 x 2 x 4 5 x 7 x 9 x 11";
  const std::vector<std::string> got = printed(r.err);
  std::vector<std::string> answers;
  std::copy_if(got.begin(), got.end(), std::back_inserter(answers),
               [&](const std::string& l) { return l == xkeys || l.rfind("mapname", 0) == 0; });
  // Each read installs the map (announced, then answered), and the name
  // found on the path reads back as given.
  EXPECT_GE(std::count(answers.begin(), answers.end(), xkeys), 4) << join(got, "\n");
  EXPECT_NE(std::find(got.begin(), got.end(), "mapname fromthepath.kbm"), got.end())
      << join(got, "\n");
}

// "scaletext FILE" writes, beside the patch, the very text the plug-in
// makes of the scale.
TEST_F(PdTest, ScaleTextFileIsThePlugInsText) {
  const Patch p = message_patch("scaletext werck3.scl \\, scale 3 9 8 5 4 2 1 \\, "
                                "scaletext sub/missing/x.scl",
                                "notehz~ werck3");
  fs::create_directories(dir_ / "patch");
  const Outcome r = pd(p, dir_ / "patch");
  EXPECT_EQ(pd_errors(r.err),
            std::vector<std::string>{"notehz~: sub/missing/x.scl: can't write file"});
  const Outcome w = wirrow_script({"new notehz~ werck3", "scaletext"});
  ASSERT_EQ(w.status, 0) << w.err;
  // The creation's announcement first, then the text.
  ASSERT_EQ(w.out.rfind("notify scale ", 0), 0u);
  const std::string text = w.out.substr(w.out.find('\n') + 1);
  ASSERT_NE(text.find("256/243\r\n"), std::string::npos);
  EXPECT_EQ(slurp(dir_ / "patch" / "werck3.scl"), text);
}

// A scale file beside the patch and a lenient map file on Pd's path,
// opened from the patch (scl and kbm, or read in the other order): every
// sample is wirrow's --scl/--kbm result rounded to float, bit for bit, and
// key 64 sounds in an [osc~] within half a cent of it. The map reader's
// warnings are posted with their line, as wirrow gives them.
TEST_F(PdTest, ScaleAndMapFilesOpenedFromThePatch) {
  const fs::path scale = dir_ / "meanquar.scl";
  const fs::path map = dir_ / "onpath" / "lenient.kbm";
  fs::copy_file(project_data / "readers" / "meanquar.scl", scale);
  fs::create_directories(map.parent_path());
  fs::copy_file(project_data / "readers" / "lenient.kbm", map);
  std::vector<float> keys;
  const int per_key = kRate / 4;
  for (float key : {64.0f, 60.0f, 61.5f, 63.0f, 67.0f, 69.0f, 72.0f, 40.25f, 90.0f})
    keys.insert(keys.end(), static_cast<size_t>(per_key), key);
  write_wav(dir_ / "keys.wav", keys);
  const std::vector<std::string> options{"--scl", scale.string(), "--kbm", map.string()};
  const Outcome w = run({wirrow_program.string(), options[0], options[1], options[2], options[3],
                         "notehz~", "werck3"},
                        dir_);
  std::vector<std::string> warnings;
  for (const std::string& line : lines(w.err))
    if (line.find(": warning: ") != std::string::npos)
      warnings.push_back("notehz~: " + line.substr(std::string("wirrow: ").size()));
  ASSERT_EQ(warnings.size(), 3u) << w.err;

  for (const char* messages :
       {"scl meanquar.scl \\, kbm lenient.kbm", "read lenient.kbm \\, read meanquar.scl"}) {
    SCOPED_TRACE(messages);
    Patch p;
    const Playback pb = add_playback(p, "keys", keys.size(), 3, "sound.wav");
    const int files = p.msg(messages);
    const int object = p.obj("notehz~ werck3");
    const int osc = p.obj("osc~");
    // Sent before the first block is computed.
    p.connect(pb.then, 0, files, 0);
    p.connect(files, 0, object, 0);
    p.connect(pb.play, 0, object, 0);
    p.connect(pb.play, 0, pb.rec.inputs[0], 0);
    p.connect(object, 0, pb.rec.inputs[1], 0);
    p.connect(object, 0, osc, 0);
    p.connect(osc, 0, pb.rec.inputs[2], 0);
    const Outcome r = pd(p, {}, map.parent_path());
    EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
    std::vector<std::string> posted;
    for (const std::string& line : lines(r.err))
      if (line.find(": warning: ") != std::string::npos)
        posted.push_back(line);
    EXPECT_EQ(posted, warnings);

    const auto channels = read_wav(dir_ / "sound.wav");
    ASSERT_EQ(channels.size(), 3u);
    const std::vector<float>& played = channels[0];
    const std::vector<double> expected = wirrow_stream({"werck3"}, played, options);
    ASSERT_EQ(expected.size(), played.size());
    long mismatches = 0;
    for (size_t k = 0; k < played.size(); ++k) {
      const auto want = static_cast<float>(expected[k]);
      if (std::bit_cast<uint32_t>(channels[1][k]) != std::bit_cast<uint32_t>(want) &&
          mismatches++ < 5)
        ADD_FAILURE() << "note " << played[k] << ": got " << channels[1][k] << ", expected "
                      << want;
    }
    EXPECT_EQ(mismatches, 0);
    // Not the named scale's frequency: the file's.
    const std::vector<double> named = wirrow_stream({"werck3"}, {64.0f});
    ASSERT_FALSE(named.empty());
    EXPECT_NE(expected[0], named[0]);
    const double measured = measured_hz(played, channels[2], 64.0f, per_key);
    EXPECT_LT(std::fabs(1200.0 * std::log2(measured / expected[0])), 0.5)
        << "measured " << measured << " Hz, expected " << expected[0] << " Hz";
  }
}

// A broken file is told with its line, as wirrow's --scl and --kbm tell
// it, and changes nothing: no notification, the tuning as before.
TEST_F(PdTest, BrokenFilesAreToldByLineAndChangeNothing) {
  const fs::path scale = dir_ / "not-a-pitch.scl";
  const fs::path map = dir_ / "zero-frequency.kbm";
  fs::copy_file(project_data / "bad" / "tools" / "not-a-pitch.scl", scale);
  fs::copy_file(project_data / "bad" / "readers" / "zero-frequency.kbm", map);
  // The reader's line for each file, as wirrow writes it.
  auto reader_line = [&](const char* option, const fs::path& file) {
    const Outcome w = run({wirrow_program.string(), option, file.string(), "notehz~"}, dir_);
    EXPECT_NE(w.status, 0);
    const std::vector<std::string> err = lines(w.err);
    return err.empty() ? std::string() : "notehz~: " + err[0].substr(8);
  };
  const std::string scale_error = reader_line("--scl", scale);
  const std::string map_error = reader_line("--kbm", map);
  EXPECT_EQ(scale_error, "notehz~: " + scale.string() + ":5: error: not a pitch: \"fifth\"");
  EXPECT_EQ(map_error, "notehz~: " + map.string() +
                           ":8: error: the reference frequency must be above 0, not \"0.0\"");
  const Outcome r = pd(message_patch("scl not-a-pitch.scl \\, kbm zero-frequency.kbm \\, "
                                     "read zero-frequency.kbm \\, read NOT-A-PITCH.SCL \\, "
                                     "read notes.txt \\, scl missing.scl \\, kbm \\, "
                                     "get scale \\, get map",
                                     "notehz~ werck3"));
  const std::vector<std::string> expected_errors{
      scale_error,
      "notehz~: not-a-pitch.scl: can't use the file, the scale stays as it was",
      map_error,
      "notehz~: zero-frequency.kbm: can't use the file, the map stays as it was",
      map_error,
      "notehz~: zero-frequency.kbm: can't use the file, the map stays as it was",
      "notehz~: NOT-A-PITCH.SCL: can't find file",
      "notehz~: read: notes.txt: neither .scl nor .kbm (use scl FILE or kbm FILE)",
      "notehz~: missing.scl: can't find file",
      "notehz~: kbm: one file name expected",
  };
  EXPECT_EQ(pd_errors(r.err), expected_errors) << r.err;
  const Outcome w = wirrow_script({"new notehz~ werck3", "get scale", "get map"});
  ASSERT_EQ(w.status, 0) << w.err;
  std::vector<std::string> expected;
  for (const std::string& line : lines(w.out))
    if (line.rfind("notify", 0) != 0)
      expected.push_back(*as_pd_answer(line));
  EXPECT_EQ(printed(r.err), expected);
}

// Every mistake is told on the console in wirrow's words (--strict):
// the plug-in's own line first, then what was found: values of the wrong
// kind, values not taken as given, the reason a list is refused, the
// nearest names. Only the archive's file differs (each host has its own).
TEST_F(PdTest, MistakesAreToldAsTheCommandLineHostTellsThem) {
  const std::string creation = "notehz~ werck33 @mid 300 @bse 432 @scale 3 1 2";
  const std::vector<std::string> settings{"mid 300",          "ref 300",
                                          "ref -4",           "base -1",
                                          "base 0",           "mid 62.5",
                                          "base abc",         "scale 3 1 2",
                                          "scale 2 9 8 2 x",  "map 12 0",
                                          "mid 60",           "scalename werck33",
                                          "scalename Werck3", "mapname zero-frequency.kbm"};
  fs::copy_file(project_data / "bad" / "readers" / "zero-frequency.kbm",
                dir_ / "zero-frequency.kbm");
  const Outcome r = pd(message_patch(join(settings, " \\, "), creation));
  std::vector<std::string> script{"new " + creation};
  for (const std::string& line : settings)
    script.push_back("set " + line);
  const Outcome w = wirrow_script(script, {"--strict"});
  // "wirrow: line N: TEXT" as Pd's console gives TEXT.
  auto archive_free = [](std::string line) {
    const size_t at = line.find(" in /");
    const size_t end = line.find("scalaarchive.json", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && end != std::string::npos)
      line.replace(at + 4, end + 17 - at - 4, "ARCHIVE");
    return line;
  };
  std::vector<std::string> expected;
  for (const std::string& line : lines(w.err)) {
    ASSERT_EQ(line.rfind("wirrow: line ", 0), 0u) << line;
    std::string text = line.substr(line.find(": ", 13) + 2);
    expected.push_back(archive_free(text.rfind("notehz~: ", 0) == 0 ? text : "notehz~: " + text));
  }
  std::vector<std::string> got;
  for (const std::string& line : pd_errors(r.err))
    got.push_back(archive_free(line));
  EXPECT_EQ(got, expected);
  // Among them, as a musician reads them:
  for (const char* line : {
           "notehz~: werck33: no such scale in ARCHIVE; did you mean: werck3, werck1, werck4?",
           "notehz~: @mid: 300 was taken as 127",
           "notehz~: @bse: no such attribute; did you mean: base?",
           "notehz~: mid: 300 was taken as 127",
           "notehz~: ref: 300 was taken as 127",
           "notehz~: base: -1 was taken as 440.0",
           "notehz~: mid: 62.5 was taken as 62",
           "notehz~: scale: the list was refused, the scale stays as it was (a scale list is a "
           "count N and N pairs of value and denominator: 7 numbers for N = 3, 3 given)",
           "notehz~: Werck3: no such scale in ARCHIVE; did you mean: werck3?",
       })
    EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line << "\n" << r.err;
}

// The warnings told for `file` among console lines, as "LINE: REASON":
// lines holding "FILE:LINE: warning: REASON" (after a folder or not).
std::vector<std::string> warnings_for(const std::string& output, const std::string& file) {
  std::vector<std::string> found;
  for (const std::string& line : lines(output)) {
    const size_t at = line.find(file + ":");
    if (at == std::string::npos || (at > 0 && line[at - 1] != '/' && line[at - 1] != ' '))
      continue;
    const size_t number = at + file.size() + 1;
    const size_t end = line.find(": warning: ", number);
    if (end == std::string::npos || end == number ||
        line.find_first_not_of("0123456789", number) != end)
      continue;
    found.push_back(line.substr(number, end - number) + ": " + line.substr(end + 11));
  }
  return found;
}

// True when an error line of `output` names `file`.
bool error_for(const std::string& output, const std::string& file) {
  for (const std::string& line : lines(output))
    if (line.find(file) != std::string::npos && line.find(": warning: ") == std::string::npos &&
        (line.find("error") != std::string::npos ||
         line.find("unrecognized line") != std::string::npos ||
         line.find("can't use") != std::string::npos))
      return true;
  return false;
}

// The same map files through every loader: wirrow-scales check, wirrow's
// --kbm and @mapname, Pd's kbm and mapname. Each tells the same problems,
// at the same lines, in the same words; a loader that refuses a file says
// so, one that takes it gives the warnings, naming the loaders that refuse
// what it took. (tests/library runs them through Tuning::load_kbm.)
TEST_F(PdTest, EveryLoaderOfMapFilesTellsTheSameProblems) {
  test_support::write_kbm_cases(dir_);
  std::vector<std::string> kbm_messages;
  std::vector<std::string> mapname_messages;
  for (const test_support::KbmCase& c : test_support::kbm_cases()) {
    kbm_messages.push_back(std::string("kbm ") + c.file);
    mapname_messages.push_back(std::string("mapname ") + c.file);
  }
  const Outcome pd_kbm = pd(message_patch(join(kbm_messages, " \\, "), "notehz~ werck3"));
  const Outcome pd_mapname = pd(message_patch(join(mapname_messages, " \\, "), "notehz~ werck3"));
  for (const test_support::KbmCase& c : test_support::kbm_cases()) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir_ / c.file).string();
    // check: every problem, with the loaders that refuse the file for it.
    const Outcome check = run({scales_program.string(), "check", path}, dir_);
    std::string expected_check;
    for (const test_support::KbmFinding& f : c.findings)
      expected_check += path + ":" + std::to_string(f.line) + ": " +
                        (f.mapname_refuses || f.reader_refuses ? "error" : "warning") + ": " +
                        f.reason + " (" + test_support::kbm_refused_by(f) + ")\n";
    EXPECT_EQ(check.err, expected_check);
    EXPECT_EQ(check.status, expected_check.find(": error: ") == std::string::npos ? 0 : 1);

    const Outcome kbm = run({wirrow_program.string(), "--kbm", path, "notehz~", "werck3"}, dir_);
    const Outcome mapname =
        run({wirrow_program.string(), "-p", dir_.string(), "notehz~", "werck3", "@mapname", c.file},
            dir_);
    const bool reader_refuses = test_support::kbm_refuses(c, false);
    const bool mapname_refuses = test_support::kbm_refuses(c, true);
    const std::vector<std::string> reader_warnings = test_support::kbm_warnings(c, false);
    const std::vector<std::string> mapname_warnings = test_support::kbm_warnings(c, true);
    struct Loader {
      const char* name;
      const std::string& output;
      bool refuses;
      const std::vector<std::string>& warnings;
    } const loaders[] = {
        {"wirrow --kbm", kbm.err, reader_refuses, reader_warnings},
        {"wirrow @mapname", mapname.err, mapname_refuses, mapname_warnings},
        {"Pd kbm", pd_kbm.err, reader_refuses, reader_warnings},
        {"Pd mapname", pd_mapname.err, mapname_refuses, mapname_warnings},
    };
    for (const Loader& l : loaders) {
      SCOPED_TRACE(l.name);
      EXPECT_EQ(warnings_for(l.output, c.file), l.warnings) << l.output;
      EXPECT_EQ(error_for(l.output, c.file), l.refuses) << l.output;
    }
    EXPECT_EQ(kbm.status != 0, reader_refuses) << kbm.err;
  }
}

// Creation words that are no settings are told in Pd as in wirrow, with
// the setting meant; the object is made all the same.
TEST_F(PdTest, CreationWordsThatAreNoSettingsAreTold) {
  const Outcome w = run({wirrow_program.string(), "notehz~", "werck3", "mid", "62"}, dir_);
  EXPECT_EQ(w.err, "wirrow: mid 62: not a setting, ignored; did you mean @mid 62?\n"
                   "wirrow: stopped before reading input (--lenient runs it all the same)\n");
  const Outcome r = pd(message_patch("get mid", "notehz~ werck3 mid 62"));
  EXPECT_EQ(
      pd_errors(r.err),
      std::vector<std::string>{"notehz~: mid 62: not a setting, ignored; did you mean @mid 62?"})
      << r.err;
  EXPECT_EQ(printed(r.err), std::vector<std::string>{"mid 60"}); // ignored, as the host has it
}

// A map on the default scale says in Pd, as in wirrow, that it waits for a
// scale; after a scale no word.
TEST_F(PdTest, AMapOnTheDefaultScaleSaysThatItWaits) {
  const std::string waits =
      "the map waits for a scale: with no scale set (scalename, scale or scl) and the middle and "
      "reference notes at 60 and 69 the sound stays twelve-tone equal temperament from the "
      "reference frequency, the map's keys unused; they apply once a scale is set";
  auto told = [&](const std::string& output) {
    std::vector<std::string> found;
    for (const std::string& line : lines(output))
      if (line.find("the map waits") != std::string::npos)
        found.push_back(line);
    return found;
  };
  const Outcome w =
      run({wirrow_program.string(), "-p", dir_.string(), "notehz~", "@mapname", "xkeys.kbm"}, dir_);
  EXPECT_EQ(told(w.err), std::vector<std::string>{"notehz~: xkeys.kbm: " + waits}) << w.err;
  const Outcome r = pd(message_patch("mapname xkeys.kbm \\, kbm xkeys.kbm \\, scalename werck3 "
                                     "\\, kbm xkeys.kbm"));
  EXPECT_EQ(told(r.err),
            (std::vector<std::string>{"notehz~: xkeys.kbm: " + waits, "notehz~: " + waits}))
      << r.err;
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
}

// After scalename the scale notification carries the new scale, the one
// get scale then answers; so does the creation's.
TEST_F(PdTest, ScaleNotificationCarriesTheNewScale) {
  const Outcome r = pd(message_patch(
      "scalename young2 \\, get scale \\, scalename werck3 \\, get scale", "notehz~ werck4"));
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
  const std::vector<std::string> got = printed(r.err);
  ASSERT_EQ(got.size(), 4u) << r.err;
  EXPECT_EQ(got[0].rfind("scale 12 94.135 0 196.09 0 ", 0), 0u) << got[0];
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[2].rfind("scale 12 256 243 ", 0), 0u) << got[2];
  EXPECT_EQ(got[2], got[3]);
  // The creation's announcement goes to the object being made, before the
  // patch is connected: in wirrow it is seen.
  const Outcome w = wirrow_script({"new notehz~ werck3", "get scale"});
  ASSERT_EQ(w.status, 0) << w.err;
  const std::vector<std::string> out = lines(w.out);
  ASSERT_EQ(out.size(), 2u) << w.out;
  EXPECT_EQ(out[0], "notify " + out[1]);
}

// search: the archive's scales that wirrow-scales list finds for the same
// pattern (its words in any order), in its order, each with its description, then the count; at
// most 200 lines and the count of the rest; a bad pattern is an error.
TEST_F(PdTest, SearchListsWhatWirrowScalesLists) {
  const Outcome r = pd(message_patch("search werck \\, search WERCK3_* \\, search \\, "
                                     "search werk3 \\, search III Werckmeister \\, "
                                     "search Werkmeister III \\, search [ab"));
  EXPECT_EQ(pd_errors(r.err),
            std::vector<std::string>{
                "notehz~: search: bad pattern \"[ab\": '[' is not closed at character 1"});
  // The answers, one group per search, each ended by "search done N".
  std::vector<std::vector<std::string>> groups(1);
  for (const std::string& line : printed(r.err)) {
    ASSERT_EQ(line.rfind("search ", 0), 0u) << line;
    groups.back().push_back(line.substr(7));
    if (line.rfind("search done ", 0) == 0)
      groups.emplace_back();
  }
  ASSERT_EQ(groups.size(), 7u) << r.err;
  const std::string archive = (pd_extra / "notehz~" / "scales" / "scalaarchive.json").string();
  auto listed = [&](const std::string& pattern) {
    std::vector<std::string> names;
    const Outcome l = run({scales_program.string(), "list", "-f", archive, pattern}, dir_);
    for (const std::string& line : lines(l.out))
      names.push_back(line.substr(0, line.find('\t')));
    return names;
  };
  // The first atom of each line but the last, as Pd printed it: a blank
  // inside a name shows as "\ ".
  auto names_of = [](const std::vector<std::string>& group) {
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < group.size(); ++i) {
      std::string name;
      for (size_t k = 0; k < group[i].size() && group[i][k] != ' '; ++k)
        name += group[i][k] == '\\' && k + 1 < group[i].size() ? group[i][++k] : group[i][k];
      names.push_back(name);
    }
    return names;
  };
  const std::vector<std::string> werck = listed("werck");
  ASSERT_GT(werck.size(), 10u);
  EXPECT_EQ(names_of(groups[0]), werck);
  EXPECT_EQ(groups[0].back(), "done " + std::to_string(werck.size()));
  EXPECT_NE(
      std::find(groups[0].begin(), groups[0].end(), "werck1 Werckmeister I (just intonation)"),
      groups[0].end());
  const std::vector<std::string> glob = listed("WERCK3_*");
  EXPECT_EQ(names_of(groups[1]), glob);
  EXPECT_EQ(groups[1].back(), "done " + std::to_string(glob.size()));
  // Everything: the first 200, then how many more.
  const std::vector<std::string> all = listed("");
  ASSERT_GT(all.size(), 200u);
  ASSERT_EQ(groups[2].size(), 202u);
  std::vector<std::string> shown = names_of(groups[2]);
  shown.pop_back(); // "more N"
  for (size_t i = 0; i < 200; ++i)
    EXPECT_EQ(shown[i], all[i]);
  EXPECT_EQ(groups[2][200], "more " + std::to_string(all.size() - 200));
  EXPECT_EQ(groups[2][201], "done " + std::to_string(all.size()));
  // Nothing found: the count 0, and the nearest names on the console.
  EXPECT_EQ(groups[3], std::vector<std::string>{"done 0"});
  EXPECT_NE(
      r.err.find("notehz~: search werk3: nothing found in " + archive + "; did you mean: werck3?"),
      std::string::npos)
      << r.err;
  // Words, in any order: the scales that have them all.
  const std::vector<std::string> words = listed("Werckmeister III");
  ASSERT_GT(words.size(), 5u);
  EXPECT_EQ(names_of(groups[4]), words);
  EXPECT_NE(std::find(words.begin(), words.end(), "werck3"), words.end());
  EXPECT_EQ(groups[5], std::vector<std::string>{"done 0"});
  EXPECT_NE(r.err.find("notehz~: search Werkmeister III: nothing found in " + archive +
                       "; did you mean: werck3, val-werck, werck3_eb?"),
            std::string::npos)
      << r.err;
}

// A box of a patch file to click: its canvas ("(top)" or a subpatch's
// name) and its text as the file holds it ("60 50"), or "tgl" for the
// canvas's toggle.
struct Click {
  std::string canvas;
  std::string box;
};

// The text of a box record ("#X msg 20 20 60 50, f 9;" gives "60 50").
std::string box_text(const std::vector<std::string>& record) {
  std::string text = join(std::vector<std::string>(record.begin() + 4, record.end()));
  if (!text.empty() && text.back() == ';')
    text.pop_back();
  if (const size_t width = text.rfind(", f "); width != std::string::npos)
    text.erase(width);
  return text;
}

// A patch file as the tests play it: every [dac~] replaced by [testdac]
// (which throws its two inlets to [catch~ heard]), and a [r click-K]
// connected to the box of clicks[K], so that "click-K bang" does what a
// click on it does. A failure for a box not found.
std::string instrumented(const std::string& text, const std::vector<Click>& clicks) {
  struct Open {
    std::string name;
    int count = 0;
    std::vector<std::pair<size_t, int>> targets; // click, box index
  };
  std::vector<Open> open;
  std::vector<bool> found(clicks.size(), false);
  std::string out;
  auto close = [&](Open& c) {
    for (const auto& [click, box] : c.targets) {
      out += "#X obj 0 0 r click-" + std::to_string(click) + ";\n";
      out += "#X connect " + std::to_string(c.count++) + " 0 " + std::to_string(box) + " 0;\n";
    }
  };
  for (std::string line : lines(text)) {
    const std::vector<std::string> w = words(line);
    if (w.size() >= 2 && w[0] == "#N" && w[1] == "canvas") {
      open.push_back({open.empty() ? "(top)" : (w.size() > 6 ? w[6] : "?"), 0, {}});
    } else if (w.size() >= 2 && w[0] == "#X" && w[1] == "restore" && open.size() > 1) {
      close(open.back());
      open.pop_back();
      ++open.back().count;
    } else if (w.size() >= 5 && w[0] == "#X" &&
               (w[1] == "obj" || w[1] == "msg" || w[1] == "text" || w[1] == "floatatom")) {
      const std::string box = box_text(w);
      if (w[1] == "obj" && box == "dac~")
        line = "#X obj " + w[2] + " " + w[3] + " testdac;";
      for (size_t k = 0; k < clicks.size(); ++k)
        if (!found[k] && clicks[k].canvas == open.back().name &&
            ((w[1] == "msg" && box == clicks[k].box) ||
             (w[1] == "obj" && clicks[k].box == "tgl" && w[4] == "tgl"))) {
          found[k] = true;
          open.back().targets.emplace_back(k, open.back().count);
        }
      ++open.back().count;
    }
    out += line + "\n";
  }
  if (!open.empty())
    close(open.front());
  for (size_t k = 0; k < clicks.size(); ++k)
    EXPECT_TRUE(found[k]) << clicks[k].canvas << ": no box \"" << clicks[k].box << "\"";
  return out;
}

// What a step of a timeline clicks, and what is heard after it: silence
// (every sample 0), or a sound (at `hz` when not 0).
struct Step {
  std::vector<Click> clicks;
  bool sounds = false;
  double hz = 0.0;
};

constexpr int kStepMs = 500;
// From this long after a step's clicks on, what is heard is its own: the
// examples' gains ramp in 20 ms, the chords' voices fade out in 200 ms.
constexpr int kSettleMs = 300;

// The rising zero crossings of `sound` from `first` to `last`, as a
// frequency in Hz; 0 when there are too few to tell.
double crossings_hz(const std::vector<float>& sound, size_t first, size_t last) {
  double first_at = -1.0;
  double last_at = -1.0;
  long crossings = 0;
  for (size_t k = first; k + 1 < last && k + 1 < sound.size(); ++k) {
    const double a = sound[k];
    const double b = sound[k + 1];
    if (a < 0.0 && b >= 0.0) {
      const double at = static_cast<double>(k) + a / (a - b);
      if (crossings++ == 0)
        first_at = at;
      last_at = at;
    }
  }
  return crossings > 20 ? static_cast<double>(crossings - 1) * kRate / (last_at - first_at) : 0.0;
}

class PdHelpTest : public PdTest {
protected:
  // Plays `patch` (a file whose text is given, written into `folder` with
  // the recording [testdac] beside it) with DSP on from the start: every
  // step's clicks, one step every 500 ms, and what all of its [dac~]s
  // sum to recorded; then checks each step. `paths`: Pd's search path.
  Outcome play_steps(const fs::path& folder, const std::string& name, const std::string& text,
                     const std::vector<Step>& steps, const std::vector<fs::path>& paths) {
    std::vector<Click> clicks;
    std::vector<std::vector<size_t>> by_step;
    for (const Step& s : steps) {
      by_step.emplace_back();
      for (const Click& c : s.clicks) {
        by_step.back().push_back(clicks.size());
        clicks.push_back(c);
      }
    }
    fs::create_directories(folder);
    std::ofstream(folder / name) << instrumented(text, clicks);
    std::ofstream(folder / "testdac.pd") << "#N canvas 0 0 300 200 12;\n"
                                            "#X obj 10 10 inlet~;\n"
                                            "#X obj 100 10 inlet~;\n"
                                            "#X obj 10 50 throw~ heard;\n"
                                            "#X connect 0 0 2 0;\n"
                                            "#X connect 1 0 2 0;\n";
    const size_t frames = steps.size() * kStepMs * kRate / 1000;
    Patch p;
    const int load = p.obj("loadbang");
    const int order = p.obj("t b b");
    const int dsp = p.msg("\\; pd dsp 1");
    const Recorder rec = add_recorder(p, 1, frames, "heard.wav");
    const int heard = p.obj("catch~ heard");
    p.connect(load, 0, order, 0);
    p.connect(order, 1, dsp, 0);
    p.connect(order, 0, rec.start, 0);
    p.connect(heard, 0, rec.inputs[0], 0);
    for (size_t s = 0; s < steps.size(); ++s) {
      const int wait = p.obj("delay " + std::to_string(s * kStepMs));
      p.connect(order, 0, wait, 0);
      if (!by_step[s].empty()) {
        std::string sends;
        for (size_t k : by_step[s])
          sends += "\\; click-" + std::to_string(k) + " bang ";
        const int send = p.msg(sends);
        p.connect(wait, 0, send, 0);
      }
    }
    const int end = p.obj("delay " + std::to_string(steps.size() * kStepMs + 50));
    p.connect(order, 0, end, 0);
    p.connect(end, 0, rec.finish, 0);
    p.write(dir_ / "timeline.pd");
    std::vector<std::string> argv = pd_command(paths, folder / name);
    argv.insert(argv.end(), {"-open", (dir_ / "timeline.pd").string()});
    const Outcome r = run(argv, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
    EXPECT_EQ(r.err.find("couldn't create"), std::string::npos) << r.err;

    const auto channels = read_wav(dir_ / "heard.wav");
    if (channels.size() != 1) {
      ADD_FAILURE() << "no recording\n" << r.err;
      return r;
    }
    const std::vector<float>& sound = channels[0];
    EXPECT_EQ(sound.size(), frames);
    for (size_t s = 0; s < steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      const size_t first = (s * kStepMs + kSettleMs) * kRate / 1000;
      const size_t last = std::min(sound.size(), (s + 1) * kStepMs * kRate / 1000);
      float peak = 0.0f;
      for (size_t k = first; k < last; ++k)
        peak = std::max(peak, std::fabs(sound[k]));
      if (!steps[s].sounds) {
        EXPECT_EQ(peak, 0.0f);
        continue;
      }
      EXPECT_GT(peak, 0.05f);
      if (steps[s].hz > 0.0) {
        const double measured = crossings_hz(sound, first, last);
        EXPECT_GT(measured, 0.0);
        EXPECT_LT(std::fabs(1200.0 * std::log2(measured / steps[s].hz)), 1.0)
            << "measured " << measured << " Hz, expected " << steps[s].hz << " Hz";
      }
    }
    return r;
  }
};

// The help patch with DSP on is silent until a key or toggle of an
// example is clicked; then that example sounds, and its toggle (or its
// own off) silences it again. Each case plays the whole help patch, so
// its first step hears every example at once. The map example installs
// its map as it opens (its black key is silent at once), the 31-EDO
// example tunes itself (its octave key sounds at twice 261.63 Hz, not at
// 12-TET's 1568 Hz), and the scale a file installs comes out of the right
// outlet.
TEST_F(PdHelpTest, HelpPatchIsSilentUntilPlayed) {
  const fs::path installed = pd_extra / "notehz~";
  const std::string help = slurp(installed / "notehz~-help.pd");
  ASSERT_FALSE(help.empty());
  struct Example {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Example> examples{
      {"the main patch", {{{}, false}, {{{"(top)", "60 50"}}, true}, {{{"(top)", "tgl"}}, false}}},
      {"the main patch's black key", {{{}, false}, {{{"(top)", "61 50"}}, true}}},
      {"glide", {{{}, false}, {{{"glide", "60 2000"}}, true}, {{{"glide", "tgl"}}, false}}},
      {"unmapped keys",
       {{{}, false},
        {{{"unmapped-keys", "61"}}, false},
        {{{"unmapped-keys", "60"}}, true},
        {{{"unmapped-keys", "tgl"}}, false}}},
      {"scl file",
       {{{}, false},
        {{{"scl-file", "60 50"}, {"scl-file", "scl just12.scl"}}, true},
        {{{"scl-file", "tgl"}}, false}}},
      {"chords",
       {{{}, false},
        {{{"chords", "0 note 60 \\, 1 note 64 \\, 2 note 67"}}, true},
        {{{"chords", "all off"}}, false}}},
      {"31-EDO",
       {{{}, false},
        {{{"middle-c-31edo", "91 50"}}, true, 2 * 261.63},
        {{{"middle-c-31edo", "tgl"}}, false}}},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.what);
    const fs::path folder = dir_ / "help";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(installed / "just12.scl", folder / "just12.scl");
    const Outcome r = play_steps(folder, "notehz~-help.pd", help, example.steps, {pd_extra});
    if (std::string(example.what) == "scl file") {
      EXPECT_EQ(
          printed(r.err, "scl-file"),
          std::vector<std::string>{"scale 12 16 15 9 8 6 5 5 4 4 3 45 32 3 2 8 5 5 3 9 5 15 8 2 1"})
          << r.err;
    }
  }
}

// The chords example's boxes copied into a patch of one's own in another
// folder, with only the folder that holds notehz~ on Pd's path, play as
// they do in the help.
TEST_F(PdHelpTest, ChordsExamplePlaysWhenCopiedElsewhere) {
  const std::string help = slurp(pd_extra / "notehz~" / "notehz~-help.pd");
  const size_t begin = help.find("#N canvas 180 140 800 560 chords 0;\n");
  ASSERT_NE(begin, std::string::npos);
  const size_t body = help.find('\n', begin) + 1;
  const size_t end = help.find("#X restore ", body);
  ASSERT_NE(end, std::string::npos);
  const size_t nested = help.find("#N canvas", body);
  ASSERT_TRUE(nested == std::string::npos || nested > end);
  const std::string copied = "#N canvas 0 0 800 560 12;\n" + help.substr(body, end - body);
  play_steps(dir_ / "mine", "song.pd", copied,
             {{{}, false},
              {{{"(top)", "0 note 62 \\, 1 note 65 \\, 2 note 69"}}, true},
              {{{"(top)", "all off"}}, false}},
             {pd_extra});
}

// A Scala file of one degree, the period `ratio` ("6/5"): "scale 1 6 5"
// once installed.
void write_scale(const fs::path& file, const std::string& ratio) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "! " << file.filename().string() << "\nperiod " << ratio << "\n1\n"
                      << ratio << "\n";
}

// A notehz~ inside abstractions kept in other folders than the patch
// that uses them (a [clone] voice, and the same voice inside another
// abstraction) opens a file by its plain name beside its own abstraction
// first, then on Pd's path, then beside each patch that holds it, the
// nearest first, out to the top-level patch; a map file of mapname too.
// Each scale's name below lies in two of those places, with a different
// scale in each.
TEST_F(PdTest, FilesAreFoundBesideThePatchesThatHoldTheObject) {
  const fs::path music = dir_ / "music";
  const fs::path lib = dir_ / "lib";
  const fs::path lib2 = dir_ / "lib2";
  const fs::path path = dir_ / "path";
  write_scale(music / "own.scl", "5/4");
  write_scale(lib / "voiceside.scl", "6/5");
  write_scale(music / "voiceside.scl", "7/4");
  write_scale(path / "onpath.scl", "9/8");
  write_scale(music / "onpath.scl", "7/4");
  write_scale(lib2 / "near.scl", "11/8");
  write_scale(music / "near.scl", "7/4");
  fs::copy_file(test_data / "xkeys.kbm", music / "own.kbm");
  // The voice and its holder, found by their folders from the patch (none
  // of them is on Pd's path).
  std::ofstream(lib / "voice.pd") << "#N canvas 0 0 400 300 12;\n"
                                     "#X obj 10 10 inlet;\n"
                                     "#X obj 10 40 notehz~;\n"
                                     "#X obj 10 70 outlet;\n"
                                     "#X connect 0 0 1 0;\n"
                                     "#X connect 1 1 2 0;\n";
  std::ofstream(lib2 / "holder.pd") << "#N canvas 0 0 400 300 12;\n"
                                       "#X obj 10 10 inlet;\n"
                                       "#X obj 10 40 ../lib/voice;\n"
                                       "#X obj 10 70 outlet;\n"
                                       "#X connect 0 0 1 0;\n"
                                       "#X connect 1 0 2 0;\n";
  const std::string files = "scl own.scl \\, kbm own.kbm \\, read own.scl \\, scl voiceside.scl "
                            "\\, scl onpath.scl \\, scl near.scl \\, scl missing.scl \\, "
                            "map 0 \\, mapname own.kbm \\, get map";
  Patch p;
  const int load = p.obj("loadbang");
  const int order = p.obj("t b b b");
  // The same messages to every voice of the clone: "all " before each.
  std::string to_all = "all " + files;
  for (size_t at = 0; (at = to_all.find(" \\, ", at)) != std::string::npos; at += 4)
    to_all.insert(at + 4, "all ");
  const int cloned = p.msg(to_all);
  const int held = p.msg(files);
  const int clone = p.obj("clone ../lib/voice 1");
  const int holder = p.obj("../lib2/holder");
  const int print_clone = p.obj("print C");
  const int print_held = p.obj("print H");
  const int quit = p.msg("\\; pd quit");
  p.connect(load, 0, order, 0);
  p.connect(order, 2, cloned, 0);
  p.connect(order, 1, held, 0);
  p.connect(order, 0, quit, 0);
  p.connect(cloned, 0, clone, 0);
  p.connect(held, 0, holder, 0);
  p.connect(clone, 0, print_clone, 0);
  p.connect(holder, 0, print_held, 0);
  const Outcome r = pd(p, music, path);
  EXPECT_EQ(r.err.find("couldn't create"), std::string::npos) << r.err;
  EXPECT_EQ(pd_errors(r.err), (std::vector<std::string>{"notehz~: missing.scl: can't find file",
                                                        "notehz~: missing.scl: can't find file"}))
      << r.err;
  const std::string map = "map 12 21 108 60 69 440 12 0 x 2 x 4 5 x 7 x 9 x 11";
  auto scales = [](const std::vector<std::string>& got) {
    std::vector<std::string> kept;
    std::copy_if(got.begin(), got.end(), std::back_inserter(kept), [](const std::string& l) {
      return l.find("scale ") != std::string::npos || l.find("map ") != std::string::npos;
    });
    return kept;
  };
  // Held by the patch itself: the patch's near.scl. The map file of
  // mapname is announced by the plug-in, then answered.
  EXPECT_EQ(scales(printed(r.err, "C")),
            (std::vector<std::string>{"0 scale 1 5 4", "0 " + map, "0 scale 1 5 4", "0 scale 1 6 5",
                                      "0 scale 1 9 8", "0 scale 1 7 4", "0 " + map, "0 " + map}))
      << r.err;
  // Held by the holder: the holder's near.scl.
  EXPECT_EQ(scales(printed(r.err, "H")),
            (std::vector<std::string>{"scale 1 5 4", map, "scale 1 5 4", "scale 1 6 5",
                                      "scale 1 9 8", "scale 1 11 8", map, map}))
      << r.err;
}

// scl, kbm and read announce what they installed out of the right outlet
// in the setters' form, the value get then answers; after the plug-in's
// own announcements for a map (mid, ref, base). A file that can't be
// used announces nothing.
TEST_F(PdTest, FilesInstalledAreAnnounced) {
  write_scale(dir_ / "own.scl", "5/4");
  fs::copy_file(project_data / "bad" / "tools" / "not-a-pitch.scl", dir_ / "not-a-pitch.scl");
  const Outcome r = pd(message_patch("scl own.scl \\, get scale \\, kbm xkeys.kbm \\, get map \\, "
                                     "scl not-a-pitch.scl \\, scl missing.scl \\, "
                                     "scalename werck3 \\, read own.scl \\, read xkeys.kbm",
                                     "notehz~ young2"));
  EXPECT_EQ(pd_errors(r.err).size(), 3u) << r.err;
  const std::string map = "map 12 21 108 60 69 440 12 0 x 2 x 4 5 x 7 x 9 x 11";
  const std::vector<std::string> got = printed(r.err);
  ASSERT_GE(got.size(), 8u) << r.err;
  // scalename werck3's own announcement sits among them.
  EXPECT_EQ(got[7].rfind("scale 12 256 243 ", 0), 0u) << r.err;
  EXPECT_EQ(got, (std::vector<std::string>{"scale 1 5 4", "scale 1 5 4", "mid 60", "ref 69",
                                           "base 440", map, map, got[7], "scale 1 5 4", "mid 60",
                                           "ref 69", "base 440", map}))
      << r.err;
}

// The help patch opens without an error.
TEST_F(PdTest, HelpPatchOpensWithoutError) {
  const fs::path help = pd_extra / "notehz~" / "notehz~-help.pd";
  ASSERT_TRUE(fs::exists(help));
  const Outcome r = run(pd_command({pd_extra}, help, {"-send", "pd quit"}), dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("couldn't create"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("connection failed"), std::string::npos) << r.err;
}

// Every message box of the help patch that speaks to notehz~ (and not to
// Pd, a key's [line~], a gain's [line~] or [clone]) is understood: sent to [notehz~ werck3]
// beside the help's scale file, none posts an error.
TEST_F(PdTest, HelpPatchMessagesAreUnderstood) {
  const fs::path folder = pd_extra / "notehz~";
  fs::copy_file(folder / "just12.scl", dir_ / "just12.scl");
  std::vector<std::string> messages;
  std::istringstream help(slurp(folder / "notehz~-help.pd"));
  for (std::string line; std::getline(help, line);) {
    if (line.rfind("#X msg ", 0) != 0)
      continue;
    std::vector<std::string> atoms = words(line.substr(0, line.rfind(';')));
    atoms.erase(atoms.begin(), atoms.begin() + 4);
    if (atoms.empty() || atoms[0][0] == '\\' || atoms[0] == "all" || atoms[0] == "bang" ||
        std::isdigit(static_cast<unsigned char>(atoms[0][0])))
      continue;
    messages.push_back(join(atoms));
  }
  ASSERT_GT(messages.size(), 20u);
  const Outcome r = pd(message_patch(join(messages, " \\, "), "notehz~ werck3"));
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
  const std::vector<std::string> got = printed(r.err);
  EXPECT_NE(std::find(got.begin(), got.end(), "hznote 69"), got.end()) << r.err;
}

// Installed to a prefix, the folder holds what Pd needs, and a patch with
// [notehz~ werck3] plays Werckmeister III from the installed archive: the
// build tree's folders are out of Pd's path.
TEST_F(PdTest, InstalledFolderWorksFromPdsPath) {
  const fs::path prefix = dir_ / "prefix";
  const Outcome install =
      run({WIRROW_CMAKE, "--install", WIRROW_BUILD_DIR, "--prefix", prefix.string()}, dir_);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path folder = prefix / WIRROW_PD_INSTALL_SUBDIR;
  for (const char* file :
       {"notehz~.pd_linux", "notehz~-help.pd", "notehz~-voice.pd", "just12.scl", "notehz~-meta.pd",
        "README.txt", "LICENSE.txt", "scales/scalaarchive.json"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  const Outcome r = pd_on_path(message_patch("get scalename \\, get scale", "notehz~ werck3"),
                               {folder.parent_path()});
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
  const std::vector<std::string> got = printed(r.err);
  ASSERT_EQ(got.size(), 2u) << r.err;
  EXPECT_EQ(got[0], "scalename werck3");
  EXPECT_EQ(got[1].rfind("scale 12 256 243 ", 0), 0u) << got[1];
}

// The deken package, made by the build's deken target: named as deken
// names packages (the CPU as Debian names this machine's), it unpacks
// into a fresh folder as notehz~/ with what the folder holds when
// installed, and from there Pd loads [notehz~ werck3] with its archive.
TEST_F(PdTest, DekenPackageUnpacksAndLoads) {
  const std::string file = WIRROW_DEKEN_FILE;
  const std::string version = WIRROW_VERSION;
  std::string cpu = "amd64";
  const Outcome dpkg = run({"dpkg", "--print-architecture"}, dir_);
  if (dpkg.status == 0 && !words(dpkg.out).empty())
    cpu = words(dpkg.out)[0];
  EXPECT_EQ(file, "notehz~[v" + version + "](Linux-" + cpu + "-32).dek");
  const Outcome made = run({WIRROW_CMAKE, "--build", WIRROW_BUILD_DIR, "--target", "deken"}, dir_);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const fs::path package = fs::path(WIRROW_BUILD_DIR) / file;
  ASSERT_TRUE(fs::is_regular_file(package));
  const fs::path fresh = dir_ / "fresh";
  fs::create_directories(fresh);
  const Outcome unpacked = run({WIRROW_CMAKE, "-E", "tar", "xf", package.string()}, fresh);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  std::vector<std::string> found;
  // (run.out and run.err are the unpacking's own output.)
  for (const auto& entry : fs::recursive_directory_iterator(fresh / "notehz~"))
    if (entry.is_regular_file())
      found.push_back(fs::relative(entry.path(), fresh).string());
  std::sort(found.begin(), found.end());
  // simdjson travels with the external, with its licence, for machines
  // that have Pd alone.
  EXPECT_EQ(found,
            (std::vector<std::string>{
                "notehz~/LICENSE.txt", "notehz~/NOTICE.txt", "notehz~/README.txt",
                "notehz~/just12.scl", "notehz~/libsimdjson.so.14", "notehz~/notehz~-help.pd",
                "notehz~/notehz~-meta.pd", "notehz~/notehz~-voice.pd", "notehz~/notehz~.pd_linux",
                "notehz~/scales/scalaarchive.json", "notehz~/simdjson-COPYRIGHT.txt"}));
  EXPECT_NE(
      slurp(fresh / "notehz~" / "notehz~-meta.pd").find("#X text 10 130 VERSION " + version + ";"),
      std::string::npos);
  const Outcome r =
      pd_on_path(message_patch("get scalename \\, get scale", "notehz~ werck3"), {fresh});
  EXPECT_TRUE(pd_errors(r.err).empty()) << r.err;
  const std::vector<std::string> got = printed(r.err);
  ASSERT_EQ(got.size(), 2u) << r.err;
  EXPECT_EQ(got[0], "scalename werck3");
  EXPECT_EQ(got[1].rfind("scale 12 256 243 ", 0), 0u) << got[1];
  // The help patch opens from there too.
  const Outcome help =
      run(pd_command({fresh}, fresh / "notehz~" / "notehz~-help.pd", {"-send", "pd quit"}), dir_);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.find("error"), std::string::npos) << help.err;
}

// The benchmark script of notehz~ in Pd generates patches that Pd runs
// without an error: with a few blocks of audio a round it prints a line of
// each figure in the benchmarks' format (NAME VALUE TARGET ok|SHORT) under
// each of its headings. What it measures is not checked here: speed is
// measured in bench/ only.
TEST_F(PdTest, BenchScriptRunsItsPatches) {
  if (std::string(WIRROW_PD_PRELOAD) != "")
    GTEST_SKIP() << "a sanitized external times nothing worth printing";
  const Outcome r =
      run({"env", "BENCH_PD_EXTRA=" + pd_extra.string(), "WIRROW=" + wirrow_program.string(),
           "PD=" + pd_program.string(), "BENCH_REPETITIONS=1", "BENCH_PD_SECONDS=0.02",
           "BENCH_CPU=none", WIRROW_PD_BENCH_SCRIPT},
          dir_);
  // 1: a figure short of its target, as it may well be in a moment's run.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
  const std::vector<std::string> out = lines(r.out);
  const auto headings = std::count_if(out.begin(), out.end(), [](const std::string& line) {
    return line.rfind("# in Pd at ", 0) == 0;
  });
  EXPECT_GE(headings, 1) << r.out;
  const std::vector<std::pair<std::string, std::string>> figures{
      {"pd_voices_random", "0.8"}, {"pd_voices_glide", "0.6"}, {"pd_et_vs_mtof", "0.3"}};
  for (const auto& figure : figures) {
    // Plain references: clang 14 does not capture structured bindings.
    const std::string& name = figure.first;
    const std::string& target = figure.second;
    const auto count = std::count_if(out.begin(), out.end(), [&](const std::string& line) {
      const std::vector<std::string> w = words(line);
      return w.size() == 4 && w[0] == name && std::strtod(w[1].c_str(), nullptr) > 0.0 &&
             w[2] == target && (w[3] == "ok" || w[3] == "SHORT");
    });
    EXPECT_EQ(count, headings) << name << "\n" << r.out;
  }
}

// Only the setup function is exported, and every Pd function the external
// calls is left for Pd to supply: none is bound to the host layer's
// function of the same name inside the external.
TEST(PdExternal, ExportsOnlyItsSetupAndBindsPdsFunctionsToPd) {
  const fs::path external = pd_extra / "notehz~" / "notehz~.pd_linux";
  const fs::path dir =
      fs::path(testing::TempDir()) / ("notehz_pd_nm_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Outcome defined = run({"nm", "-D", "--defined-only", external.string()}, dir);
  ASSERT_EQ(defined.status, 0) << defined.err;
  std::vector<std::string> names;
  for (const std::string& line : lines(defined.out))
    names.push_back(words(line).back());
  EXPECT_EQ(names, std::vector<std::string>{"notehz_tilde_setup"});
  const Outcome undefined = run({"nm", "-D", "--undefined-only", external.string()}, dir);
  for (const char* name : {"gensym", "class_new", "class_addmethod", "outlet_new", "pd_new"})
    EXPECT_NE(undefined.out.find(std::string(" ") + name + "\n"), std::string::npos) << name;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

} // namespace
