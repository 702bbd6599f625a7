// The factored jump table: the longest period under which a tuning's jump
// table repeats around the middle note, found and checked entry by entry.
#include "audio/factored_jumps.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "audio/forward.h"
#include "audio/key_table.h"

namespace scala_detail {

namespace {

// Whether `factored` reads as `want` for the jump pass: the same span, and
// for a key it serves (a span that is a number) the same other fields, bit
// for bit.
bool reads_as(const JumpEntry& factored, const JumpEntry& want) {
  if (bits_of(factored.span) != bits_of(want.span))
    return false;
  if (std::isnan(want.span))
    return true;
  return bits_of(factored.lo) == bits_of(want.lo) && bits_of(factored.hi) == bits_of(want.hi) &&
         bits_of(factored.octaves) == bits_of(want.octaves);
}

// Tries period p with the range starting at key `first`: each field taken
// from the first key of its row or column that the pass serves, then every
// key of the range checked.
bool try_factor(std::span<const JumpEntry> jumps, int32_t first_key, int32_t p, int32_t first,
                FactoredJumps& out) {
  const auto entry = [&](int32_t key) -> const JumpEntry& {
    return jumps[static_cast<std::size_t>(key - first_key + 1)];
  };
  const int32_t keys = p * kFactoredPeriods;
  // The whole range on the table, the two keys added at its ends apart.
  if (first < first_key || first + keys > first_key + static_cast<int32_t>(jumps.size()) - 2)
    return false;
  const uint32_t magic = factored_magic(p);
  for (int32_t i = 0; i < keys; ++i)
    if (factored_quotient(static_cast<uint32_t>(i), magic) != static_cast<uint32_t>(i / p))
      return false;
  for (int32_t r = 0; r < kFactoredKeys; ++r) {
    out.lo[r] = out.hi[r] = 0.0;
    out.span[r] = std::numeric_limits<double>::quiet_NaN();
  }
  for (int32_t r = 0; r < p; ++r)
    for (int32_t q = 0; q < kFactoredPeriods; ++q) {
      const JumpEntry& e = entry(first + q * p + r);
      if (!std::isnan(e.span)) {
        out.lo[r] = e.lo;
        out.hi[r] = e.hi;
        out.span[r] = e.span;
        break;
      }
    }
  for (int32_t q = 0; q < kFactoredPeriods; ++q) {
    out.octaves[q] = 0.0;
    for (int32_t r = 0; r < p; ++r) {
      const JumpEntry& e = entry(first + q * p + r);
      if (!std::isnan(e.span)) {
        out.octaves[q] = e.octaves;
        break;
      }
    }
  }
  for (int32_t i = 0; i < keys; ++i) {
    const auto q = static_cast<int32_t>(factored_quotient(static_cast<uint32_t>(i), magic));
    const int32_t r = i - q * p;
    JumpEntry factored;
    factored.lo = out.lo[r];
    factored.hi = out.hi[r];
    factored.octaves = out.octaves[q];
    factored.span = out.span[r];
    if (!reads_as(factored, entry(first + i)))
      return false;
  }
  out.period = p;
  out.first = first;
  out.magic = magic;
  return true;
}

} // namespace

void factor_jumps(std::span<const JumpEntry> jumps, int32_t first_key, FactoredJumps& out) {
  out = FactoredJumps{};
  // The longest period first: the widest range. A range that the middle
  // note's key opens (origin 0) or any other place in the period, so that
  // the octave changes where a period does.
  for (int32_t p = kFactoredKeys; p >= 1; --p)
    for (int32_t origin = 0; origin < p; ++origin)
      if (try_factor(jumps, first_key, p, origin - p * (kFactoredPeriods / 2), out))
        return;
  out = FactoredJumps{};
}

} // namespace scala_detail
