// wirrow-live: retunes a live MIDI stream. A JACK client with a MIDI input
// and a MIDI output: every event that comes in goes out in the same
// process cycle at the same frame, retuned (MTS single-note changes or a
// pitch bend and a channel of its own for each note), or as it is.
//
// Exit status: 0 after a clean stop (SIGINT, SIGTERM); 1 when a tuning
// file cannot be loaded or the JACK server went away; 2 for a wrong
// command line, or when no JACK server is running.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <CLI/CLI.hpp>

#include <scala/retune_engine.h>
#include <scala/tuningfiles.h>

#include "relay.h"
#include "tuned.h"

using namespace wirrow;

namespace {

constexpr const char* program = "wirrow-live";

// What the process callback shares with the main thread. Every field the
// callback touches is an atomic or written before activation.
struct Client {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  live::Relay* relay = nullptr;
  std::atomic<bool> setup_pending{false}; // the output was connected
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> stopped{false};     // the callback sent all notes off
  std::atomic<bool> server_gone{false}; // the server shut us down
  std::atomic<long> lost{0};            // messages the output buffer had no room for
  std::atomic<long> xruns{0};
  // The callback's scratch: written and read by it alone.
  std::array<retune::Message, retune::Engine::max_messages> messages{};
};

void write_all(Client& c, void* out, std::size_t n, jack_nframes_t& last, jack_nframes_t frames) {
  for (std::size_t i = 0; i < n; ++i) {
    const retune::Message& m = c.messages[i];
    const std::span<const unsigned char> bytes = m.bytes();
    // Times never go back within a cycle: JACK needs them in order.
    jack_nframes_t t = static_cast<jack_nframes_t>(std::clamp<std::int64_t>(m.time, 0, frames - 1));
    t = std::max(t, last);
    if (jack_midi_event_write(out, t, bytes.data(), bytes.size()) != 0)
      c.lost.fetch_add(1, std::memory_order_relaxed);
    else
      last = t;
  }
}

// [audio thread] No allocation, lock or system call: JACK's MIDI buffer
// calls only read and write the port buffers.
int process(jack_nframes_t frames, void* arg) {
  Client& c = *static_cast<Client*>(arg);
  void* in = jack_port_get_buffer(c.in, frames);
  void* out = jack_port_get_buffer(c.out, frames);
  jack_midi_clear_buffer(out);
  if (c.stopped.load(std::memory_order_acquire))
    return 0;
  jack_nframes_t last = 0;
  if (c.setup_pending.exchange(false, std::memory_order_acq_rel))
    write_all(c, out, c.relay->start(0, c.messages), last, frames);
  const jack_nframes_t count = jack_midi_get_event_count(in);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t e;
    if (jack_midi_event_get(&e, in, i) != 0)
      continue;
    const std::size_t n =
        c.relay->process(e.time, std::span<const unsigned char>(e.buffer, e.size), c.messages);
    write_all(c, out, n, last, frames);
  }
  if (c.stop_requested.load(std::memory_order_acquire)) {
    write_all(c, out, c.relay->all_notes_off(last, c.messages), last, frames);
    c.stopped.store(true, std::memory_order_release);
  }
  return 0;
}

void port_connected(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
  Client& c = *static_cast<Client*>(arg);
  if (connect == 0)
    return;
  // The set-up goes to every synthesizer newly connected, so that one
  // connected late (or restarted) still gets the tuning and the bend range.
  if (jack_port_by_id(c.client, a) == c.out || jack_port_by_id(c.client, b) == c.out)
    c.setup_pending.store(true, std::memory_order_release);
}

