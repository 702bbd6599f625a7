// Every variant of fused steps of the exp and exp2 kernels, compiled for
// each vector target that has a multiply-add (the library itself builds
// only the variants it may install), for the tests that check that the
// load-time check tells them apart, and the tools that search inputs
// telling them apart. Not part of the library (scala/CMakeLists.txt:
// wirrow_scala_variants). Not installed.
#pragma once

#include <vector>

#include "audio/kernel_types.h"
#include "audio/simd/targets.h"

namespace scala_detail {

// The kernels of `target` indexed by their fused steps: exp's
// kExpVariants, exp2's kExp2Variants (simd/exp_steps.h). Empty for a target
// without a multiply-add or without kernels in this build. [any thread]
std::vector<VexpKernel> exp_variants(SimdTarget target);
std::vector<VexpKernel> exp2_variants(SimdTarget target);

// The fast-path kernel of `target` on exp's variant `fused`, for the
// variants 0, 127, 128 and 255; null otherwise. [any thread]
VexpAffineKernel exp_affine_variant(SimdTarget target, unsigned fused);

} // namespace scala_detail
