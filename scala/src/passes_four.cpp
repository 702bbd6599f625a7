// The block passes four lanes wide (AVX2): the key work, exp2 and the
// tonic in the same registers, for processors without AVX-512 or where the
// load-time check left the eight-lane exp2 off (pass_width()).
#include "passes.h"

#include <cmath>

#include "vexp.h"
#include "vexp_lanes.h"

namespace scala_detail {

#ifdef SCALA_VEXP_X86

#define SCALA_BLOCK_AVX2 __attribute__((target("avx2,fma")))

template <bool Limited>
SCALA_BLOCK_AVX2 static long one_key_four(const Forward& c, const double* in, double* hz, long n);
template <bool Limited>
SCALA_BLOCK_AVX2 static long jump_four(const Forward& c, const double* in, double* hz, long n);
template <bool Limited, bool CheckRange, Lanes L>
SCALA_BLOCK_AVX2 static long one_key_loop(const Forward& c, Key& key, const double* in, double* hz,
                                          long n);

template <bool Limited>
long passes_four(const Forward& c, PassKind kind, const double* in, double* hz, long n) {
  return kind == PassKind::kOneKey ? one_key_four<Limited>(c, in, hz, n)
                                   : jump_four<Limited>(c, in, hz, n);
}

// exp2(e)·tonic in four lanes, bit for bit the C library's exp2 and one
// multiplication, for exponents the pass knows to lie in the range the
// kernel handles (kSure) or checks (kChecked: lanes outside it take the
// scalar call, out of line).
template <Lanes L> SCALA_BLOCK_AVX2 static inline __m256d exp2_times(__m256d e, __m256d tonic) {
  static_assert(L != Lanes::kNearZero, "four lanes test every exponent or none");
  __m256d y = vexp_lanes::Exp2<kFourLaneExp2>::lanes(e);
  if constexpr (L == Lanes::kChecked) {
    const int outside = vexp_lanes::outside_mask(e);
    if (outside != 0)
      y = vexp_lanes::scalar_lanes<vexp_lanes::Exp2<kFourLaneExp2>>(e, y, outside);
  }
  return _mm256_mul_pd(y, tonic);
}

// All ones in the lanes of x outside [first, last], a NaN among them.
SCALA_BLOCK_AVX2 static inline __m256d outside_range4(__m256d x, __m256d first, __m256d last) {
  return _mm256_or_pd(_mm256_cmp_pd(x, first, _CMP_NGE_UQ), _mm256_cmp_pd(x, last, _CMP_NLE_UQ));
}

// The one-key pass four lanes wide: the same steps as one_key_exponents,
// then exp2 and the tonic in the same lanes; stops at the first note off
// the key. `Limited`: the notes are tested against the retuned
// range. What holds for the whole key is tested once, before the loop:
// whether it lies in the retuned range, and whether its exponents lie in
// the range of the exp2 lanes.
template <bool Limited>
SCALA_BLOCK_AVX2 static long one_key_four(const Forward& c, const double* in, double* hz, long n) {
  Key key;
  c.find_key(in[0] - c.mid(), key);
  if (!key.found || !key.share->sounding)
    return 0;
  c.open_short_way(key);
  if (std::isinf(key.whole)) // no short way (every lane would fail)
    return 0;
  // Notes on the short way lie in [whole, whole + 1) (whole + 1 is exact:
  // an integer below 2^34).
  const bool in_range =
      !Limited || (c.first_note() <= key.whole && key.whole + 1.0 <= c.last_note());
  // The exponents of the key, octaves + lo + span·t, run from t = 0 toward
  // t = 1 without turning back (each rounding is monotonic).
  const KeyEntry& k = *key.share;
  const bool sure = lanes_range_holds(k.octaves + k.lo, k.octaves + (k.lo + k.span * 1.0));
  if (in_range)
    return sure ? one_key_loop<Limited, false, Lanes::kSure>(c, key, in, hz, n)
                : one_key_loop<Limited, false, Lanes::kChecked>(c, key, in, hz, n);
  return sure ? one_key_loop<Limited, true, Lanes::kSure>(c, key, in, hz, n)
              : one_key_loop<Limited, true, Lanes::kChecked>(c, key, in, hz, n);
}

// `CheckRange`: the notes of the loop are tested against the retuned
// range (those after it always are, when `Limited`).
template <bool Limited, bool CheckRange, Lanes L>
SCALA_BLOCK_AVX2 static long one_key_loop(const Forward& c, Key& key, const double* in, double* hz,
                                          long n) {
  const KeyEntry& entry = *key.share;
  const __m256d whole = _mm256_set1_pd(key.whole);
  const __m256d lo = _mm256_set1_pd(entry.lo);
  const __m256d span = _mm256_set1_pd(entry.span);
  const __m256d octaves = _mm256_set1_pd(entry.octaves);
  const __m256d first = _mm256_set1_pd(c.first_note());
  const __m256d last = _mm256_set1_pd(c.last_note());
  const __m256d tonic = _mm256_set1_pd(c.tonic());
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  long k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d x = _mm256_loadu_pd(in + k);
    const __m256d t = _mm256_sub_pd(x, whole);
    __m256d failed =
        _mm256_or_pd(_mm256_cmp_pd(t, zero, _CMP_NGE_UQ), _mm256_cmp_pd(t, one, _CMP_NLT_UQ));
    if (CheckRange)
      failed = _mm256_or_pd(failed, outside_range4(x, first, last));
    const int off = _mm256_movemask_pd(failed);
    const __m256d above = _mm256_cmp_pd(t, zero, _CMP_GT_OQ);
    const __m256d along = _mm256_add_pd(lo, _mm256_mul_pd(span, t));
    const __m256d o = _mm256_blendv_pd(lo, along, above);
    if (off != 0) {
      // Notes off the key: those before the first of them are served all
      // the same, so that a glide crossing into the next key goes on from
      // that note in the next pass. The group's other lanes are written
      // too, as a pass may (whatever their values: `L` holds for the notes
      // on the key).
      const int on_key = __builtin_ctz(static_cast<unsigned>(off));
      if (on_key > 0)
        _mm256_storeu_pd(hz + k, exp2_times<L>(_mm256_add_pd(octaves, o), tonic));
      return k + on_key;
    }
    _mm256_storeu_pd(hz + k, exp2_times<L>(_mm256_add_pd(octaves, o), tonic));
  }
  return rest_exact<Limited>(c, key, in, hz, k, n);
}

