// The test's JACK server, programs and clients.
#include "jack_session.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <jack/midiport.h>

namespace live_test {

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& error_file,
            int input = -1) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  for (const std::string& e : environment)
    putenv(const_cast<char*>(e.c_str()));
  const int null = open("/dev/null", O_RDWR);
  dup2(input >= 0 ? input : null, 0);
  dup2(null, 1);
  const int err =
      error_file.empty() ? null : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

int wait_pid(pid_t pid, double seconds) {
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || Clock::now() > end)
      return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string temp_file(const std::string& stem) {
  return (std::filesystem::temp_directory_path() /
          (stem + "-" + std::to_string(getpid()) + "-" +
           std::to_string(Clock::now().time_since_epoch().count()) + ".txt"))
      .string();
}

// Whether this process may take SCHED_FIFO, which jackd --realtime needs.
bool can_realtime() {
  sched_param p{};
  p.sched_priority = 1;
  pthread_t self = pthread_self();
  int policy = 0;
  sched_param old{};
  pthread_getschedparam(self, &policy, &old);
  if (pthread_setschedparam(self, SCHED_FIFO, &p) != 0)
    return false;
  pthread_setschedparam(self, policy, &old);
  return true;
}

} // namespace

std::string describe(const Timed& e) {
  std::ostringstream s;
  s << e.frame << ":";
  char hex[4];
  for (unsigned char b : e.bytes) {
    std::snprintf(hex, sizeof hex, " %02x", b);
    s << hex;
  }
  return s.str();
}

Server::Server(const std::string& tag) : name_("wirrow-" + tag + "-" + std::to_string(getpid())) {
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  // No server of ours may start by itself when a client finds none.
  setenv("JACK_NO_START_SERVER", "1", 1);
  // Realtime scheduling where the system grants it (as root, or with a
  // realtime limit), so that a busy machine makes the server miss fewer
  // cycles; --no-realtime elsewhere. Why: measured on a 15-processor
  // machine at a load of 19, the non-realtime server skipped 62 cycles in
  // 10 s of the burst, the realtime one 1 to 11 (the relay's longest
  // callback meanwhile under 45 us of the 1333 us cycle).
  // Why --sync: in the default asynchronous mode, after a skipped cycle
  // the recorder read the relay's output one cycle late from then on
  // (every later event 64 frames off, some twice); in synchronous mode the
  // server runs player, relay and recorder in one cycle whatever the
  // machine does, so the frame-for-frame comparison holds.
  const bool realtime = std::getenv("WIRROW_JACK_NO_REALTIME") == nullptr && can_realtime();
  pid_ = spawn("jackd",
               {"-n", name_, "--sync", realtime ? "--realtime" : "--no-realtime", "-d", "dummy",
                "-r", "48000", "-p", "64"},
               {}, "");
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    jack_status_t status{};
    if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &status)) {
      jack_client_close(c);
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (wait_pid(pid_, 5) == -2) {
      kill(pid_, SIGKILL);
      wait_pid(pid_, 5);
    }
  }
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, bool keep_input)
    : error_file_(temp_file("wirrow-live-stderr")) {
  int pipe_ends[2] = {-1, -1};
  if (keep_input && pipe2(pipe_ends, O_CLOEXEC) == 0)
    input_ = pipe_ends[1];
  pid_ = spawn(program, args, environment, error_file_.string(), pipe_ends[0]);
  if (pipe_ends[0] >= 0)
    close(pipe_ends[0]);
}

Child::~Child() {
  if (input_ >= 0)
    close(input_);
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_pid(pid_, 5);
  }
  std::error_code ec;
  std::filesystem::remove(error_file_, ec);
}

void Child::signal(int number) const {
  kill(pid_, number);
}

int Child::wait(double seconds) {
  const int status = wait_pid(pid_, seconds);
  if (status != -2)
    ended_ = true;
  return status < 0 ? -1 : status;
}

