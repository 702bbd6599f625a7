// Library-internal: the block passes, the fast routes of a block's
// conversion (block.cpp chooses them). Not installed.
#pragma once

#include "forward.h"

namespace scala_detail {

// The lanes of a pass: two (SSE2, then exp2_span), four (AVX2) or eight
// (AVX-512), exp2 and the tonic in the same lanes for four and eight.
enum class PassWidth : uint8_t { kTwo, kFour, kEight };

// The frequencies of the first notes of in[0..n) into hz, each bit for bit
// what Forward::exponent, one exp2 call and the tonic give it, by the pass
// that fits how they move: the one-key pass when the first two lie less
// than a key apart (a glide, a vibrato), the jump pass when the first
// three each lie a key or more from the one before (random notes, leaps).
// Returns how many it served: from 0 (no pass fits, or it cannot serve the
// first notes) to n; the jump pass ends at the first group it cannot
// serve (a note off the table or outside the retuned range), the one-key
// pass at the first note it cannot (off its key or outside the range). hz[] beyond
// the served notes may be written too; in[] is only read. `Limited`: the
// retuned range is tested (Forward::limited()). `W`: the width, at most
// what pass_width() allows; two lanes wide a pass serves all notes or
// none. [any thread] Allocation-free, no lock, no system call.
template <bool Limited, PassWidth W>
long pass_frequencies(const Forward& c, const double* in, double* hz, long n);

#define SCALA_PASSES(Limited, W)                                                                   \
  extern template long pass_frequencies<Limited, PassWidth::W>(const Forward&, const double*,      \
                                                               double*, long)
SCALA_PASSES(false, kTwo);
SCALA_PASSES(false, kFour);
SCALA_PASSES(false, kEight);
SCALA_PASSES(true, kTwo);
SCALA_PASSES(true, kFour);
SCALA_PASSES(true, kEight);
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

} // namespace scala_detail
