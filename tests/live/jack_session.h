// A JACK server of the test's own (the dummy driver, under a name no other
// test uses) and the clients a test plays and records through: a player
// that sends a schedule of MIDI events at absolute frames, and a recorder
// that keeps every event that reaches it with its absolute frame.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace live_test {

// One MIDI event at an absolute frame of the server's clock.
struct Timed {
  std::int64_t frame = 0;
  std::vector<unsigned char> bytes;
  bool operator==(const Timed&) const = default;
};

// Prints an event as "frame: 90 3c 64", for failure messages.
std::string describe(const Timed& e);

// `jackd --no-realtime -d dummy -r 48000 -p 64`, started by the
// constructor under a name of its own and made the default server of this
// process and its children (JACK_DEFAULT_SERVER); stopped by the
// destructor. ok() is false when it did not come up within 10 s.
class Server {
public:
  explicit Server(const std::string& tag);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A program started with arguments, its standard error written to a file.
class Child {
public:
  // keep_input: its standard input is a pipe held open until the
  // destructor (for programs that quit at the end of their input).
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& environment = {}, bool keep_input = false);
  ~Child(); // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void signal(int number) const;
  // Waits up to `seconds` for it to end; its exit status, or -1 when it
  // did not end (or ended by a signal).
  int wait(double seconds);
  std::string error_text() const; // what it wrote to standard error

private:
  pid_t pid_ = -1;
  int input_ = -1; // the write end of its standard input, when kept
  std::filesystem::path error_file_;
  bool ended_ = false;
};

// Runs a program to its end: exit status and standard error.
struct Run {
  int status = -1;
  std::string error;
};
Run run(const std::string& program, const std::vector<std::string>& args);

// A client with a MIDI output "out" that sends `schedule` (frames relative
// to the origin given to play) and counts the server's xruns, and a client
// with a MIDI input "in" that records. Two clients, so that the graph runs
// player, relay, recorder in one cycle.
class Session {
public:
  explicit Session(const std::string& tag);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return ok_; }
  std::string player_port() const;   // "NAME-player:out"
  std::string recorder_port() const; // "NAME-recorder:in"

  // Starts playing `schedule` (sorted by frame, frames ≥ 0) at the first
  // cycle after `lead` frames from now; returns the absolute frame its
  // frame 0 falls on. Plays a copy; waits for the one before to end.
  std::int64_t play(const std::vector<Timed>& schedule, std::int64_t lead);
  bool played() const { return played_all_.load(std::memory_order_acquire); }
  // Waits until the recorder holds at least `count` events, or `seconds`.
  bool wait_for(std::size_t count, double seconds) const;
  std::vector<Timed> recorded() const; // in the order they came
  std::size_t recorded_count() const { return recorded_.load(std::memory_order_acquire); }
  // The server's xruns since play was called.
  long xruns() const { return xruns_.load(std::memory_order_relaxed); }
  bool connected(const std::string& from, const std::string& to) const;
  // Waits up to `seconds` for a port of that name to exist.
  bool wait_for_port(const std::string& name, double seconds) const;
  // Connects two ports of the server, trying again for up to 5 s while
  // the destination's client is not yet active. True when they are
  // connected.
  bool connect(const std::string& from, const std::string& to) const;
  bool disconnect(const std::string& from, const std::string& to) const;

private:
  static int play_cycle(jack_nframes_t frames, void* arg);
  static int record_cycle(jack_nframes_t frames, void* arg);
  static int xrun(void* arg);

  jack_client_t* player_ = nullptr;
  jack_client_t* recorder_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  bool ok_ = false;
  std::vector<Timed> schedule_; // written before origin_ is set
  std::atomic<std::int64_t> origin_{-1};
  std::size_t next_ = 0;
  std::atomic<bool> played_all_{true}; // nothing to play
  // Recorded events: frames and bytes in arrays made before activation.
  std::vector<std::int64_t> frames_;
  std::vector<unsigned char> bytes_;
  std::vector<std::uint32_t> starts_;
  std::size_t bytes_used_ = 0;
  std::atomic<std::size_t> recorded_{0};
  std::atomic<long> xruns_{0};
};

} // namespace live_test
