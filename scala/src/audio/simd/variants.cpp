// Every variant of the kernels, per target with a multiply-add (variants.h).
// Not part of the library: the tests and the tools link it.
#include <hwy/detect_compiler_arch.h>
// Highway compiles this file once per enabled target. Each pass puts its own set of kernel lists
// into that target's namespace, and the last pass (HWY_ONCE) adds the functions that pick a
// namespace by SimdTarget. This mask must be defined before Highway's headers, which work out the
// target list from it.
#define HWY_DISABLED_TARGETS                                                                       \
  (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must follow the file if
// it moves.
#define HWY_TARGET_INCLUDE "audio/simd/variants.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <utility>

#include "audio/kernel_types.h"
#include "audio/simd/kernels-inl.h"
#include "audio/simd/variants.h"

HWY_BEFORE_NAMESPACE();
namespace scala_detail::HWY_NAMESPACE {
#if SCALA_SIMD_BODIES && HWY_NATIVE_FMA && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
// The pack runs 0, 1, 2 and so on, so element F of the list is the kernel whose fused-step mask is
// F.
template <unsigned... F> std::vector<VexpKernel> all_exp(std::integer_sequence<unsigned, F...>) {
  return {&span_kernel<Exp<F>>...};
}
template <unsigned... F> std::vector<VexpKernel> all_exp2(std::integer_sequence<unsigned, F...>) {
  return {&span_kernel<Exp2<F>>...};
}
std::vector<VexpKernel> exp_variants() {
  return all_exp(std::make_integer_sequence<unsigned, kExpVariants>{});
}
std::vector<VexpKernel> exp2_variants() {
  return all_exp2(std::make_integer_sequence<unsigned, kExp2Variants>{});
}
// The mask is a template argument, so a run-time value needs one case per instantiated kernel: 127
// sets the low seven bits, 128 only the eighth, 255 all eight.
VexpAffineKernel exp_affine_variant(unsigned fused) {
  switch (fused) {
  case 0:
    return &affine_kernel<Exp<0>>;
  case 127:
    return &affine_kernel<Exp<127>>;
  case 128:
    return &affine_kernel<Exp<128>>;
  case 255:
    return &affine_kernel<Exp<255>>;
  }
  return nullptr;
}
#define SCALA_TEST_VARIANTS 1
#endif
} // namespace scala_detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace scala_detail {

using scala_detail::SimdTarget;

// Nothing here asks the processor what it supports: the caller must do so before running a
// returned kernel.
std::vector<scala_detail::VexpKernel> exp_variants(SimdTarget target) {
  // Each case needs its guard, because a target's namespace exists only if a pass compiled it.
  switch (target) {
#if HWY_TARGETS & HWY_AVX2
  case SimdTarget::kAvx2:
    return scala_detail::N_AVX2::exp_variants();
#endif
#if HWY_TARGETS & HWY_AVX3
  case SimdTarget::kAvx512:
    return scala_detail::N_AVX3::exp_variants();
#endif
#if (HWY_TARGETS & HWY_NEON) && HWY_ARCH_ARM_A64
  // NEON on 32-bit Arm has no vectors of doubles.
  case SimdTarget::kNeon:
    return scala_detail::N_NEON::exp_variants();
#endif
  default:
    return {};
  }
}

std::vector<scala_detail::VexpKernel> exp2_variants(SimdTarget target) {
  switch (target) {
#if HWY_TARGETS & HWY_AVX2
  case SimdTarget::kAvx2:
    return scala_detail::N_AVX2::exp2_variants();
#endif
#if HWY_TARGETS & HWY_AVX3
  case SimdTarget::kAvx512:
    return scala_detail::N_AVX3::exp2_variants();
#endif
#if (HWY_TARGETS & HWY_NEON) && HWY_ARCH_ARM_A64
  case SimdTarget::kNeon:
    return scala_detail::N_NEON::exp2_variants();
#endif
  default:
    return {};
  }
}

scala_detail::VexpAffineKernel exp_affine_variant(SimdTarget target, unsigned fused) {
  switch (target) {
#if HWY_TARGETS & HWY_AVX2
  case SimdTarget::kAvx2:
    return scala_detail::N_AVX2::exp_affine_variant(fused);
#endif
#if HWY_TARGETS & HWY_AVX3
  case SimdTarget::kAvx512:
    return scala_detail::N_AVX3::exp_affine_variant(fused);
#endif
#if (HWY_TARGETS & HWY_NEON) && HWY_ARCH_ARM_A64
  case SimdTarget::kNeon:
    return scala_detail::N_NEON::exp_affine_variant(fused);
#endif
  // With every case compiled out, nothing else would use the parameter.
  default:
    (void)fused;
    return nullptr;
  }
}

} // namespace scala_detail
#endif // HWY_ONCE
