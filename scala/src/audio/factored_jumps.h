// Library-internal: the jump table of a tuning whose keys repeat, factored
// into four tables of sixteen entries, one per field, small enough for the
// jump pass to hold in registers. Not installed.
#pragma once

#include <cstdint>
#include <span>

namespace scala_detail {

struct JumpEntry;

// The most keys a period of the factored table may have, and the periods it
// covers: sixteen (eight below the middle note's key, eight from it up).
inline constexpr int32_t kFactoredKeys = 16;
inline constexpr int32_t kFactoredPeriods = 16;

// The quotient of i by p as the jump pass takes it, (i·magic) >> 16 with
// magic = factored_magic(p): i div p for every 0 ≤ i < kFactoredPeriods·p
// and 1 ≤ p ≤ kFactoredKeys (checked over that whole range by the tests and
// again for each period when a table is factored). Why a multiply and a
// shift: the vector units have no integer division. [any thread]
inline constexpr int kFactoredShift = 16;
constexpr uint32_t factored_magic(int32_t p) {
  return (static_cast<uint32_t>(1) << kFactoredShift) / static_cast<uint32_t>(p) + 1;
}
constexpr uint32_t factored_quotient(uint32_t i, uint32_t magic) {
  return (i * magic) >> kFactoredShift;
}

// Keys first + i for 0 ≤ i < period·kFactoredPeriods, with q = i div period
// and r = i mod period: key first + i reads as the jump entry {lo[r],
// hi[r], octaves[q], span[r]}, bit for bit what the jump table holds for
// it (for a key the jump pass leaves to the exact way, a span that is not
// a number, the other fields whatever). period 0: the table does not factor
// (its keys do not repeat within kFactoredKeys, or the octave changes inside
// a period), and the jump pass reads the table itself.
struct alignas(64) FactoredJumps {
  double lo[kFactoredKeys] = {};
  double hi[kFactoredKeys] = {};
  double span[kFactoredKeys] = {};
  double octaves[kFactoredPeriods] = {};
  int32_t period = 0;
  int32_t first = 0;  // a key: ⌊x − mid⌋
  uint32_t magic = 0; // factored_magic(period)
};

// Factors `jumps` (the jump table: jumps[k − first_key + 1] is key k, as
// KeyTable::jumps) into `out` around key 0, the middle note's: the longest
// period of at most kFactoredKeys keys, and the first key of its range,
// under which every key of the range reads as the table holds it, checked
// key by key and field by field. period 0 when none does. [main thread]
void factor_jumps(std::span<const JumpEntry> jumps, int32_t first_key, FactoredJumps& out);

} // namespace scala_detail
