// exp2 through the window lookup of the AVX-512 one-key pass
// (window_avx512.h) for any span, for the long bit-identity check and the
// benchmarks' floor under a glide. Not part of the library
// (scala/CMakeLists.txt: wirrow_scala_variants). Not installed.
#pragma once

#include "audio/kernel_types.h"
#include "audio/simd/targets.h"

namespace scala_detail {

// out[k] = exp2(in[k]) for k < n, any n, in == out allowed: the whole
// vectors through one window of the table when the table points of all
// their values lie among sixteen in a row (as the one-key pass reads a
// narrow key), through the whole table otherwise, in the lanes of exp2's
// variant `fused`
// (Exp2Step bits); values outside the lanes' range take the C library's
// call. Null where `target` has no window lookup (every target but
// AVX-512) or `fused` is no variant. [any thread]
VexpKernel exp2_window_kernel(SimdTarget target, unsigned fused);

} // namespace scala_detail
