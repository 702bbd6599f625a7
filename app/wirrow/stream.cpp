#include "stream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <wirrow/sysmem.h>

#include "checked.h"
#include "scala/format.h"
#include "session.h"
#include "tuningfiles.h"

namespace wirrow::app {

namespace {

// A token longer than this cannot be a number anyone means; the run stops
// there instead of holding an unbounded word in memory, and the error shows
// the token's beginning followed by "...".
constexpr size_t max_token = 4096;

// True when a read of `fd` would not wait: data or the end of the input is
// there already (a regular file always answers so).
bool input_ready(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

class Streamer {
public:
  Streamer(Session& session, std::ostream& out, long block)
      : session_(session), out_(out), in_(static_cast<size_t>(block)),
        results_(static_cast<size_t>(block)) {}

  // Adds one sample; runs the block when it is full.
  void push(double sample) {
    in_[count_++] = sample;
    if (count_ == in_.size())
      run();
  }

  // Runs the samples gathered so far (a short block) and writes them out.
  void run() {
    if (count_ == 0)
      return;
    std::span<const double> in(in_.data(), count_);
    std::span<double> out(results_.data(), count_);
    session_.run(in, out);
    line_.clear();
    for (double value : out) {
      append_double(line_, value);
      line_ += '\n';
    }
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    count_ = 0;
  }

  void flush() {
    run();
    out_.flush();
  }

private:
  Session& session_;
  std::ostream& out_;
  std::vector<double> in_;
  std::vector<double> results_;
  size_t count_ = 0;
  std::string line_;
};

} // namespace

int run_stream(int input, std::ostream& out, std::ostream& err, std::string_view class_name,
               std::span<const t_atom> atoms, const Options& options) {
  ConsoleToStream console(err);
  Session session(options, out);
  std::string error;
  Report report;
  // --lenient: no checks at all, the object as it was made.
  const bool made = options.lenient
                        ? session.create(class_name, atoms, &error)
                        : create_checked(session, console, class_name, atoms, &report, &error);
  if (!made) {
    err << "wirrow: " << error << '\n';
    return exit_usage;
  }
  if (!session.has_chain()) {
    err << "wirrow: " << class_name << " is not a signal object\n";
    return exit_usage;
  }
  // The console lines are out already; what wirrow found itself follows.
  if (!options.lenient && !report.clean()) {
    out.flush();
    for (const std::string& problem : report.found)
      err << "wirrow: " << problem << '\n';
    err << "wirrow: stopped before reading input (--lenient runs it all the same)\n";
    return exit_input;
  }
  if (auto failure = install_option_lists(session.object(), session.class_name(), options)) {
    err << "wirrow: " << *failure << '\n';
    return exit_usage;
  }
  // Whatever creation printed (notifications) comes before the samples.
  out.flush();

  Streamer streamer(session, out, options.block);
  std::string token;
  token.reserve(max_token + 1);
  // Where the token in hand began: 1-based line and column (in bytes).
  long line = 1;
  long column = 0;
  long token_line = 1;
  long token_column = 1;
  // Ends the token in hand; false when it is not a number.
  auto finish_token = [&]() {
    if (token.empty())
      return true;
    std::optional<double> sample = token.size() > max_token ? std::nullopt : parse_sample(token);
    if (!sample) {
      streamer.flush();
      std::string shown = token.size() > max_token ? escape_text(token.substr(0, max_token)) + "..."
                                                   : escape_text(token);
      err << "wirrow: input: line " << token_line << ", column " << token_column
          << ": not a number: " << shown << '\n';
      return false;
    }
    streamer.push(*sample);
    token.clear();
    return true;
  };

  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t got = ::read(input, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      streamer.flush();
      err << "wirrow: input: " << std::strerror(errno) << '\n';
      return exit_input;
    }
    if (got == 0)
      break;
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[static_cast<size_t>(i)];
      ++column;
      if (charset_isspace(c)) {
        if (!finish_token())
          return exit_input;
        if (c == '\n') {
          ++line;
          column = 0;
        }
        continue;
      }
      if (token.empty()) {
        token_line = line;
        token_column = column;
      }
      token += c;
      if (token.size() > max_token && !finish_token())
        return exit_input;
    }
    // The input pauses: what has been read so far is answered now, so that
    // a program feeding wirrow through a pipe gets its results back.
    if (!input_ready(input))
      streamer.flush();
  }
  if (!finish_token())
    return exit_input;
  streamer.flush();
  return exit_ok;
}

} // namespace wirrow::app