std::string Child::error_text() const {
  std::ifstream in(error_file_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Run run(const std::string& program, const std::vector<std::string>& args) {
  Child c(program, args);
  Run r;
  r.status = c.wait(30);
  r.error = c.error_text();
  return r;
}

Session::Session(const std::string& tag) {
  frames_.resize(1 << 20);
  starts_.resize(frames_.size() + 1);
  bytes_.resize(32 << 20);
  jack_status_t status{};
  player_ = jack_client_open((tag + "-player").c_str(), JackNoStartServer, &status);
  recorder_ = jack_client_open((tag + "-recorder").c_str(), JackNoStartServer, &status);
  if (player_ == nullptr || recorder_ == nullptr)
    return;
  out_ = jack_port_register(player_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  in_ = jack_port_register(recorder_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(player_, play_cycle, this);
  jack_set_process_callback(recorder_, record_cycle, this);
  jack_set_xrun_callback(player_, xrun, this);
  ok_ = out_ != nullptr && in_ != nullptr && jack_activate(player_) == 0 &&
        jack_activate(recorder_) == 0;
}

Session::~Session() {
  if (player_ != nullptr)
    jack_client_close(player_);
  if (recorder_ != nullptr)
    jack_client_close(recorder_);
}

std::string Session::player_port() const {
  return jack_port_name(out_);
}
std::string Session::recorder_port() const {
  return jack_port_name(in_);
}

bool Session::connected(const std::string& from, const std::string& to) const {
  jack_port_t* port = jack_port_by_name(player_, from.c_str());
  return port != nullptr && jack_port_connected_to(port, to.c_str()) != 0;
}

bool Session::wait_for_port(const std::string& name, double seconds) const {
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  while (jack_port_by_name(player_, name.c_str()) == nullptr) {
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Session::connect(const std::string& from, const std::string& to) const {
  // A client's ports are seen as soon as it registers them, but connect
  // only once it is active: a port just waited for may refuse for a
  // moment, so a refusal is tried again for up to 5 s.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int r = jack_connect(player_, from.c_str(), to.c_str());
    if (r == 0 || r == EEXIST)
      return true;
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Session::disconnect(const std::string& from, const std::string& to) const {
  return jack_disconnect(player_, from.c_str(), to.c_str()) == 0;
}

std::int64_t Session::play(const std::vector<Timed>& schedule, std::int64_t lead) {
  // The callback touches the schedule only while played_all_ is false:
  // everything is in place before it becomes false.
  while (!played_all_.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  schedule_ = schedule;
  next_ = 0;
  const std::int64_t origin = static_cast<std::int64_t>(jack_frame_time(player_)) + lead;
  origin_.store(origin, std::memory_order_relaxed);
  // Clients joining and ports connected make the server skip cycles; what
  // counts is what happens while the schedule plays.
  xruns_.store(0, std::memory_order_relaxed);
  played_all_.store(schedule.empty(), std::memory_order_release);
  return origin;
}

int Session::play_cycle(jack_nframes_t frames, void* arg) {
  Session& s = *static_cast<Session*>(arg);
  void* out = jack_port_get_buffer(s.out_, frames);
  jack_midi_clear_buffer(out);
  if (s.played_all_.load(std::memory_order_acquire))
    return 0;
  const std::int64_t origin = s.origin_.load(std::memory_order_relaxed);
  const std::int64_t start = jack_last_frame_time(s.player_);
  const std::vector<Timed>& schedule = s.schedule_;
  while (s.next_ < schedule.size()) {
    const Timed& e = schedule[s.next_];
    const std::int64_t at = origin + e.frame - start;
    if (at >= frames)
      break;
    // An event whose frame has passed (the origin fell mid-cycle) goes at
    // the cycle's start; the test plays from a later origin than now.
    const jack_nframes_t offset = static_cast<jack_nframes_t>(at < 0 ? 0 : at);
    jack_midi_event_write(out, offset, e.bytes.data(), e.bytes.size());
    ++s.next_;
  }
  if (s.next_ == schedule.size())
    s.played_all_.store(true, std::memory_order_release);
  return 0;
}

int Session::record_cycle(jack_nframes_t frames, void* arg) {
  Session& s = *static_cast<Session*>(arg);
  void* in = jack_port_get_buffer(s.in_, frames);
  const std::int64_t start = jack_last_frame_time(s.recorder_);
  const jack_nframes_t count = jack_midi_get_event_count(in);
  std::size_t n = s.recorded_.load(std::memory_order_relaxed);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t e;
    if (jack_midi_event_get(&e, in, i) != 0 || n + 1 >= s.frames_.size() ||
        s.bytes_used_ + e.size > s.bytes_.size())
      continue;
    s.frames_[n] = start + e.time;
    s.starts_[n] = static_cast<std::uint32_t>(s.bytes_used_);
    std::memcpy(s.bytes_.data() + s.bytes_used_, e.buffer, e.size);
    s.bytes_used_ += e.size;
    s.starts_[n + 1] = static_cast<std::uint32_t>(s.bytes_used_);
    ++n;
  }
  s.recorded_.store(n, std::memory_order_release);
  return 0;
}

int Session::xrun(void* arg) {
  static_cast<Session*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

bool Session::wait_for(std::size_t count, double seconds) const {
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  while (recorded_count() < count) {
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<Timed> Session::recorded() const {
  const std::size_t n = recorded_count();
  std::vector<Timed> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].frame = frames_[i];
    out[i].bytes.assign(bytes_.begin() + starts_[i], bytes_.begin() + starts_[i + 1]);
  }
  return out;
}

} // namespace live_test
