// The host side: what a program that embeds the host layer calls to load
// plug-ins, create objects by name, run their signal chains and collect the
// console. Used by the command-line host and by the tests.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wirrow/ext.h"

namespace wirrow {

// ---- search path ----------------------------------------------------------

// How far below a search-path folder a plain name is looked for.
enum class SearchDepth {
  // The folder's own entries, then its subfolders, each searched whole
  // before the next, in name order (symbolic links to folders not followed).
  subfolders,
  // The folder's own entries only. Why: a folder the user did not choose
  // for its contents (the working folder, which may be / or a home folder)
  // must neither be walked whole nor give a file from some subfolder.
  folder_only,
};

// Appends a folder to the search path, searched in order of addition and
// as deep as `depth` says. The path keeps its own copy of the text; the
// folder need not exist. [main thread]
void search_path_add(const std::string& folder, SearchDepth depth = SearchDepth::subfolders);
// Empties the search path. Path ids already given out stay valid.
// [main thread]
void search_path_clear();
// A copy of the search path's folders in search order, the caller's own.
// [any thread] Takes a lock and allocates: not from the audio thread.
std::vector<std::string> search_path();

// ---- plug-ins -------------------------------------------------------------

// The file name of the module that defines a class: CLASS + ".so", e.g.
// "notehz~.so"; a new string the caller owns. [any thread]
std::string plugin_file_name(std::string_view class_name);

// Loads a module with dlopen (global symbols, so that its host calls resolve
// against this host layer) and calls its ext_main once. Loading the same
// file again does nothing. On failure returns false and sets *error to one
// line. [main thread]
bool plugin_load(const std::string& path, std::string* error);

// Makes sure class CLASS exists in the "box" name space: if it is not
// registered yet, looks for plugin_file_name(CLASS) in each folder given
// (in order) and loads it. False with *error set when not found ("CLASS:
// can't find FILE in FOLDER, FOLDER", every folder looked in) or not
// loaded. [main thread]
bool plugin_load_class(std::string_view class_name, const std::vector<std::string>& folders,
                       std::string* error);

// ---- objects --------------------------------------------------------------

// Creates an object of a "box" class by name with creation atoms, through
// the class's constructor. Null when the class is unknown or its
// constructor failed. The caller frees it with object_free. [main thread]
void* object_new_box(std::string_view class_name, std::span<const t_atom> atoms);

// ---- console --------------------------------------------------------------

// Where console lines go (without their line break). The default writes the
// line and a line feed to standard error. Passing an empty function restores
// the default. [main thread]
void console_set_sink(std::function<void(std::string_view line)> sink);

// What a console line is: an error (object_error) or information
// (object_post).
enum class ConsoleKind { post, error };

// Where console lines go when they should keep their kind: while set, it
// receives every line with its kind and the plain sink above is not
// called. Passing an empty function returns to the plain sink. Why a
// second sink: a host with its own console (a patching host) shows errors
// apart from information, while the plain sink's users need only the text.
// [main thread]
void console_set_kind_sink(std::function<void(ConsoleKind kind, std::string_view line)> sink);

// Collects console lines while it lives (for tests); restores the previous
// sink when destroyed. Captures nest: the innermost collects. Made,
// read and destroyed on the main thread.
class ConsoleCapture {
public:
  // Becomes the console sink. [main thread]
  ConsoleCapture();
  // Puts the previous sink back. [main thread]
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  // The lines collected so far, without line breaks; the capture's own,
  // valid while it lives. [main thread]
  const std::vector<std::string>& lines() const { return lines_; }
  // Forgets the lines collected so far. [main thread]
  void clear() { lines_.clear(); }

private:
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> previous_;
};

// ---- signal chain ---------------------------------------------------------

// A compiled signal chain over one object with one signal inlet and one
// signal outlet (the shape of every object of this system). compile() calls
// the object's "dsp64" method; run() calls every block routine it added, in
// order.
//
// Threads: construction, compile() and destruction on the main thread, and
// never while run() is running; run() from any one thread at a time (the
// audio thread), which allocates nothing, takes no lock, makes no system
// call and never waits. forget() on the main thread may overlap run(): it
// waits until the audio thread has left a block that may still call the
// forgotten object, so that the object can be freed as soon as it returns.
// Why the main thread waits and not the audio thread: a block must finish
// in its time, whatever the main thread does.
class SignalChain {
public:
  // A chain over `object`, which stays the caller's and must outlive the
  // chain or be forgotten (forget) first. Nothing compiled yet.
  // [main thread]
  explicit SignalChain(void* object, double samplerate = 44100.0, long max_block = 4096);
  // Drops the block routines; the object is not freed. [main thread]
  ~SignalChain();
  SignalChain(const SignalChain&) = delete;
  SignalChain& operator=(const SignalChain&) = delete;

