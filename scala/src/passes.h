// Library-internal: the block passes, the fast routes of a block's
// conversion, one file per width (passes_two.cpp, passes_four.cpp,
// passes_eight.cpp); block.cpp chooses among them. Not installed.
#pragma once

#include <cmath>
#include <cstdint>

#include "forward.h"
#include "vexp.h"

namespace scala_detail {

// The lanes of a pass: two (SSE2, then exp2_span), four (AVX2) or eight
// (AVX-512), exp2 and the tonic in the same lanes for four and eight.
enum class PassWidth : uint8_t { kTwo, kFour, kEight };

// The two passes: notes that stay on one key (a glide, a vibrato) and
// notes that leap from key to key of the key table (random notes, leaps).
enum class PassKind : uint8_t { kOneKey, kJump };

// The frequencies of the first notes of in[0..n) (n >= 2) into hz, each
// bit for bit what Forward::exponent, one exp2 call and the tonic give it,
// by the pass `kind` at the width the name says. Returns how many it
// served: from 0 (it cannot serve the first notes) to n; the jump pass
// ends at the first group it cannot serve (a note off the table or outside
// the retuned range), the one-key pass at the first note it cannot (off
// its key or outside the range); two lanes wide a pass serves all notes or
// none. hz[] beyond the served notes may be written too; in[] is only
// read. `Limited`: the retuned range is tested (Forward::limited()). Only
// at a width that pass_width() allows; elsewhere they serve nothing.
// [any thread] Allocation-free, no lock, no system call.
template <bool Limited>
long passes_two(const Forward& c, PassKind kind, const double* in, double* hz, long n);
template <bool Limited>
long passes_four(const Forward& c, PassKind kind, const double* in, double* hz, long n);
template <bool Limited>
long passes_eight(const Forward& c, PassKind kind, const double* in, double* hz, long n);

#define SCALA_PASSES(name)                                                                         \
  extern template long name<false>(const Forward&, PassKind, const double*, double*, long);        \
  extern template long name<true>(const Forward&, PassKind, const double*, double*, long)
SCALA_PASSES(passes_two);
SCALA_PASSES(passes_four);
SCALA_PASSES(passes_eight);
#undef SCALA_PASSES

// How wide the passes may run: eight lanes where the processor has AVX-512
// (F and DQ) and the load-time check passed the eight-lane exp2 that they
// evaluate inline, four where it has AVX2 and FMA and the check installed
// the four-lane one, two otherwise. The check that installed a kernel
// vouches for the passes' bits too. [any thread]
PassWidth pass_width();

// Whether the processor has AVX2 and FMA: asked once, when the library is
// loaded (on the thread that loads it), and read, not called, by every held
// block. Why not a function chosen by the loader: its chooser would run
// before a sanitizer's runtime is ready. [any thread] after load
extern const bool kWideVectors;

// Whether the processor also has AVX-512 (F and DQ); as kWideVectors.
// [any thread] after load
extern const bool kWidestVectors;

// ---- shared by the passes of four and eight lanes ----------------------------

// The four-lane exp2 variant that the four-lane passes evaluate inline
// (none of its steps fused): the one the load-time check installs where
// the C library runs its exp2 without fused steps, as it does on every
// x86-64 CPU with AVX2 that this library has met. Where it installs
// another, the passes stay two lanes wide and call exp2_span.
inline constexpr unsigned kFourLaneExp2 = 0;

// How a pass treats exponents outside the range of the exp2 lanes
// (exp2_times): none can be (kSure); only those near zero can, the pass's
// exponents lying within ±512 (kNearZero: the keys next to the tonic, a
// cheaper test; eight lanes only); any can (kChecked). Why test near zero
// at all: the lanes happen to give 1.0 there too, as the C library does,
// but the load-time check vouches for them only within their range.
enum class Lanes : uint8_t { kSure, kNearZero, kChecked };

// Whether every exponent between a and b (both included) lies in the range
// the exp2 lanes handle: both do, with the same sign, so that the interval
// keeps clear of the tiny values around 0 (false for NaN).
inline bool lanes_range_holds(double a, double b) {
  const auto inside = [](double v) {
    const double m = std::fabs(v);
    return m >= 0x1p-54 && m < 512.0;
  };
  return inside(a) && inside(b) && std::signbit(a) == std::signbit(b);
}

// hz[k] = exp2(hz[k]) · tonic for k < n: the exponents a pass made, turned
// into its notes' frequencies by exp2_span (the kernel the load-time check
// installed) and the tonic.
inline void exponents_to_hz(double tonic, double* hz, long n) {
  const auto count = static_cast<std::size_t>(n);
  exp2_span({hz, count}, {hz, count});
  for (long k = 0; k < n; ++k)
    hz[k] *= tonic;
}

// The notes after a pass's last whole group, the exact way, up to one that
// has no frequency; returns where it stopped (n: none had none).
template <bool Limited>
inline long rest_exact(const Forward& c, Key& key, const double* in, double* hz, long k, long n) {
  for (; k < n; ++k) {
    double e = 0.0;
    if (!c.exponent<Limited>(in[k], key, e))
      return k;
    hz[k] = std::exp2(e) * c.tonic();
  }
  return n;
}

} // namespace scala_detail
