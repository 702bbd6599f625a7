// A tuning as a value: a scale, a keyboard map, the middle and reference
// notes and the reference frequency, with the conversions between note
// numbers and frequencies. Needs no host object and no host call from its
// user: link the target wirrow::tuning, which carries a private copy of
// everything it runs on (its C and C++ names prefixed "wirrow_tuning_"),
// so that it links into a Pd external, another plug-in or a plain program
// without meeting the host's names.
//
//   wirrow::Tuning t;                       // 12-tone equal temperament, 69 = 440 Hz
//   if (auto problems = t.load_scl("my.scl"); !problems.empty())
//     ...                                   // {line, message} each; t unchanged
//   double hz = t.hz(61.5);
//
// Underneath, each tuning is a tuning object of the library (scala_new on
// an owner of its own) driven by the same calls that the notehz~ object and
// the C interface make: every result equals, bit for bit, what the C
// interface gives for the same settings. Nothing here throws for bad input
// (a file that cannot be read, a malformed scale, a name not in the
// archive): it is reported as problems. Out of memory is std::bad_alloc.
//
// Threads. A tuning has one owner thread at a time, which makes, copies,
// moves, changes and destroys it (the functions marked [owner thread]).
// The conversions (hz, note, degree, convert) may run on any thread,
// an audio thread among them, while the owner thread changes the tuning:
// each conversion sees one whole tuning, old or new, and takes no lock,
// allocates nothing and makes no system call. Different tunings may have
// different owner threads: what they share inside is guarded (a lock that
// only the owner-thread functions take). A tuning must not be destroyed,
// assigned to or moved from while a conversion through it runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wirrow {

// Something wrong with a file or a setting: the 1-based line of the file
// it was found on (0 for the file as a whole, or for a setting), and what
// is wrong, in the words the library's readers use ("can't read file").
struct Problem {
  int line = 0;
  std::string message;
  friend bool operator==(const Problem&, const Problem&) = default;
};

// The degree a frequency falls on: the whole degree number counted from
// degree 0 at the middle note (octaves included), and the fraction of the
// way to the next degree (0 up to 1).
struct Degree {
  double number = 0.0;
  double fraction = 0.0;
  friend bool operator==(const Degree&, const Degree&) = default;
};

// Copyable and movable. A copy is a tuning of its own with the same scale,
// map, notes, frequency and names, converting bit for bit alike; changing
// one leaves the other as it was. A moved-from tuning holds nothing: its
// conversions give no_frequency (note: no_note), its loads and
// set_scale_name report a problem, the other setters change nothing, the
// getters give the defaults; assign to it to use it again.
class Tuning {
public:
  // The result of hz() for a note without a frequency (outside the map's
  // retuned range, or an unmapped key).
  static constexpr double no_frequency = -1.0;
  // The result of note() for a frequency at or below 0.
  static constexpr double no_note = -999.0;

  // Twelve-tone equal temperament, middle note 60, note 69 at 440 Hz, no
  // map. [owner thread]
  Tuning();
  // A copy (see above). [owner thread] of both tunings; conversions
  // through `other` may go on meanwhile. Assignment gives this tuning a new
  // tuning object: no conversion through it may run meanwhile.
  Tuning(const Tuning& other);
  Tuning& operator=(const Tuning& other);
  // Takes over `other`'s tuning object; `other` holds nothing afterwards.
  // No conversion through either may run meanwhile. [owner thread]
  Tuning(Tuning&& other) noexcept;
  Tuning& operator=(Tuning&& other) noexcept;
  // [owner thread] No conversion through it may still run.
  ~Tuning();

  // ---- settings -------------------------------------------------------------
  // Each returns the problems found: empty when the setting was installed;
  // otherwise the tuning is as it was before the call.

  // Reads a Scala scale file (.scl) and installs its scale; the map, the
  // notes and the frequency stay. The tuning then counts as retuned (what
  // notehz~ does with --scl). The reader's errors come back with their
  // lines. [owner thread]
  std::vector<Problem> load_scl(const std::filesystem::path& file);
  // As above; `notes` receives what the reader found worth saying about a
  // file it could use (ratio terms beyond 64 bits, say), or is emptied.
  std::vector<Problem> load_scl(const std::filesystem::path& file, std::vector<Problem>& notes);