  // Compiles (or recompiles) the chain. False when the object has no
  // "dsp64" method. [main thread] Not while run() is running.
  bool compile();

  // Runs one block of `in.size()` samples (at most max_block) from `in` to
  // `out` (same size); the buffers stay the caller's. `in` and `out` may be
  // the same buffer (in place). Routines of forgotten objects are not
  // called. [audio thread] Any one thread at a time; allocates nothing,
  // takes no lock, makes no system call, never waits.
  void run(std::span<const double> in, std::span<double> out);
  // One block in place: the caller's buffer is both input and output.
  // [audio thread] Any one thread at a time; allocates nothing, takes no
  // lock, makes no system call, never waits.
  void run_in_place(std::span<double> buffer);

  // The largest block run() takes, as given at construction. [any thread]
  long max_block() const { return max_block_; }

  // Stops calling every block routine of `object`, and forgets the chain's
  // object when it is that one (z_dsp_free calls this when a signal object
  // is freed). Returns once no block that run() is in, or will enter, can
  // still call the object: when a block is under way it waits, yielding,
  // until that block has ended. The routines stay in the list, marked, until
  // the next compile(). [main thread] May overlap run().
  void forget(void* object);

private:
  struct Entry {
    void* object;
    t_perfroutine64 routine;
    long flags;
    void* userparam;
    // Cleared by forget(); read by run() before each call.
    std::atomic<bool> live{true};

    Entry(void* o, t_perfroutine64 r, long f, void* u)
        : object(o), routine(r), flags(f), userparam(u) {}
    // Copied only on the main thread while run() is not running (the list
    // grows in compile()).
    Entry(const Entry& other)
        : object(other.object), routine(other.routine), flags(other.flags),
          userparam(other.userparam), live(other.live.load(std::memory_order_relaxed)) {}
    Entry& operator=(const Entry&) = delete;
  };
  friend void ::dsp_add64(void* chain, void* x, t_perfroutine64 routine, long flags,
                          void* userparam);
  void* object_;
  double samplerate_;
  long max_block_;
  std::vector<Entry> entries_;
  // Odd while run() is inside a block: forget() waits for it to change.
  std::atomic<uint64_t> block_state_{0};
};

// ---- observers ------------------------------------------------------------

// Records every object_attr_touch while it lives: (object, attribute name).
// Made, read and destroyed on the main thread.
class TouchLog {
public:
  // Starts observing announcements. [main thread]
  TouchLog();
  // Stops observing. [main thread]
  ~TouchLog();
  TouchLog(const TouchLog&) = delete;
  TouchLog& operator=(const TouchLog&) = delete;
  // The names of the attributes announced so far, in order; the log's own,
  // valid while it lives. [main thread]
  const std::vector<std::string>& names() const { return names_; }
  // Forgets the names recorded so far. [main thread]
  void clear() { names_.clear(); }

private:
  std::vector<std::string> names_;
  long handle_;
};

} // namespace wirrow
