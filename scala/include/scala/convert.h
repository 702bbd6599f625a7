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

// A block as a signal object with a fast path for the default tuning
// converts it, deciding and converting under one state of the tuning: when a
// non-default tuning is in effect (as scala_ineffect reports), converts the
// block as scala_notehz_block does and returns 1, or 2 when it also found
// every output sample to be the same value (a held note); otherwise converts
// nothing, sets *base to the reference frequency of that same state (the
// value the base attribute reads) and returns 0. Why one call: asking
// scala_ineffect and then converting takes two looks at the tuning, and a
// change published between them would convert a block under a tuning that
// is not in effect, or by the fast path under one that is. `in` and `out`
// may be the same buffer; n may be 0. [audio thread]
int scala_notehz_block_ineffect(t_scala* x, const double* in, double* out, long n, double* base);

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
