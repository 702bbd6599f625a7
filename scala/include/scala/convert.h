// Conversions: note number to frequency and frequency to note number.
#pragma once

#include "scala/tuning.h"

extern "C" {

// The frequency in Hz of a note number (fractions, negatives allowed) under
// the tuning, or −1.0 for a note without a frequency (outside the retuned
// range, an unmapped key). Answers a repeated note from the one-entry cache
// and fills it. Sees one whole tuning, old or new, even while the main
// thread changes it. [any thread] No lock, no allocation, no system call.
double scala_notehz(t_scala* x, double note);

// Converts a block as n consecutive calls of scala_notehz would, cache
// included, with one snapshot for the whole block. `in` and `out` may be the
// same buffer. Results are raw (−1.0 for no frequency). [audio thread]
void scala_notehz_block(t_scala* x, const double* in, double* out, long n);

// The result of a conversion for a note without a frequency (outside the
// retuned range, an unmapped key).
inline constexpr double SCALA_NO_FREQUENCY = -1.0;

// What scala_sound_block did with a block.
typedef enum scala_block_result {
  SCALA_BLOCK_DEFAULT = 0, // no tuning in effect: equal temperament from the base
  SCALA_BLOCK_TUNED = 1,   // converted through the tuning
  SCALA_BLOCK_HELD = 2,    // converted, and every output is the same value
} scala_block_result;

// A block as a signal object sounds it, the decision and the whole
// conversion under one state of the tuning. When a non-default tuning is
// in effect (as scala_ineffect reports), out[k] is what scala_notehz_block
// gives in[k], and SCALA_BLOCK_HELD tells a held note's block; otherwise
// (SCALA_BLOCK_DEFAULT) it is the equal-tempered frequency of in[k] from
// the base attribute of that same state, exp(in[k] · SCALA_ET_PER_NOTE +
// SCALA_ET_AT_NOTE0) · base (vector.h). Either way every result that is
// infinite, NaN, subnormal or SCALA_NO_FREQUENCY becomes 0 Hz. Each output
// sample is the conversion of its input as it is when its turn comes: when
// `out` starts d samples after `in` (0 < d < n), the block goes in
// stretches of d samples, each finished before the next is read. Why one
// call: asking scala_ineffect and then converting, or converting the
// stretches by separate calls, takes several looks at the tuning, and a
// change published between them would mix two tunings in one block, or
// take the fast path under a tuning in effect. `in` and `out` may be the
// same buffer or overlap; n ≤ 0 converts nothing. [audio thread] No lock,
// no allocation, no system call, no wait.
scala_block_result scala_sound_block(t_scala* x, const double* in, double* out, long n);

// Maps a note to a scale degree under one whole tuning: writes the
// caller's result[0] = degree, result[1] = 1 when mapped, or (−1, 0).
// [any thread] No lock, no allocation.
void scala_applyKBM(t_scala* x, int32_t* result, double note);

// The frequency of index i (0 ≤ i < scale_size) in octave count q with
// fraction f toward the next degree, degree 0 at `tonic` Hz. An index
// outside the scale is brought into it by a floor split. [any thread] No
// lock, no allocation.
double scala_applySCLOctIndex(t_scala* x, int32_t index, double octaves, double fraction,
                              double tonic);

// The frequency of a whole degree with a fraction, degree 0 at `tonic` Hz,
// under one whole tuning. [any thread] No lock, no allocation.
double scala_applySCL(t_scala* x, int32_t degree, double fraction, double tonic);

// Floor split of degree by size: result[0] = ⌊degree/size⌋, result[1] =
// the index 0..size−1. A size of 0 or below gives (0, degree). The tuning
// object is not read. [any thread]
void scala_octdegree(t_scala* x, int32_t degree, int32_t size, int32_t* result);

// Stores a pair in the one-entry cache, valid for the tuning published
// now. [any thread] No lock, no allocation.
void scala_updateLast(t_scala* x, double note, double hz);

// weight·(end − start) + start, rounded after each operation. [any thread]
double linearinterp(double weight, double start, double end);

// The note number of a frequency, −999.0 for a frequency at or below 0.
// Shares the cache with scala_notehz. [any thread] No lock, no allocation.
double scala_hznote(t_scala* x, double hz);

// Writes result[0] = degree number (whole), result[1] = fraction toward
// the next degree (0 up to 1) for |hz|, into the caller's array of two.
// [any thread] No lock, no allocation.
void scala_hztodeg(t_scala* x, double hz, double* result);

} // extern "C"
