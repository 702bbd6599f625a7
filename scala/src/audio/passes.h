// Library-internal: what the block passes, the fast routes of a block's
// conversion, share: their kinds, their contract and their helpers. The
// passes themselves are kernels (simd/kernels-inl.h), one body for every
// target; block.cpp takes the one the dispatch record holds. Not
// installed.
#pragma once

#include <cmath>
#include <cstdint>

#include "audio/forward.h"
#include "audio/kernel_types.h"
#include "audio/ranges.h"
#include "audio/vexp.h"

namespace scala_detail {

// The two passes: notes that stay on one key (a glide, a vibrato) and
// notes that leap from key to key of the key table (random notes, leaps).
//
// A pass (PassesKernel, vexp.h) puts the frequencies of the first notes of
// in[0..n) (n >= 2) into hz, each bit for bit what Forward::exponent, one
// exp2 call and the tonic give it, by the pass `kind`, a vector of notes
// at a time. It returns how many it served, from 0 (it cannot serve the
// first notes) to n, and whether it knows all their frequencies usable
// (usable_value: it checks them as it stores them where the exp2 lanes
// give them, not where exp2_span does after the pass). The jump pass ends
// at the first vector it cannot serve (a note off the table or outside
// the retuned range), the one-key pass at the first note it cannot (off
// its key or outside the range). hz[] beyond the served notes may be
// written too; in[] is only read. `Limited` (the passes' second pointer):
// the retuned range is tested (Forward::limited()). [any thread]
// Allocation-free, no lock, no system call.
// kJumpFactored: the jump pass reading the keys of a factored jump table
// (factored_jumps.h) from registers, where the snapshot has one and the
// target's vectors are four or eight lanes wide; the jump pass otherwise.
enum class PassKind : uint8_t { kOneKey, kJump, kJumpFactored };

// How a pass treats exponents outside the range of the exp2 lanes
// (mend): none can be (kSure); only those near zero can, the pass's
// exponents lying within ±512 (kNearZero: the keys next to the tonic, a
// cheaper test); any can (kChecked). Why test near zero
// at all: the lanes happen to give 1.0 there too, as the C library does,
// but the load-time check vouches for them only within their range.
enum class Lanes : uint8_t { kSure, kNearZero, kChecked };

// hz[k] = exp2(hz[k]) · tonic for k < n: the exponents a pass made, turned
// into its notes' frequencies by exp2_span (the kernel the load-time check
// installed) and the tonic.
inline void exponents_to_hz(double tonic, double* hz, long n) {
  const auto count = static_cast<std::size_t>(n);
  exp2_span({hz, count}, {hz, count});
  for (long k = 0; k < n; ++k)
    hz[k] *= tonic;
}

// The notes after a pass's last whole vector, the exact way, up to one that
// has no frequency; returns where it stopped (n: none had none), usable
// when `usable` (what the pass knew of the notes before k) holds and every
// frequency it gave is usable_value.
template <bool Limited>
inline Served rest_exact(const Forward& c, Key& key, const double* in, double* hz, long k, long n,
                         bool usable) {
  for (; k < n; ++k) {
    double e = 0.0;
    if (!c.exponent<Limited>(in[k], key, e))
      return {k, usable};
    hz[k] = std::exp2(e) * c.tonic();
    usable = usable && usable_value(hz[k]);
  }
  return {n, usable};
}

} // namespace scala_detail
