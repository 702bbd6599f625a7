// exp2 through the AVX-512 window lookup for any span (window_span.h). Not
// part of the library: the tools link it.
#include <hwy/detect_compiler_arch.h>
#define HWY_DISABLED_TARGETS                                                                       \
  (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audio/simd/window_span.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <utility>

#include "audio/kernel_types.h"
#include "audio/simd/kernels-inl.h"
#include "audio/simd/window_span.h"

HWY_BEFORE_NAMESPACE();
namespace scala_detail::HWY_NAMESPACE {
#if SCALA_SIMD_BODIES && HWY_TARGET == HWY_AVX3
// One window for the whole span from its least and greatest value, as the
// one-key pass takes a key's from its ends; the whole table where they lie
// too far apart.
template <unsigned F> void window_kernel(const double* in, double* out, std::size_t n) {
  const D d;
  const std::size_t whole = n - n % kLanes;
  if (whole > 0) {
    V low = hn::LoadU(d, in);
    V high = low;
    for (std::size_t k = kLanes; k < whole; k += kLanes) {
      low = hn::Min(low, hn::LoadU(d, in + k));
      high = hn::Max(high, hn::LoadU(d, in + k));
    }
    WindowRead read;
    const double least = hn::GetLane(hn::MinOfLanes(d, low));
    const double most = hn::GetLane(hn::MaxOfLanes(d, high));
    if (window_for(least, most, read.window)) {
      // As the pass: no value to mend where the range holds for both ends.
      const auto stage = [&read](V x) { return Exp2<F>::stage(x, read); };
      if (lanes_range_holds(least, most))
        run_ahead<Exp2<F>, Lanes::kSure, false>(in, out, static_cast<long>(whole), splat(1.0),
                                                stage);
      else
        run_ahead<Exp2<F>, Lanes::kChecked, false>(in, out, static_cast<long>(whole), splat(1.0),
                                                   stage);
    } else {
      span_kernel<Exp2<F>>(in, out, whole);
    }
  }
  if (whole < n)
    span_kernel<Exp2<F>>(in + whole, out + whole, n - whole);
}
template <unsigned... F>
VexpKernel window_variant(unsigned fused, std::integer_sequence<unsigned, F...>) {
  static constexpr VexpKernel kernels[] = {&window_kernel<F>...};
  return fused < sizeof...(F) ? kernels[fused] : nullptr;
}
VexpKernel exp2_window_kernel(unsigned fused) {
  return window_variant(fused, std::make_integer_sequence<unsigned, kExp2Variants>{});
}
#endif
} // namespace scala_detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace scala_detail {

VexpKernel exp2_window_kernel(SimdTarget target, unsigned fused) {
#if HWY_TARGETS & HWY_AVX3
  if (target == SimdTarget::kAvx512)
    return N_AVX3::exp2_window_kernel(fused);
#endif
  (void)target;
  (void)fused;
  return nullptr;
}

} // namespace scala_detail
#endif // HWY_ONCE
