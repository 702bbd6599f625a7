// The tuning a command works on, as its options give it: a .scl file or a
// scale of the archive by name, a .kbm file, and the middle note, the
// reference note and its frequency. Shared by wirrow-scales (export,
// retune) and wirrow-live, so that both read the same options the same way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <wirrow/ext.h>

#include <scala/scala.h>
#include <scala/scl.h>

#include "layout.h"

namespace wirrow::scales {

// What the tuning options say. Empty strings and unset values leave the
// default (12-tone equal temperament, A4 = 440 Hz).
struct TuningChoice {
  std::string scl_file;
  std::string kbm_file;
  std::string scale_name;
  std::vector<std::string> folders; // searched for the archive first
  std::optional<long> mid;
  std::optional<long> ref;
  std::optional<double> base;
};

// Prints a reader's problem as "FILE:LINE: KIND: REASON" on standard error.
// [main thread]
void report(const std::string& file, const scl::Problem& p, const char* kind);

// Prints a scale's notes and errors with report. [main thread]
void report_scale(const std::string& file, const scl::Scale& scale);

// Names the running program (its argv[0]) for shipped_data(); call it
// first thing in main, before the program changes folder. [main thread]
void set_program(const char* argv0);

// The shipped data folder: WIRROW_DATA, else beside the program, else
// under the configured prefix (the first holding
// scales/scalaarchive.json), with every folder looked at. Found once.
// [main thread]
const app::FoundFolder& shipped_data();

// Adds `folders`, then the shipped data folder, to the host's search path.
// [main thread]
void add_search_folders(const std::vector<std::string>& folders);

struct ObjectFree {
  void operator()(void* o) const { object_free(o); }
};

// A tuning object set up from a TuningChoice, which lives as long as this.
class Tuned {
public:
  // Loads `s`. False after the message on standard error (prefixed with
  // `program`, "wirrow-scales" say); `status` then says the exit status:
  // 2 for options that contradict, 1 for a file or a name that cannot be
  // loaded. [main thread]
  bool load(const TuningChoice& s, int& status, const char* program = "wirrow-scales");
  // The tuning object, owned by this; null before a load. [main thread]
  t_scala* x() const { return x_; }
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }

private:
  std::unique_ptr<t_object, ObjectFree> owner_;
  t_scala* x_ = nullptr;
  // The name of a dump, a .tun or a table; the description of a .scl.
  std::string name_ = "12-TET";
  std::string description_ = "12-tone equal temperament";
};

// The tuning options on a command line: --scl, --kbm, --scale, -p/--path,
// --mid, --ref, --base. add() declares them on `command`, writing into
// `choice`; apply() copies the numbers given into `choice` after parsing.
struct TuningOptions {
  long mid = 0;
  long ref = 0;
  double base = 0;
  CLI::Option* mid_option = nullptr;
  CLI::Option* ref_option = nullptr;
  CLI::Option* base_option = nullptr;

  void add(CLI::App* command, TuningChoice& choice);
  void apply(TuningChoice& choice) const;
};

} // namespace wirrow::scales
