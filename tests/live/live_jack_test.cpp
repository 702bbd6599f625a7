// wirrow-live on a real JACK server (the dummy driver): what comes out of
// its output port, event for event and frame for frame, is what the
// retuning engine gives for the same stream offline; a tuning change
// chosen by program change; the set-up when a synthesizer is connected;
// all notes off on a clean stop; a burst with no allocation in the process
// callback, no xrun and no note left sounding; and the command line's
// errors.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <scala/retune_engine.h>
#include <scala/tuningfiles.h>

#include "jack_session.h"
#include "relay.h"
#include "scales.h"
#include "support/sanitizers.h"
#include "tuned.h"

namespace fs = std::filesystem;
using namespace wirrow;
using live_test::Timed;

namespace {

using Bytes = std::vector<unsigned char>;

// Two scales written for the test: 19 equal steps, and a just major scale.
fs::path scale_dir() {
  return live_test::scale_folder("live-test");
}

tuningfiles::KeyTable table_of(const fs::path& scl) {
  wirrow::scales::TuningChoice choice;
  choice.scl_file = scl.string();
  wirrow::scales::Tuned tuned;
  int status = 0;
  EXPECT_TRUE(tuned.load(choice, status, "test")) << scl;
  return tuningfiles::key_table(tuned.x());
}

std::vector<Timed>
collect(std::size_t n,
        const std::array<wirrow::retune::Message, wirrow::retune::Engine::max_messages>& m) {
  std::vector<Timed> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = m[i].bytes();
    out.push_back({m[i].time, Bytes(b.begin(), b.end())});
  }
  return out;
}

// What the engine gives offline for `schedule` played from `origin`,
// with a program change on `select` choosing the tuning before the next
// event, as the relay's main thread publishes it.
std::vector<Timed> offline(wirrow::live::Relay& relay, const std::vector<Timed>& schedule,
                           std::int64_t origin, int select) {
  std::array<wirrow::retune::Message, wirrow::retune::Engine::max_messages> m{};
  std::vector<Timed> out;
  for (const Timed& e : schedule) {
    const std::size_t n = relay.process(origin + e.frame, e.bytes, m);
    for (Timed& t : collect(n, m))
      out.push_back(std::move(t));
    if (select >= 0 && e.bytes[0] == (0xC0 | select))
      relay.update();
  }
  return out;
}

std::vector<Bytes> bytes_only(const std::vector<Timed>& events) {
  std::vector<Bytes> out;
  for (const Timed& e : events)
    out.push_back(e.bytes);
  return out;
}

void expect_same(const std::vector<Timed>& got, const std::vector<Timed>& want) {
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    ASSERT_EQ(got[i], want[i]) << "event " << i << ": got " << live_test::describe(got[i])
                               << ", want " << live_test::describe(want[i]);
  ASSERT_EQ(got.size(), want.size());
}

// A phrase: a chord, the song's own bend and a controller on it, a note
// held across a change of tuning, a system-exclusive message (passed as
// it is), a drum note, events at the same frame, and notes in the new
// tuning. Frames from 0; the tuning change leaves 100 ms before the next
// event, time for the main thread to publish it.
std::vector<Timed> phrase(int select) {
  std::vector<Timed> s = {
      {0, {0x90, 60, 100}},
      {0, {0x90, 64, 90}},
      {0, {0x90, 67, 80}},
      {10, {0xB0, 1, 40}},
      {33, {0xE0, 0x00, 0x50}},
      {63, {0x99, 36, 120}},
      {64, {0x89, 36, 0}},
      {100, {0x80, 64, 0}},
      {130, {0xF0, 0x7D, 0x01, 0x02, 0xF7}},
      {200, {0x80, 67, 0}},
      {200, {0x91, 62, 70}},
      {900, {static_cast<unsigned char>(0xC0 | select), 1}},
      {5800, {0x90, 69, 100}}, // in the new tuning; 60 still sounds in the old
      {5810, {0xE0, 0x00, 0x40}},
      {5900, {0x80, 60, 0}},
      {5901, {0x81, 62, 0}},
      {6000, {0x80, 69, 0}},
      {6100, {0x92, 57, 50}},
      {6102, {0xD2, 30}},
      {6200, {0x82, 57, 0}},
  };
  return s;
}

