// Library-internal: the block passes, the fast routes of a block's
// conversion (block.cpp chooses them). Not installed.
#pragma once

#include "forward.h"

namespace scala_detail {

// The frequencies of the first notes of in[0..n) into hz, each bit for bit
// what Forward::exponent, one exp2 call and the tonic give it, by the pass
// that fits how they move: the one-key pass when the first two lie less
// than a key apart (a glide, a vibrato), the jump pass when the first
// three each lie a key or more from the one before (random notes, leaps).
// Returns how many it served: from 0 (no pass fits, or it cannot serve the
// first notes) to n; a pass ends at the first group it cannot serve (a note
// off its key, off the table or outside the retuned range). hz[] beyond
// the served notes may be written too; in[] is only read. `Limited`: the
// retuned range is tested (Forward::limited()). `Four`: the four-lane
// passes, which only four_lane_passes_on() allows; otherwise two lanes
// wide, serving all notes or none. [any thread] Allocation-free, no lock,
// no system call.
template <bool Limited, bool Four>
long pass_frequencies(const Forward& c, const double* in, double* hz, long n);

extern template long pass_frequencies<false, false>(const Forward&, const double*, double*, long);
extern template long pass_frequencies<false, true>(const Forward&, const double*, double*, long);
extern template long pass_frequencies<true, false>(const Forward&, const double*, double*, long);
extern template long pass_frequencies<true, true>(const Forward&, const double*, double*, long);

// Whether the four-lane passes may run: the processor has AVX2 and FMA and
// the load-time check installed the four-lane exp2 they evaluate inline
// (then that check vouches for their bits too). [any thread]
bool four_lane_passes_on();

// Whether the processor has AVX2 and FMA: asked once, when the library is
// loaded (on the thread that loads it), and read, not called, by every held
// block. Why not a function chosen by the loader: its chooser would run
// before a sanitizer's runtime is ready. [any thread] after load
extern const bool kWideVectors;

} // namespace scala_detail
