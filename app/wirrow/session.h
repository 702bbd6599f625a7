// The object a run of wirrow works on: its creation, its signal chain and
// the printing of attribute announcements.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/runtime.h>

#include "options.h"

namespace wirrow::app {

// Reads attribute `name` of `object` through its getter and appends its
// atoms, each after one space. Nothing is appended for an unknown attribute
// or an empty value. [main thread]
void append_attribute_atoms(std::string& line, void* object, t_symbol* name);

// Sends the host's console lines ("CLASS: MESSAGE") to a stream while it
// lives, and the default sink (standard error) back afterwards. It also
// keeps the error lines posted since the last take() (information lines
// are written only), so that the caller can tell whether an action posted
// a mistake; while held (hold(true)) the lines are kept only, not written.
// [main thread]
class ConsoleToStream {
public:
  explicit ConsoleToStream(std::ostream& err);
  ~ConsoleToStream();
  ConsoleToStream(const ConsoleToStream&) = delete;
  ConsoleToStream& operator=(const ConsoleToStream&) = delete;

  // The lines posted since the last call, which are forgotten.
  std::vector<std::string> take();
  void hold(bool held) { held_ = held; }

private:
  std::vector<std::string> lines_;
  bool held_ = false;
};

// Holds at most one object at a time, with its compiled signal chain. With
// options.notify, prints "notify ATTR ATOMS..." on `out` for every
// attribute announcement while the session lives. The options and the
// stream must outlive the session. [main thread]
class Session {
public:
  Session(const Options& options, std::ostream& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the class's plug-in if needed and gives the class, or null with
  // *error holding one line.
  const t_class* load_class(std::string_view class_name, std::string* error);

  // Frees the current object, then loads the class's plug-in if needed and
  // creates an object of it with the creation atoms. On failure there is no
  // current object, *error holds one line and the result is false.
  bool create(std::string_view class_name, std::span<const t_atom> atoms, std::string* error);

  // Frees the current object, if any.
  void release();

  // The current object (null when none) and the name of its class.
  void* object() const { return object_; }
  const std::string& class_name() const { return class_name_; }

  // True when the current object has a signal chain (a "dsp64" method).
  bool has_chain() const { return chain_ != nullptr; }

  // Runs `in` through the chain in blocks of options.block samples into
  // `out` (same size), in place in `out` when options.in_place. Requires
  // has_chain(). `in` and `out` may be the same buffer. Allocates nothing.
  void run(std::span<const double> in, std::span<double> out);

private:
  static void announce(void* object, t_symbol* name, void* context);

  const Options& options_;
  std::ostream& out_;
  void* object_ = nullptr;
  std::string class_name_;
  std::unique_ptr<SignalChain> chain_;
  long observer_ = 0;
};

} // namespace wirrow::app
