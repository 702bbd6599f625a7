// Library-internal: the forward conversion's table of the keys around the
// middle note. Not installed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/factored_jumps.h"

namespace scala_detail {

struct DegreeSearch;
template <class T> class TableRegistry;

// What one key gives every note on it in the forward conversion: the
// exponent of 2 is octaves + lo + span·f for a fraction f > 0, octaves +
// hi + span·f for f < 0, octaves + lo for a zero fraction (see
// Forward::exponent, forward.h).
struct KeyEntry {
  double octaves = 0.0;  // q·period of the key's degree
  double lo = 0.0;       // offset of the degree's index
  double hi = 0.0;       // offset of the next index
  double span = 0.0;     // hi − lo
  bool sounding = false; // the key plays a degree
};

// A key as the block conversion's pass over notes that jump from key to
// key reads it (jump_pass, simd/kernels-inl.h): pairs that load as one
// 16-byte unit each.
// A key it must leave to the exact way (one that plays nothing or whose
// span is not finite) has a span that is not a number.
struct alignas(32) JumpEntry {
  double lo = 0.0;
  double hi = 0.0;
  double octaves = 0.0;
  double span = 0.0;
};

// The keys around the middle note worked out ahead by the forward
// conversion's own key mapping (Forward::key_at, forward.h), so that a note on one of them
// costs a table read rather than two floor splits: entries[k − first] is
// key k, the key of notes with ⌊x − mid⌋ = k. What a key gives depends on
// the scale and the map only, so one table serves every snapshot of them.
struct KeyTable {
  int32_t first = 0;
  std::vector<KeyEntry> entries;
  // The same keys and one more at each end, first − 1 up to first +
  // entries.size(), those two left to the exact way: jumps[k − first + 1]
  // is key k.
  std::vector<JumpEntry> jumps;
  // The jump table factored by the period its keys repeat with, where they
  // do (factored_jumps.h): what the jump pass reads from registers.
  FactoredJumps factored;
  // What it was built from: the degree index of its offsets (held, so that
  // the index cannot be freed and another take its address while the
  // table lives), the map (which the snapshots that hold the table read as
  // their entries), the period, the map's size and octave degree.
  std::shared_ptr<const DegreeSearch> search;
  std::vector<int32_t> map;
  double period = 0.0;
  int32_t map_size = 0;
  int32_t octave_degree = 0;
};

struct Snapshot;

// The key table for a snapshot whose other fields are set (its degree
// index among them): `previous` when it was built from the same scale and
// map (bit for bit; `same_offsets` tells whether the offsets are those
// `previous` was built from), else the one of any snapshot in the process
// built from them, else a new one. What a key gives does not depend on the
// middle note, the reference or the note range, so objects that differ
// only there share it too. Never null; throws std::bad_alloc when out of
// memory. [main thread]
std::shared_ptr<const KeyTable>
key_table(const Snapshot& s, const std::shared_ptr<const KeyTable>& previous, bool same_offsets);

// The process's live key tables. For tests. [main thread]
TableRegistry<KeyTable>& key_tables();

} // namespace scala_detail
