// What the fuzz targets share beside tests/support: a quiet console, the
// owner they convert with, reading fuzz bytes, the binary form of atom lists
// that the tuning target reads, and the checks that turn a broken promise
// into a crash that libFuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <scala/scala.h>

#include "support/owner.h"

namespace fuzz {

// Console lines are dropped: every refused input posts one, and printing
// them would cost more than the input. [main thread]
void quiet_console();

// The owner a target converts with (tests/support's owner, which carries
// the tuning attributes): made on the first call, once the console is
// quiet, and kept for the process. [main thread]
test_support::Owner* shared_owner();

// Aborts with a message when a promise of the code under test is broken, so
// that libFuzzer keeps the input that broke it.
void require(bool holds, const char* what);

// Reads fuzz bytes front to back; past the end every read gives 0.
class Bytes {
public:
  explicit Bytes(std::span<const uint8_t> data) : data_(data) {}
  bool empty() const { return pos_ >= data_.size(); }
  uint8_t u8();
  uint64_t u64();
  double f64();
  // Up to `n` bytes as text.
  std::string_view text(size_t n);

private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// The binary form of an atom list: a count byte, then per atom a tag byte
// and its value. Tag 0: an integer from one signed byte; 1: an integer from
// eight bytes; 2: a float from eight bytes (any bit pattern: NaN, infinities
// and subnormals included); 3: a symbol, one byte choosing among a few
// (x, X, none, an empty one, a word). Counts beyond 255 are not written.
void encode_atoms(std::span<const t_atom> atoms, std::vector<uint8_t>& out);
std::vector<t_atom> decode_atoms(Bytes& in);

// Operations of the tuning target's input, one byte each, followed by
// their payload: an atom list, or for `convert` a count byte and that many
// 8-byte note numbers.
enum Op : uint8_t {
  op_scale = 0,   // the scale attribute's setter
  op_map = 1,     // the map attribute's setter
  op_mid = 2,     // the mid attribute's setter, an atom list
  op_ref = 3,     // the ref attribute's setter
  op_base = 4,    // the base attribute's setter
  op_convert = 5, // conversions of the notes given, both ways
  op_library = 6, // scala_set_mid, scala_set_ref, scala_set_base from 8-byte values
  op_reset = 7,   // scalename and mapname with no atoms: default scale and map
  op_update = 8,  // scala_updateScale and scala_updateMap directly
  op_count = 9,
};

// A file of this process for targets that need their input on disk (the
// host reads maps and dictionaries from files). Rewritten for every input.
std::string write_scratch(std::string_view name, std::span<const uint8_t> data);

// Runs the conversions both ways over `notes` and a fixed set of hard note
// numbers (NaN, infinities, huge, negative, fractional), and the scale text
// export, checking what the library promises for any tuning:
// - a block converts exactly as the same notes one by one (bit for bit);
// - after a note n converts to y, the frequency y converts back to n
//   exactly (the shared one-entry cache);
// - a frequency at or below 0 gives −999.0;
// - for a sane scale (finite, ascending offsets, positive period) and a
//   positive finite tonic, the degree position of a frequency within range
//   is a whole degree number and a fraction from 0 to 1;
// - the scale text starts with an empty line and ends with CR LF.
void exercise(t_scala* x, std::span<const double> notes);

} // namespace fuzz
