// Library-internal: what each target's compilation of the kernels
// (kernels-inl.h) offers the load-time choice (dispatch.h). Not installed.
#pragma once

#include <cstdint>
#include <span>

#include "audio/kernel_types.h"
#include "audio/simd/targets.h"
#include "audio/vexp.h"

namespace scala_detail {

// Fills out[0..n) with hz when every in[0..n) has the bits of `held` and
// returns true; otherwise writes nothing and returns false. in == out
// allowed. [any thread] Allocation-free.
using HeldKernel = bool (*)(const double* in, double* out, long n, std::uint64_t held, double hz);

// Whether every y[0..n) is positive and normal (DBL_MIN ≤ y ≤ DBL_MAX).
// [any thread] Allocation-free.
using UsableKernel = bool (*)(const double* y, long n);

// One target's kernels. `exp`, `exp2`: the candidates in order of
// preference (the variants of fused steps the C libraries met so far run
// on such a processor); empty for kScalar. `span_passes`: the passes that
// leave exp2 to exp2_span, for when no exp2 candidate passes the check
// ([Limited]). Constant, for the life of the process.
struct TargetKernels {
  SimdTarget target;
  unsigned lanes; // doubles in a vector
  std::span<const VexpCandidate> exp;
  std::span<const VexpCandidate> exp2;
  PassesKernel span_passes[2];
  HeldKernel held;
  UsableKernel usable;
};

// The kernels of `target` in this build, or null when it has none (a
// target of another architecture). Says nothing of the processor (runs()).
// [any thread]
const TargetKernels* kernels_of(SimdTarget target);

} // namespace scala_detail
