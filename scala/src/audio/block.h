// Library-internal: a block of notes converted under one snapshot. Not
// installed. block.cpp starts with the block's C entry point, which
// decides the snapshot, then holds every route a block can take but the
// passes (passes.h).
#pragma once

#include <cstdint>

#include "realtime.h"

namespace scala_detail {

// Converts in[0..n) into out[0..n) under `s`, each sample what
// scala_notehz would give it under `s` one call at a time, the object's
// cached pair included: read once before the block, written once after it
// when a note was converted. Returns true when every result is known to be
// positive and normal (usable_value), false when one may not be. in == out
// is allowed, and so is out starting before in; out must not start inside
// (in, in + n). n ≤ 0 does nothing (and returns true).
// [any thread] Allocation-free, no lock, no system call.
bool convert_block(t_scala* x, const Snapshot& s, const double* in, double* out, long n);

// When every in[0..n) has the bits of the note of the pair cached under
// `tag`, fills out[0..n) with its frequency and returns true (the cache
// stays); otherwise writes nothing and returns false. in == out allowed.
// [any thread] Allocation-free, no lock, no system call.
bool held_block(t_scala* x, uint64_t tag, const double* in, double* out, long n);

// Where `out` starts relative to `in`, in samples, when it begins inside
// (in, in + n); 0 otherwise. [any thread]
inline long overlap_ahead(const double* in, const double* out, long n) {
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  if (o <= i || o >= i + static_cast<std::uintptr_t>(n) * sizeof(double))
    return 0;
  return static_cast<long>((o - i) / sizeof(double));
}

} // namespace scala_detail