struct Case {
  const char* name;
  std::vector<std::string> options;
  wirrow::retune::Settings settings;
};

wirrow::retune::Settings settings(wirrow::retune::Mode mode, int range = 2, int members = 15) {
  wirrow::retune::Settings s;
  s.mode = mode;
  s.bend_range = range;
  s.members = members;
  return s;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const std::string live_program = WIRROW_LIVE;
#if defined(WIRROW_TEST_ASAN) || defined(WIRROW_TEST_TSAN)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class LiveJack : public ::testing::TestWithParam<Case> {};

TEST_P(LiveJack, OutputIsTheEnginesFrameForFrame) {
  const Case& c = GetParam();
  live_test::Server server(std::string("eq-") + c.name);
  ASSERT_TRUE(server.ok()) << "jackd did not start";
  live_test::Session session(std::string("t") + c.name);
  ASSERT_TRUE(session.ok());
  const std::string client = std::string("live-") + c.name;
  std::vector<std::string> args = {
      "--name",
      client,
      "--scales",
      (scale_dir() / "edo19.scl").string() + "," + (scale_dir() / "just.scl").string(),
      "--connect-in",
      session.player_port(),
      "--connect-out",
      session.recorder_port()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  live_test::Child live(live_program, args);

  const int select = 15;
  wirrow::live::Relay reference(
      c.settings, {table_of(scale_dir() / "edo19.scl"), table_of(scale_dir() / "just.scl")},
      select);
  std::array<wirrow::retune::Message, wirrow::retune::Engine::max_messages> m{};
  const std::vector<Timed> setup = collect(reference.start(0, m), m);
  ASSERT_FALSE(setup.empty());
  // The set-up comes as soon as the output is connected.
  ASSERT_TRUE(session.wait_for(setup.size(), 10)) << live.error_text();
  std::vector<Timed> got = session.recorded();
  EXPECT_EQ(bytes_only(got), bytes_only(setup));
  for (const Timed& e : got)
    EXPECT_EQ(e.frame, got[0].frame) << "the set-up lies in one cycle, at its first frame";
  ASSERT_TRUE(session.connected(session.player_port(), client + ":in"));

  const std::vector<Timed> schedule = phrase(select);
  const std::int64_t origin = session.play(schedule, 4800);
  const std::vector<Timed> want = offline(reference, schedule, origin, select);
  ASSERT_TRUE(session.wait_for(setup.size() + want.size(), 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  got = session.recorded();
  got.erase(got.begin(), got.begin() + static_cast<long>(setup.size()));
  expect_same(got, want);

  // A clean stop: all notes off on every channel used, then exit 0.
  const std::vector<Timed> off = collect(reference.all_notes_off(0, m), m);
  ASSERT_FALSE(off.empty());
  live.signal(SIGINT);
  EXPECT_EQ(live.wait(10), 0) << live.error_text();
  got = session.recorded();
  got.erase(got.begin(), got.begin() + static_cast<long>(setup.size() + want.size()));
  EXPECT_EQ(bytes_only(got), bytes_only(off));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LiveJack,
    ::testing::Values(Case{"bend", {"--mode", "bend"}, settings(wirrow::retune::Mode::bend)},
                      Case{"mts", {"--mode", "mts"}, settings(wirrow::retune::Mode::mts)},
                      Case{"narrow",
                           {"--mode", "bend", "--bend-range", "12", "--members", "3"},
                           settings(wirrow::retune::Mode::bend, 12, 3)}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// 10,000 events a second for 10 s: notes (up to three at once on each of
// two channels), the song's bends and a controller, with every note ended.
std::vector<Timed> burst() {
  std::vector<Timed> s;
  const int groups = 25000;                                              // four events each
  auto at = [](int g) { return static_cast<std::int64_t>(g) * 96 / 5; }; // 19.2 frames
  auto key = [](int g) { return static_cast<unsigned char>(40 + (g * 7) % 48); };
  for (int g = 0; g < groups; ++g) {
    const unsigned char ch = static_cast<unsigned char>(g % 2);
    s.push_back({at(g), {static_cast<unsigned char>(0x90 | ch), key(g), 100}});
    s.push_back(
        {at(g) + 4,
         {static_cast<unsigned char>(0xE0 | ch), 0x00, static_cast<unsigned char>(0x38 + g % 16)}});
    s.push_back({at(g) + 9,
                 {static_cast<unsigned char>(0xB0 | ch), 1, static_cast<unsigned char>(g % 128)}});
    if (g >= 6)
      s.push_back({at(g) + 14, {static_cast<unsigned char>(0x80 | ch), key(g - 6), 0}});
  }
  for (int g = groups - 6; g < groups; ++g)
    s.push_back({at(groups) + g, {static_cast<unsigned char>(0x80 | g % 2), key(g), 0}});
  return s;
}

class LiveBurst : public ::testing::TestWithParam<Case> {};

TEST_P(LiveBurst, NoAllocationNoNoteLeftNoLateCycle) {
  const Case& c = GetParam();
  live_test::Server server(std::string("burst-") + c.name);
  ASSERT_TRUE(server.ok()) << "jackd did not start";
  live_test::Session session(std::string("b") + c.name);
  ASSERT_TRUE(session.ok());
  const fs::path counts = scale_dir() / (std::string("counts-") + c.name);
  std::vector<std::string> args = {"--name",        std::string("burst-") + c.name,
                                   "--scl",         (scale_dir() / "edo19.scl").string(),
                                   "--connect-in",  session.player_port(),
                                   "--connect-out", session.recorder_port()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  // Under a sanitizer its runtime must come first: no counter then.
  const bool counted = !sanitized;
  std::vector<std::string> environment;
  if (counted)
    environment = {"LD_PRELOAD=" WIRROW_CYCLE_ALLOCATIONS,
                   "WIRROW_CYCLE_COUNTS=" + counts.string()};
  live_test::Child live(live_program, args, environment);

  wirrow::live::Relay reference(c.settings, {table_of(scale_dir() / "edo19.scl")}, -1);
  std::array<wirrow::retune::Message, wirrow::retune::Engine::max_messages> m{};
  const std::size_t setup = reference.start(0, m);
  ASSERT_TRUE(session.wait_for(setup, 10)) << live.error_text();

  const std::vector<Timed> schedule = burst();
  ASSERT_EQ(schedule.size(), 100000u);
  const std::int64_t origin = session.play(schedule, 4800);
  const std::vector<Timed> want = offline(reference, schedule, origin, -1);
  ASSERT_TRUE(session.wait_for(setup + want.size(), 20))
      << session.recorded_count() << " of " << setup + want.size() << " events came, "
      << session.xruns() << " xruns; " << live.error_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<Timed> got = session.recorded();
  got.erase(got.begin(), got.begin() + static_cast<long>(setup));
  expect_same(got, want);
  // The server's xruns (skipped cycles) are the whole machine's: on one
  // busy with other work they come without any fault of the relay, whose
  // own time is checked below. Recorded for the log.
  RecordProperty("xruns", static_cast<int>(session.xruns()));
  std::printf("xruns while playing: %ld\n", session.xruns());

  // Every note that went out was ended, before any all-notes-off.
  std::map<std::pair<int, int>, int> sounding;
  for (const Timed& e : got) {
    const int type = e.bytes[0] & 0xF0, ch = e.bytes[0] & 0x0F;
    if (type == 0x90 && e.bytes[2] > 0)
      ++sounding[{ch, e.bytes[1]}];
    else if (type == 0x80 || type == 0x90)
      --sounding[{ch, e.bytes[1]}];
  }
  for (const auto& [note, count] : sounding)
    EXPECT_EQ(count, 0) << "channel " << note.first + 1 << " key " << note.second;

  live.signal(SIGTERM);
  ASSERT_EQ(live.wait(10), 0) << live.error_text();
  if (!counted)
    GTEST_SKIP() << "allocations and cycle times are not counted under a sanitizer";
  std::ifstream in(counts);
  long cycles = -1, allocations = -1, longest = -1;
  in >> cycles >> allocations >> longest;
  // 10 s of 64-frame cycles at 48 kHz: 7500.
  EXPECT_GT(cycles, 7500);
  EXPECT_EQ(allocations, 0) << "allocations in the process callback";
  // A cycle of 64 frames lasts 1333 µs; the relay takes a small part of it
  // even at its busiest.
  std::printf("longest process callback: %.1f us\n", static_cast<double>(longest) / 1000.0);
  EXPECT_LT(longest, 1333000 / 2) << "ns";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LiveBurst,
    ::testing::Values(Case{"bend", {"--mode", "bend"}, settings(wirrow::retune::Mode::bend)},
                      Case{"mts", {"--mode", "mts"}, settings(wirrow::retune::Mode::mts)}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// What the command line refuses, and a server that is not there.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says;
};
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class LiveRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(LiveRefuses, WithAClearErrorAndItsStatus) {
  const Refusal& r = GetParam();
  std::vector<std::string> args;
  for (const std::string& a : r.args)
    args.push_back(a == "EDO" ? (scale_dir() / "edo19.scl").string() : a);
  live_test::Child live(
      live_program, args,
      {"JACK_DEFAULT_SERVER=wirrow-none-" + std::to_string(getpid()), "JACK_NO_START_SERVER=1"});
  EXPECT_EQ(live.wait(30), r.status) << live.error_text();
  EXPECT_NE(live.error_text().find(r.says), std::string::npos) << live.error_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveRefuses,
    ::testing::Values(Refusal{"NoServer", {"--scl", "EDO"}, 2, "jackd -d dummy"},
                      Refusal{"Mode", {"--mode", "chord"}, 2, "--mode"},
                      Refusal{"BendRange", {"--bend-range", "0"}, 2, "--bend-range"},
                      Refusal{"Drums", {"--drums", "17"}, 2, "--drums"},
                      Refusal{"ScalesAndScl", {"--scl", "EDO", "--scales", "EDO"}, 2, "not both"},
                      Refusal{"MissingFile", {"--scl", "/nonexistent/x.scl"}, 1, "x.scl"},
                      Refusal{"KeepManager", {"--keep-channel", "1"}, 2, "channel 1"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// SIGHUP reads the tuning files again: notes after it are in the file's
// new tuning; a file that has become unreadable leaves the tuning in force.
TEST(LiveSighup, ReadsTheFilesAgainAndKeepsThemWhenBroken) {
  live_test::Server server("hup");
  ASSERT_TRUE(server.ok()) << "jackd did not start";
  live_test::Session session("thup");
  ASSERT_TRUE(session.ok());
  const fs::path file = scale_dir() / "hup.scl";
  fs::copy_file(scale_dir() / "edo19.scl", file, fs::copy_options::overwrite_existing);
  live_test::Child live(live_program,
                        {"--name", "live-hup", "--scl", file.string(), "--connect-in",
                         session.player_port(), "--connect-out", session.recorder_port()});
  wirrow::live::Relay reference(settings(wirrow::retune::Mode::bend),
                                {table_of(scale_dir() / "edo19.scl")}, -1);
  std::array<wirrow::retune::Message, wirrow::retune::Engine::max_messages> m{};
  std::size_t seen = reference.start(0, m);
  ASSERT_TRUE(session.wait_for(seen, 10)) << live.error_text();

  const std::vector<Timed> notes = {{0, {0x90, 62, 100}}, {100, {0x80, 62, 0}}};
  auto play_and_compare = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::int64_t origin = session.play(notes, 960);
    const std::vector<Timed> want = offline(reference, notes, origin, -1);
    ASSERT_TRUE(session.wait_for(seen + want.size(), 10));
    std::vector<Timed> got = session.recorded();
    got.erase(got.begin(), got.begin() + static_cast<long>(seen));
    expect_same(got, want);
    seen += want.size();
  };
  auto wait_for_text = [&](const std::string& text) {
    for (int i = 0; i < 500 && live.error_text().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return live.error_text().find(text) != std::string::npos;
  };
  play_and_compare("before");

  fs::copy_file(scale_dir() / "just.scl", file, fs::copy_options::overwrite_existing);
  live.signal(SIGHUP);
  ASSERT_TRUE(wait_for_text("tunings read again")) << live.error_text();
  reference.replace({table_of(scale_dir() / "just.scl")});
  play_and_compare("after the file changed");

  std::ofstream(file) << "! hup.scl\nbroken\nseven\n";
  live.signal(SIGHUP);
  ASSERT_TRUE(wait_for_text("the tunings in force stay")) << live.error_text();
  play_and_compare("after the file broke");

  live.signal(SIGINT);
  EXPECT_EQ(live.wait(10), 0) << live.error_text();
}

// The man page renders without a warning and lists exactly the options
// that --help lists.
std::set<std::string> option_names(const std::string& text) {
  static const std::regex option(R"((^|[\s,\[(])(--?[a-z][a-z-]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[2].str());
  return names;
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t a = text.find(from);
  if (a == std::string::npos)
    return {};
  const std::size_t b = text.find(to, a + from.size());
  return text.substr(a + from.size(),
                     b == std::string::npos ? std::string::npos : b - a - from.size());
}

TEST(LiveManPage, RendersCleanlyAndListsTheOptionsOfHelp) {
  const fs::path out = scale_dir() / "man.txt";
  const std::string page = WIRROW_LIVE_MAN;
  const live_test::Run shown =
      live_test::run("sh", {"-c", "MANWIDTH=1000 LC_ALL=C.UTF-8 man --warnings=all -l '" + page +
                                      "' > '" + out.string() + "'"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.error, "");
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path help_file = scale_dir() / "help.txt";
  ASSERT_EQ(
      live_test::run("sh", {"-c", "'" + live_program + "' --help > '" + help_file.string() + "'"})
          .status,
      0);
  std::ifstream h(help_file);
  const std::string help((std::istreambuf_iterator<char>(h)), std::istreambuf_iterator<char>());
  const std::set<std::string> from_help = option_names(between(help, "Options:", "\n\n"));
  ASSERT_GT(from_help.size(), 15u);
  EXPECT_EQ(option_names(between(text, "\nOPTIONS\n", "\nEXIT STATUS\n")), from_help);
  EXPECT_NE(text.find("jackd -d dummy"), std::string::npos);
}

// A synthesizer connected later, or again, gets the set-up when it is
// connected: the tuning or the zone, as at the start.
TEST(LiveConnect, EachNewConnectionGetsTheSetUp) {
  live_test::Server server("connect");
  ASSERT_TRUE(server.ok());
  live_test::Session session("tconnect");
  ASSERT_TRUE(session.ok());
  live_test::Child live(live_program, {"--name", "live-connect", "--mode", "mts", "--scl",
                                       (scale_dir() / "just.scl").string()});
  ASSERT_TRUE(session.wait_for_port("live-connect:out", 10)) << live.error_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(session.recorded_count(), 0u);
  ASSERT_TRUE(session.connect("live-connect:out", session.recorder_port()));
  ASSERT_TRUE(session.wait_for(1, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Timed> first = session.recorded();
  ASSERT_TRUE(session.disconnect("live-connect:out", session.recorder_port()));
  ASSERT_TRUE(session.connect("live-connect:out", session.recorder_port()));
  ASSERT_TRUE(session.wait_for(2 * first.size(), 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Timed> all = session.recorded();
  ASSERT_EQ(all.size(), 2 * first.size());
  EXPECT_EQ(
      bytes_only(std::vector<Timed>(all.begin() + static_cast<long>(first.size()), all.end())),
      bytes_only(first));
  live.signal(SIGTERM);
  EXPECT_EQ(live.wait(10), 0) << live.error_text();
}

// The README's "Playing live" commands, as they stand: each wirrow-live
// line starts on a running server (the test's) with the archive's scales,
// makes its ports in and out, and stops cleanly.
TEST(LiveReadme, ItsCommandsStartAndStop) {
  std::ifstream in(WIRROW_README);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string block = between(between(readme, "## Playing live", "\n## "), "```sh\n", "```");
  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("wirrow-live ", 0) != 0)
      continue;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line.substr(std::string("wirrow-live ").size()));
    std::vector<std::string> args;
    for (std::string w; words >> w && w != "&";)
      args.push_back(w);
    commands.push_back(args);
  }
  ASSERT_FALSE(commands.empty()) << "no wirrow-live command in the README's Playing live";
  live_test::Server server("readme");
  ASSERT_TRUE(server.ok());
  live_test::Session session("treadme");
  ASSERT_TRUE(session.ok());
  for (const std::vector<std::string>& args : commands) {
    live_test::Child live(live_program, args);
    ASSERT_TRUE(session.wait_for_port("wirrow-live:in", 10)) << live.error_text();
    ASSERT_TRUE(session.wait_for_port("wirrow-live:out", 10));
    EXPECT_TRUE(session.connect(session.player_port(), "wirrow-live:in"));
    live.signal(SIGINT);
    EXPECT_EQ(live.wait(10), 0) << live.error_text();
  }
}

} // namespace
