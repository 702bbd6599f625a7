// Library-internal: a block of notes converted under one snapshot. Not
// installed. block.cpp holds every route a tuned block can take but the
// passes (passes.h, simd/kernels-inl.h); sound.cpp, the block's entry
// point, decides the snapshot.
#pragma once

#include <cstdint>

#include "realtime.h"

namespace scala_detail {

// Converts in[0..n) into out[0..n) under `s`, each sample what
// scala_notehz would give it under `s` one call at a time, the object's
// cached pair included: read once before the block, written once after it
// when the block leaves another pair. The block goes `stretch` samples at
// a time (≤ 0: all at once), each stretch finished before the next is
// read; `sound`: finished as a signal object sounds it (clean_tuned where
// a result is not usable), else left raw. Returns true when every raw
// result is known to be positive and normal (usable_value), false when
// one may not be. in == out is allowed, and so is out starting before in;
// out may start inside (in, in + n) only `stretch` samples after in.
// n ≤ 0 does nothing (and returns true). [any thread] Allocation-free,
// no lock, no system call.
bool convert_block(t_scala* x, const Snapshot& s, const double* in, double* out, long n,
                   long stretch = 0, bool sound = false);

// When every in[0..n) has the bits of the note of the pair cached under
// `tag`, fills out[0..n) with its frequency and returns true (the cache
// stays); otherwise writes nothing and returns false. in == out allowed.
// [any thread] Allocation-free, no lock, no system call.
bool held_block(t_scala* x, uint64_t tag, const double* in, double* out, long n);

} // namespace scala_detail
