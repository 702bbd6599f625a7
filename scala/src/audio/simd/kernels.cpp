// Every target's compilation of the kernels (kernels-inl.h), and the table
// of what each offers. The vector library compiles this file once per
// target (foreach_target.h); the tables are ours, not the library's
// dispatch: the load-time check (dispatch.cpp) decides what runs.

// The targets: the baseline (the C library's calls, the passes in plain
// code), SSSE3, SSE4, AVX2 and AVX-512 on x86-64, NEON on aarch64. Not
// AVX3_DL (nothing the kernels use beyond AVX-512's) or the scalable ARM
// vectors: the kernels read pairs per lane, which needs a fixed width.
#include <hwy/detect_compiler_arch.h>
#if HWY_ARCH_ARM_V7
#define HWY_DISABLED_TARGETS                                                                       \
  (HWY_AVX3_DL | HWY_NEON | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#else
#define HWY_DISABLED_TARGETS (HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
// The baseline too, where it is not the best static target (aarch64).
#define HWY_COMPILE_ALL_ATTAINABLE

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audio/simd/kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "audio/kernel_types.h"
#include "audio/simd/kernels-inl.h"
#include "audio/simd/kernels.h"

HWY_BEFORE_NAMESPACE();
namespace scala_detail::HWY_NAMESPACE {
#if SCALA_SIMD_BODIES

#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
// The baseline: the C library's calls; its kernels serve the passes'
// exponents, the held note and the results.
constexpr std::span<const VexpCandidate> kExpCandidates;
constexpr std::span<const VexpCandidate> kExp2Candidates;
constexpr SimdTarget kTarget = SimdTarget::kScalar;
#else
// The candidates of one variant: its span kernel, and the fast path resp.
// the passes built on the same lanes.
template <unsigned F> constexpr VexpCandidate exp_candidate() {
  return {&span_kernel<Exp<F>>, F, &affine_kernel<Exp<F>>, nullptr, nullptr, kLanes};
}
template <unsigned F> constexpr VexpCandidate exp2_candidate() {
  return {&span_kernel<Exp2<F>>, F, nullptr, &passes<F, false>, &passes<F, true>, kLanes};
}
#endif

#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
#elif HWY_NATIVE_FMA
// x86's C library fuses every step of exp where the processor has FMA and
// none otherwise, and none of exp2 either way; aarch64's fuses every step
// of both and rounds exp's k halfway away from zero.
constexpr VexpCandidate kExpCandidates[] = {
#if HWY_ARCH_ARM
    exp_candidate<kExpRoundAway | 255>(),
#endif
    exp_candidate<255>(), exp_candidate<0>()};
constexpr VexpCandidate kExp2Candidates[] = {
#if HWY_ARCH_ARM
    exp2_candidate<63>(),
#endif
    exp2_candidate<0>()};
#if HWY_TARGET == HWY_AVX2
constexpr SimdTarget kTarget = SimdTarget::kAvx2;
#elif HWY_TARGET == HWY_AVX3
constexpr SimdTarget kTarget = SimdTarget::kAvx512;
#elif HWY_TARGET == HWY_NEON
constexpr SimdTarget kTarget = SimdTarget::kNeon;
#endif
#else
// Without a multiply-add (SSSE3, SSE4) only the variants that fuse nothing.
constexpr VexpCandidate kExpCandidates[] = {exp_candidate<0>()};
constexpr VexpCandidate kExp2Candidates[] = {exp2_candidate<0>()};
#if HWY_TARGET == HWY_SSSE3
constexpr SimdTarget kTarget = SimdTarget::kSsse3;
#else
constexpr SimdTarget kTarget = SimdTarget::kSse4;
#endif
#endif

extern const TargetKernels kKernels;
const TargetKernels kKernels = {kTarget,
                                kLanes,
                                kExpCandidates,
                                kExp2Candidates,
                                {&passes<kSpanExp2, false>, &passes<kSpanExp2, true>},
                                &held_fill,
                                &all_usable};

#endif // SCALA_SIMD_BODIES
} // namespace scala_detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace scala_detail {

const TargetKernels* kernels_of(SimdTarget target) {
  switch (target) {
  case SimdTarget::kScalar:
#if (HWY_TARGETS & HWY_EMU128) && !HWY_BROKEN_EMU128
    return &N_EMU128::kKernels;
#elif HWY_TARGETS & HWY_SCALAR
    return &N_SCALAR::kKernels;
#else
    return nullptr;
#endif
  case SimdTarget::kSsse3:
#if HWY_TARGETS & HWY_SSSE3
    return &N_SSSE3::kKernels;
#else
    return nullptr;
#endif
  case SimdTarget::kSse4:
#if HWY_TARGETS & HWY_SSE4
    return &N_SSE4::kKernels;
#else
    return nullptr;
#endif
  case SimdTarget::kAvx2:
#if HWY_TARGETS & HWY_AVX2
    return &N_AVX2::kKernels;
#else
    return nullptr;
#endif
  case SimdTarget::kAvx512:
#if HWY_TARGETS & HWY_AVX3
    return &N_AVX3::kKernels;
#else
    return nullptr;
#endif
  case SimdTarget::kNeon:
#if (HWY_TARGETS & HWY_NEON) && HWY_ARCH_ARM_A64
    return &N_NEON::kKernels;
#else
    return nullptr;
#endif
  }
  return nullptr;
}

} // namespace scala_detail
#endif // HWY_ONCE
