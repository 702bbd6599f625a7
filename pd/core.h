// The notehz~ object for Pure Data, as the host layer's side sees it: the
// plug-in's object made and driven through the host layer and the tuning
// library, behind plain types only. Why plain types: Pd's m_pd.h and the
// host layer's headers define the same names (t_atom, t_symbol, t_object,
// class_new, outlet_new, ...), so no translation unit may see both; this
// interface is all that passes between the two.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace notehz_pd {

// One atom of a message: a number or a word.
struct Value {
  bool is_word = false;
  double number = 0.0;
  std::string word;
};

// What an object hands back to its patch. The functions are called on the
// main thread only, while a call of the object runs (creation, message).
struct Sinks {
  // A message for the right outlet: selector and atoms ("mid" 62, ...).
  std::function<void(const std::string& selector, const std::vector<Value>& atoms)> outlet;
  // A console line ("notehz~: werck33: no named scale"); `error` is true
  // for what the plug-in posts as an error.
  std::function<void(bool error, const std::string& line)> console;
  // The full path of a file of that name as the patch finds it (beside the
  // object's patch, then on Pd's search path, then beside each patch that
  // holds that one, out to the top-level patch), or empty when it is not
  // found.
  std::function<std::string(const std::string& name)> locate;
  // The patch's folder: files written by a relative name go there.
  std::string patch_folder;
};

// Registers the plug-in's class with the host layer inside the external,
// once per process; `external_folder` is the folder of the external's
// binary, whose scales/scalaarchive.json is the shipped archive.
// `fallback` receives the console lines posted while no object's call
// runs. Calling it again does nothing. [main thread]
void setup(const std::string& external_folder,
           std::function<void(bool error, const std::string& line)> fallback);

// The selectors Object::message understands, for the patch side to
// register as methods. [any thread]
const std::vector<std::string>& message_names();

// One notehz~ object.
class Object {
public:
  // Makes the plug-in's object with the creation atoms (a first word names
  // an archived scale; "@name values..." settings). Null when it cannot be
  // made; the console has been told why, and of settings not taken as
  // given. [main thread]
  static std::unique_ptr<Object> create(const std::vector<Value>& args, Sinks sinks);
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // A message to the object's left inlet: scale, mid, ref, base, map,
  // scalename, mapname (attribute settings), get ATTR, hznote F,
  // hztodeg F, scaletext [FILE], archive [DIR], scl FILE, kbm FILE,
  // read FILE, search [PATTERN]. Answers and the plug-in's notifications
  // go to the outlet sink; the plug-in's console lines, then what the
  // adapter finds wrong with a setting (as the command-line host words
  // it), go to the console sink. [main thread]
  void message(const std::string& selector, const std::vector<Value>& args);

  // Prepares blocks of `block` samples: compiles the plug-in's signal
  // chain. [main thread] Not while perform runs.
  void prepare(int block);

  // Converts n note numbers into frequencies in Hz, each the plug-in's
  // double result rounded once to float (0 where the plug-in writes 0).
  // `in` and `out` may be the same buffer. Any n: the plug-in takes the
  // block in chunks. [audio thread] No lock, no allocation, no system call.
  void perform(const float* in, float* out, int n);

  // The host side's state (core.cpp): the plug-in's object and its signal
  // chain.
  struct Impl;

private:
  explicit Object(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace notehz_pd