  // Reads a keyboard-map file (.kbm) with the library's lenient reader and
  // installs its map, and with it the file's middle note, reference note
  // and reference frequency. [owner thread]
  std::vector<Problem> load_kbm(const std::filesystem::path& file);
  // As above; `warnings` receives the warnings about a file it could use
  // (a reference note on an unmapped key, fewer entries than the map size,
  // ...), the same, with the same lines, as every loader of map files
  // tells (scala/kbm.h), or is emptied.
  std::vector<Problem> load_kbm(const std::filesystem::path& file, std::vector<Problem>& warnings);

  // load_kbm for a file whose name ends in ".kbm" (in any letter case),
  // load_scl for any other. [owner thread]
  std::vector<Problem> load(const std::filesystem::path& file);

  // Installs the named scale of the archive (see set_archive_folder), as
  // the scalename attribute does; "" or "none" returns to twelve-tone
  // equal temperament and clears the name. A name not in the archive, or
  // an archive that cannot be found or read, is a problem on line 0 with
  // the library's message and, for a name the archive lacks, the nearest
  // names it holds, as wirrow and Pd give them ("werck33: no named scale;
  // did you mean: werck3, werck1, werck4?"). [owner thread]
  std::vector<Problem> set_scale_name(std::string_view name);

  // The middle note (degree 0 of the scale sounds there), clamped to 0..127
  // as the mid attribute clamps it. [owner thread]
  void set_mid(int note);
  // The reference note, which sounds at the reference frequency, clamped to
  // 0..127 as the ref attribute clamps it. [owner thread]
  void set_ref(int note);
  // The reference frequency in Hz; as the base attribute takes it, a value
  // at or below 0 gives 440 Hz (a NaN is kept, and every frequency is then
  // NaN). [owner thread]
  void set_base(double hz);

  // The settings as installed. [owner thread]
  int mid() const;
  int ref() const;
  double base() const;
  // The named scale last installed, or "" (none, or a scale from a file).
  std::string scale_name() const;
  // The number of degrees of the scale (12 for the default).
  int scale_size() const;

  // ---- conversions ----------------------------------------------------------
  // [any thread] Lock-free, allocation-free, no system call; each sees one
  // whole tuning. They share a one-entry cache of the last pair converted,
  // as every conversion of the library does; it changes no result.

  // The frequency in Hz of a note number (fractions and negative numbers
  // allowed), exactly as scala_notehz gives it: no_frequency for a note
  // without one. This is what notehz~ plays whenever a tuning is in effect
  // (a scale loaded or named, mid or ref changed), except that it plays
  // no_frequency as 0 Hz. With none in effect notehz~ plays an equal
  // temperament of its own from the base frequency, while this stays the
  // library's conversion, from a tonic computed from note 69 at the base
  // (a new Tuning computes it; note 69 gives the base frequency itself).
  double hz(double note) const noexcept;
  // The note number of a frequency, exactly as scala_hznote gives it:
  // no_note for a frequency at or below 0.
  double note(double hz) const noexcept;
  // The degree of a frequency, exactly as scala_hztodeg gives it (of |hz|).
  Degree degree(double hz) const noexcept;
  // Converts a block of note numbers: out[k] = hz(in[k]) for k below the
  // shorter span's size, with one look at the tuning for the whole block
  // (as scala_notehz_block). `in` and `out` may be the same memory. Returns
  // the number of values converted; the rest of `out` is left as it was.
  // [audio thread] or any other.
  std::size_t convert(std::span<const double> in, std::span<double> out) const noexcept;

  // ---- the archive ------------------------------------------------------------

  // The folder whose "scales/scalaarchive.json" set_scale_name reads, for
  // every tuning of the process. The default is the folder the environment
  // variable WIRROW_DATA names, when set and not empty, else the installed
  // package's data folder under the prefix it was configured for (for the
  // Debian package /usr/share/wirrow; CMake's wirrow_DATA_DIR says where an
  // installation moved elsewhere keeps it). The archive is
  // read again on the next named load. [owner thread] of any tuning (it
  // takes the lock that they share).
  static void set_archive_folder(const std::filesystem::path& folder);
  // The folder set or the default. [owner thread] of any tuning.
  static std::filesystem::path archive_folder();

private:
  // The owner object and its tuning object (tuning_value.cpp).
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace wirrow
