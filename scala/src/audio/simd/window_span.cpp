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
// Each vector's window from its own least and greatest value, as the
// one-key pass takes a key's from its ends.
template <unsigned F> void window_kernel(const double* in, double* out, std::size_t n) {
  const D d;
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    const V x = hn::LoadU(d, in + k);
    WindowRead read;
    V y;
    if (window_for(hn::GetLane(hn::MinOfLanes(d, x)), hn::GetLane(hn::MaxOfLanes(d, x)),
                   read.window))
      y = Exp2<F>::lanes(x, read);
    else
      y = Exp2<F>::lanes(x);
    hn::StoreU(mend<Exp2<F>, Lanes::kChecked>(x, y), d, out + k);
  }
  if (k < n)
    span_kernel<Exp2<F>>(in + k, out + k, n - k);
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