// The jump pass four lanes wide: the same steps as jump_exponents, the
// exponents into hz; then, over those, exp2 and the tonic
// (exponents_to_hz, as two lanes wide). Stops at the
// first group with a note the jump table leaves to the exact way. Why two
// loops where the one-key pass has one: a group's table reads (the jump
// entries, then exp2's table) make a long chain of steps that wait on each
// other, and in one loop the processor overlapped too few groups; apart,
// each loop's chains are short (measured about 30% faster here).
template <bool Limited>
SCALA_BLOCK_AVX2 static long jump_four(const Forward& c, const double* in, double* hz, long n) {
  const JumpEntry* jumps = c.jumps();
  if (jumps == nullptr)
    return 0;
  const __m256d mid = _mm256_set1_pd(c.mid());
  const __m256d low = _mm256_set1_pd(c.table_low() - 1.0);
  const __m256d high = _mm256_set1_pd(c.table_high());
  const __m128i to_index = _mm_set1_epi32(1 - c.table_first());
  const __m256d first = _mm256_set1_pd(c.first_note());
  const __m256d last = _mm256_set1_pd(c.last_note());
  const __m256d zero = _mm256_setzero_pd();
  long k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d x = _mm256_loadu_pd(in + k);
    __m256d d = _mm256_sub_pd(x, mid);
    d = _mm256_min_pd(_mm256_max_pd(d, low), high); // max gives low for NaN
    // ⌊d⌋, exact: d lies within the table's few hundred keys.
    const __m128i key = _mm256_cvttpd_epi32(_mm256_floor_pd(d));
    const __m128i index = _mm_add_epi32(key, to_index); // 0 ≤ index ≤ keys + 1
    // Four entries of (lo, hi, octaves, span), turned into four of each.
    const __m256d e0 = _mm256_load_pd(&jumps[_mm_cvtsi128_si32(index)].lo);
    const __m256d e1 = _mm256_load_pd(&jumps[_mm_extract_epi32(index, 1)].lo);
    const __m256d e2 = _mm256_load_pd(&jumps[_mm_extract_epi32(index, 2)].lo);
    const __m256d e3 = _mm256_load_pd(&jumps[_mm_extract_epi32(index, 3)].lo);
    const __m256d lo_oct01 = _mm256_unpacklo_pd(e0, e1); // lo0 lo1 oct0 oct1
    const __m256d hi_span01 = _mm256_unpackhi_pd(e0, e1);
    const __m256d lo_oct23 = _mm256_unpacklo_pd(e2, e3);
    const __m256d hi_span23 = _mm256_unpackhi_pd(e2, e3);
    const __m256d lo = _mm256_permute2f128_pd(lo_oct01, lo_oct23, 0x20);
    const __m256d octaves = _mm256_permute2f128_pd(lo_oct01, lo_oct23, 0x31);
    const __m256d hi = _mm256_permute2f128_pd(hi_span01, hi_span23, 0x20);
    const __m256d span = _mm256_permute2f128_pd(hi_span01, hi_span23, 0x31);
    __m256d failed = _mm256_cmp_pd(span, span, _CMP_UNORD_Q);
    if (Limited)
      failed = _mm256_or_pd(failed, outside_range4(x, first, last));
    if (_mm256_movemask_pd(failed) != 0)
      break;
    // The fraction and the choice between lo and hi exactly as in
    // jump_exponents (see there for a zero fraction).
    const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(x)));
    const __m256d below = _mm256_cmp_pd(f, zero, _CMP_LT_OQ);
    const __m256d from = _mm256_blendv_pd(lo, hi, below);
    const __m256d o = _mm256_add_pd(from, _mm256_mul_pd(span, f));
    _mm256_storeu_pd(hz + k, _mm256_add_pd(octaves, o));
  }
  exponents_to_hz(c.tonic(), hz, k); // the second loop
  Key key;
  return k + 4 <= n ? k : rest_exact<Limited>(c, key, in, hz, k, n);
}

#undef SCALA_BLOCK_AVX2

#else // no four-lane passes

template <bool Limited> long passes_four(const Forward&, PassKind, const double*, double*, long) {
  return 0;
}

#endif // SCALA_VEXP_X86

template long passes_four<false>(const Forward&, PassKind, const double*, double*, long);
template long passes_four<true>(const Forward&, PassKind, const double*, double*, long);

} // namespace scala_detail