int xrun(void* arg) {
  static_cast<Client*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void shutdown(void* arg) {
  static_cast<Client*>(arg)->server_gone.store(true, std::memory_order_release);
}

// The tunings --scales names, each with the other tuning options, or the
// one tuning they give without it. A name ending in .scl is a file; any
// other is a scale of the archive. False after the message.
bool load_tunings(const scales::TuningChoice& base, const std::vector<std::string>& names,
                  std::vector<tuningfiles::KeyTable>& tables) {
  std::vector<scales::TuningChoice> choices;
  if (names.empty())
    choices.push_back(base);
  for (const std::string& name : names) {
    scales::TuningChoice c = base;
    if (name.size() > 4 && name.ends_with(".scl"))
      c.scl_file = name;
    else
      c.scale_name = name;
    choices.push_back(std::move(c));
  }
  std::vector<tuningfiles::KeyTable> loaded;
  for (const scales::TuningChoice& c : choices) {
    scales::Tuned tuned;
    int status = 0;
    if (!tuned.load(c, status, program))
      return false;
    loaded.push_back(tuningfiles::key_table(tuned.x()));
  }
  tables = std::move(loaded);
  return true;
}

std::vector<std::string> split_commas(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::size_t start = 0;
    while (start <= item.size()) {
      const std::size_t comma = std::min(item.find(',', start), item.size());
      if (comma > start)
        out.push_back(item.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  scales::set_program(argc > 0 ? argv[0] : nullptr);
  CLI::App app{"Retunes a live MIDI stream: a JACK client with a MIDI input (in) and a MIDI "
               "output (out). Every event goes out in the cycle and at the frame it came in: "
               "--mode mts sends MIDI Tuning Standard single-note changes, --mode bend gives "
               "every note a channel of its own and a pitch bend (an MPE lower zone).",
               program};
  app.set_version_flag("--version", std::string(program) + " " WIRROW_VERSION);
  scales::TuningChoice choice;
  scales::TuningOptions tuning;
  tuning.add(&app, choice);
  std::vector<std::string> scale_list;
  app.add_option("--scales", scale_list,
                 "Tunings to choose among with a program change, comma-separated: names of the "
                 "archive or .scl files (program 0 the first)")
      ->allow_extra_args(false);
  long select_channel = 16;
  app.add_option("--select-channel", select_channel,
                 "With --scales: the channel, 1 to 16, whose program changes choose the tuning "
                 "(default 16)")
      ->check(CLI::Range(1, 16));
  std::string mode = "bend";
  app.add_option("--mode", mode, "mts or bend (default bend)")
      ->check(CLI::IsMember({"mts", "bend"}));
  long bend_range = 2;
  app.add_option("--bend-range", bend_range,
                 "bend: the pitch-bend range in semitones, 1 to 96 (default 2)")
      ->check(CLI::Range(1, 96));
  long members = 15;
  app.add_option("--members", members,
                 "bend: the member channels of the zone, 1 to 15 (default 15: channels 2 to 16)")
      ->check(CLI::Range(1, 15));
  std::vector<long> keep;
  app.add_option("--keep-channel", keep,
                 "A channel, 1 to 16, passed as it is, not retuned (repeatable)")
      ->check(CLI::Range(1, 16))
      ->allow_extra_args(false);
  std::string drums = "10";
  app.add_option("--drums", drums,
                 "The percussion channel, 1 to 16, passed as it is, or none (default 10)");
  std::vector<std::string> connect_in, connect_out;
  app.add_option("--connect-in", connect_in, "A MIDI output port to read from (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--connect-out", connect_out, "A MIDI input port to send to (repeatable)")
      ->allow_extra_args(false);
  std::string name = program;
  app.add_option("--name", name, "The JACK client name (default wirrow-live)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string text = e.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::cerr << program << ": " << text << " (see --help)\n";
    return 2;
  }
  tuning.apply(choice);

  retune::Settings settings;
  settings.mode = mode == "mts" ? retune::Mode::mts : retune::Mode::bend;
  settings.bend_range = static_cast<int>(bend_range);
  settings.members = static_cast<int>(members);
  for (long k : keep)
    settings.keep.push_back(static_cast<int>(k - 1));
  if (drums == "none") {
    settings.drums = -1;
  } else {
    char* end = nullptr;
    const long d = std::strtol(drums.c_str(), &end, 10);
    if (drums.empty() || *end != '\0' || d < 1 || d > 16) {
      std::cerr << program << ": --drums: a channel 1 to 16 or none, not " << drums << '\n';
      return 2;
    }
    settings.drums = static_cast<int>(d - 1);
  }
  // Live, no channel is known to hold notes before they come: each
  // channel gets its tuning program select with its first note.
  settings.select_at_start = 0;
  if (const std::string error = retune::check(settings); !error.empty()) {
    std::cerr << program << ": " << error << '\n';
    return 2;
  }
  const std::vector<std::string> names = split_commas(scale_list);
  if (!names.empty() && (!choice.scl_file.empty() || !choice.scale_name.empty())) {
    std::cerr << program << ": give --scales, or --scl or --scale, not both\n";
    return 2;
  }
  std::vector<tuningfiles::KeyTable> tables;
  if (!load_tunings(choice, names, tables))
    return 1;

  // The signals are taken on the main thread alone, through a descriptor:
  // blocked here, before JACK starts its threads, which inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror(program);
    return 1;
  }

  live::Relay relay(settings, tables, names.empty() ? -1 : static_cast<int>(select_channel - 1));
  Client c;
  c.relay = &relay;
  jack_status_t status{};
  c.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (c.client == nullptr) {
    std::cerr << program
              << ": no JACK server is running. Start one first: `jackd -d dummy` (no sound "
                 "card) or `jackd -d alsa` (your sound card), then start "
              << program << " again.\n";
    return 2;
  }
  c.in = jack_port_register(c.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  c.out = jack_port_register(c.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (c.in == nullptr || c.out == nullptr) {
    std::cerr << program << ": JACK refused the ports\n";
    jack_client_close(c.client);
    return 1;
  }
  jack_set_process_callback(c.client, process, &c);
  jack_set_port_connect_callback(c.client, port_connected, &c);
  jack_set_xrun_callback(c.client, xrun, &c);
  jack_on_shutdown(c.client, shutdown, &c);
  if (jack_activate(c.client) != 0) {
    std::cerr << program << ": JACK refused to activate the client\n";
    jack_client_close(c.client);
    return 1;
  }
  int exit_status = 0;
  const std::string in_name = jack_port_name(c.in), out_name = jack_port_name(c.out);
  for (const std::string& port : connect_in)
    if (jack_connect(c.client, port.c_str(), in_name.c_str()) != 0) {
      std::cerr << program << ": --connect-in: cannot connect " << port << '\n';
      exit_status = 2;
    }
  for (const std::string& port : connect_out)
    if (jack_connect(c.client, out_name.c_str(), port.c_str()) != 0) {
      std::cerr << program << ": --connect-out: cannot connect " << port << '\n';
      exit_status = 2;
    }
  if (exit_status == 0)
    std::cerr << program << ": " << in_name << " -> " << out_name << ", " << relay.size()
              << (relay.size() == 1 ? " tuning" : " tunings") << ", " << mode << '\n';

  // The main loop: signals, and the tuning a program change chose.
  // Why a 2 ms poll: a tuning chosen is published within it, while the
  // main thread stays asleep nearly all the time.
  while (exit_status == 0 && !c.server_gone.load(std::memory_order_acquire)) {
    pollfd p{signal_fd, POLLIN, 0};
    if (poll(&p, 1, 2) > 0) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP) {
          std::vector<tuningfiles::KeyTable> again;
          if (load_tunings(choice, names, again)) {
            relay.replace(std::move(again));
            std::cerr << program << ": tunings read again\n";
          } else {
            std::cerr << program << ": the tunings in force stay\n";
          }
        } else {
          break;
        }
      }
    }
    relay.update();
  }
  if (c.server_gone.load(std::memory_order_acquire)) {
    std::cerr << program << ": the JACK server stopped\n";
    return 1;
  }
  // A clean stop: the callback sends all notes off in its next cycle.
  c.stop_requested.store(true, std::memory_order_release);
  for (int i = 0; i < 500 && !c.stopped.load(std::memory_order_acquire); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  jack_deactivate(c.client);
  jack_client_close(c.client);
  const retune::Counts counts = relay.counts();
  std::cerr << program << ": " << counts.retuned << " notes retuned, " << counts.dropped
            << " dropped";
  if (settings.mode == retune::Mode::bend)
    std::cerr << ", " << counts.stolen << " stolen";
  std::cerr << '\n';
  const long lost = c.lost.load() + counts.overflow;
  if (lost > 0)
    std::cerr << program << ": warning: " << lost << " messages did not fit the output buffer\n";
  return exit_status;
}
