// The block passes eight lanes wide (AVX-512): the same passes as four
// lanes wide (passes_four.cpp), step for step, on 64-byte vectors, their
// exp2 the eight-lane kernel that the load-time check passed
// (pass_width()). The one-key pass reads exp2's table from a window of it
// held in registers where the key is narrow enough.
#include "passes.h"

#include <cmath>

#include "vexp.h"
#include "vexp_lanes.h"

namespace scala_detail {

#ifdef SCALA_VEXP_X86

#define SCALA_BLOCK_AVX512 __attribute__((target("avx512f,avx512dq,avx2,fma")))

template <bool Limited>
SCALA_BLOCK_AVX512 static long one_key_eight(const Forward& c, const double* in, double* hz,
                                             long n);
template <bool Limited>
SCALA_BLOCK_AVX512 static long jump_eight(const Forward& c, const double* in, double* hz, long n);

template <bool Limited>
long passes_eight(const Forward& c, PassKind kind, const double* in, double* hz, long n) {
  return kind == PassKind::kOneKey ? one_key_eight<Limited>(c, in, hz, n)
                                   : jump_eight<Limited>(c, in, hz, n);
}

// exp2(e)·tonic in eight lanes, as exp2_times, the table read by `look`.
template <Lanes L, class Lookup>
SCALA_BLOCK_AVX512 static inline __m512d exp2_times8(__m512d e, __m512d tonic, const Lookup& look) {
  __m512d y = vexp_lanes::Exp2Wide<kFourLaneExp2>::lanes(e, look);
  if constexpr (L != Lanes::kSure) {
    const __mmask8 outside =
        L == Lanes::kChecked
            ? vexp_lanes::outside_mask(e)
            : _mm512_cmp_pd_mask(_mm512_abs_pd(e), _mm512_set1_pd(0x1p-54), _CMP_LT_OQ);
    if (outside != 0)
      y = vexp_lanes::scalar_lanes8<vexp_lanes::Exp2Wide<kFourLaneExp2>>(e, y, outside);
  }
  return _mm512_mul_pd(y, tonic);
}

// One bit in each lane of x outside [first, last], a NaN among them.
SCALA_BLOCK_AVX512 static inline __mmask8 outside_range8(__m512d x, __m512d first, __m512d last) {
  return _mm512_cmp_pd_mask(x, first, _CMP_NGE_UQ) | _mm512_cmp_pd_mask(x, last, _CMP_NLE_UQ);
}

template <bool Limited, bool CheckRange, Lanes L, class Lookup>
SCALA_BLOCK_AVX512 static long one_key_loop8(const Forward& c, Key& key, const double* in,
                                             double* hz, long n, const Lookup look) {
  const KeyEntry& entry = *key.share;
  const __m512d whole = _mm512_set1_pd(key.whole);
  const __m512d lo = _mm512_set1_pd(entry.lo);
  const __m512d span = _mm512_set1_pd(entry.span);
  const __m512d octaves = _mm512_set1_pd(entry.octaves);
  const __m512d first = _mm512_set1_pd(c.first_note());
  const __m512d last = _mm512_set1_pd(c.last_note());
  const __m512d tonic = _mm512_set1_pd(c.tonic());
  const __m512d zero = _mm512_setzero_pd();
  const __m512d one = _mm512_set1_pd(1.0);
  long k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d x = _mm512_loadu_pd(in + k);
    const __m512d t = _mm512_sub_pd(x, whole);
    __mmask8 failed =
        _mm512_cmp_pd_mask(t, zero, _CMP_NGE_UQ) | _mm512_cmp_pd_mask(t, one, _CMP_NLT_UQ);
    if (CheckRange)
      failed |= outside_range8(x, first, last);
    const __mmask8 above = _mm512_cmp_pd_mask(t, zero, _CMP_GT_OQ);
    const __m512d along = _mm512_add_pd(lo, _mm512_mul_pd(span, t));
    const __m512d o = _mm512_mask_blend_pd(above, lo, along);
    if (failed != 0) { // as in the four-lane pass
      const int on_key = __builtin_ctz(static_cast<unsigned>(failed));
      if (on_key > 0)
        _mm512_storeu_pd(hz + k, exp2_times8<L>(_mm512_add_pd(octaves, o), tonic, look));
      return k + on_key;
    }
    _mm512_storeu_pd(hz + k, exp2_times8<L>(_mm512_add_pd(octaves, o), tonic, look));
  }
  return rest_exact<Limited>(c, key, in, hz, k, n);
}

// The one-key loop with the table read that fits the key: from a window
// when the key is that narrow (most keys of most scales: a key of 100
// cents spans 11 table points), every entry otherwise. `L`: as in the
// four-lane pass.
template <bool Limited, bool CheckRange, Lanes L>
SCALA_BLOCK_AVX512 static long one_key_read8(const Forward& c, Key& key, const double* in,
                                             double* hz, long n, double e0, double e1) {
  vexp_lanes::WindowLookup window;
  if (vexp_lanes::window_for(e0 < e1 ? e0 : e1, e0 < e1 ? e1 : e0, window))
    return one_key_loop8<Limited, CheckRange, L>(c, key, in, hz, n, window);
  return one_key_loop8<Limited, CheckRange, L>(c, key, in, hz, n, vexp_lanes::TableLookup{});
}

template <bool Limited>
SCALA_BLOCK_AVX512 static long one_key_eight(const Forward& c, const double* in, double* hz,
                                             long n) {
  Key key;
  c.find_key(in[0] - c.mid(), key);
  if (!key.found || !key.share->sounding)
    return 0;
  c.open_short_way(key);
  if (std::isinf(key.whole))
    return 0;
  const bool in_range =
      !Limited || (c.first_note() <= key.whole && key.whole + 1.0 <= c.last_note());
  const KeyEntry& k = *key.share;
  // Every exponent of the key lies between those at t = 0 and t = 1.
  const double e0 = k.octaves + k.lo;
  const double e1 = k.octaves + (k.lo + k.span * 1.0);
  if (lanes_range_holds(e0, e1))
    return in_range ? one_key_read8<Limited, false, Lanes::kSure>(c, key, in, hz, n, e0, e1)
                    : one_key_read8<Limited, true, Lanes::kSure>(c, key, in, hz, n, e0, e1);
  if (std::fabs(e0) < 512.0 && std::fabs(e1) < 512.0)
    return in_range ? one_key_read8<Limited, false, Lanes::kNearZero>(c, key, in, hz, n, e0, e1)
                    : one_key_read8<Limited, true, Lanes::kNearZero>(c, key, in, hz, n, e0, e1);
  return in_range ? one_key_read8<Limited, false, Lanes::kChecked>(c, key, in, hz, n, e0, e1)
                  : one_key_read8<Limited, true, Lanes::kChecked>(c, key, in, hz, n, e0, e1);
}

// Two entries of the jump table in one vector, a's fields first.
SCALA_BLOCK_AVX512 static inline __m512d two_entries(const JumpEntry& a, const JumpEntry& b) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(&a.lo)), _mm256_load_pd(&b.lo),
                            1);
}

template <bool Limited>
SCALA_BLOCK_AVX512 static long jump_eight(const Forward& c, const double* in, double* hz, long n) {
  const JumpEntry* jumps = c.jumps();
  if (jumps == nullptr)
    return 0;
  const __m512d mid = _mm512_set1_pd(c.mid());
  const __m512d low = _mm512_set1_pd(c.table_low() - 1.0);
  const __m512d high = _mm512_set1_pd(c.table_high());
  const __m256i to_index = _mm256_set1_epi32(1 - c.table_first());
  const __m512d first = _mm512_set1_pd(c.first_note());
  const __m512d last = _mm512_set1_pd(c.last_note());
  const __m512d zero = _mm512_setzero_pd();
  long k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d x = _mm512_loadu_pd(in + k);
    __m512d d = _mm512_sub_pd(x, mid);
    d = _mm512_min_pd(_mm512_max_pd(d, low), high); // max gives low for NaN
    const __m256i key = _mm512_cvttpd_epi32(_mm512_roundscale_pd(d, _MM_FROUND_TO_NEG_INF));
    // Through memory, as look_up's offsets (vexp_lanes.h): the empty asm
    // keeps the compiler from turning the store and loads into moves.
    alignas(32) int index[8]; // 0 ≤ index ≤ keys + 1
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), _mm256_add_epi32(key, to_index));
    __asm__("" : "+m"(index));
    // Eight entries of (lo, hi, octaves, span), turned into eight of each.
    const __m512d e04 = two_entries(jumps[index[0]], jumps[index[4]]);
    const __m512d e15 = two_entries(jumps[index[1]], jumps[index[5]]);
    const __m512d e26 = two_entries(jumps[index[2]], jumps[index[6]]);
    const __m512d e37 = two_entries(jumps[index[3]], jumps[index[7]]);
    const __m512d lo_oct01 = _mm512_unpacklo_pd(e04, e15); // lo0 lo1 oct0 oct1 lo4 lo5 oct4 oct5
    const __m512d hi_span01 = _mm512_unpackhi_pd(e04, e15);
    const __m512d lo_oct23 = _mm512_unpacklo_pd(e26, e37);
    const __m512d hi_span23 = _mm512_unpackhi_pd(e26, e37);
    const __m512i firsts = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i seconds = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    const __m512d lo = _mm512_permutex2var_pd(lo_oct01, firsts, lo_oct23);
    const __m512d octaves = _mm512_permutex2var_pd(lo_oct01, seconds, lo_oct23);
    const __m512d hi = _mm512_permutex2var_pd(hi_span01, firsts, hi_span23);
    const __m512d span = _mm512_permutex2var_pd(hi_span01, seconds, hi_span23);
    __mmask8 failed = _mm512_cmp_pd_mask(span, span, _CMP_UNORD_Q);
    if (Limited)
      failed |= outside_range8(x, first, last);
    if (failed != 0)
      break;
    const __m512d f = _mm512_sub_pd(x, _mm512_cvtepi32_pd(_mm512_cvttpd_epi32(x)));
    const __mmask8 below = _mm512_cmp_pd_mask(f, zero, _CMP_LT_OQ);
    const __m512d from = _mm512_mask_blend_pd(below, lo, hi);
    const __m512d o = _mm512_add_pd(from, _mm512_mul_pd(span, f));
    _mm512_storeu_pd(hz + k, _mm512_add_pd(octaves, o));
  }
  // exp2 and the tonic over the exponents, a second loop (see jump_four
  // for why apart). Why not exponents_to_hz, as four lanes wide: the
  // span's kernel ends with masked steps and the tonic is a pass of its
  // own, some 9% more for random notes here.
  const __m512d tonic = _mm512_set1_pd(c.tonic());
  for (long j = 0; j < k; j += 8)
    _mm512_storeu_pd(hz + j, exp2_times8<Lanes::kChecked>(_mm512_loadu_pd(hz + j), tonic,
                                                          vexp_lanes::TableLookup{}));
  Key key;
  return k + 8 <= n ? k : rest_exact<Limited>(c, key, in, hz, k, n);
}

#undef SCALA_BLOCK_AVX512

#else // no eight-lane passes

template <bool Limited> long passes_eight(const Forward&, PassKind, const double*, double*, long) {
  return 0;
}

#endif // SCALA_VEXP_X86

template long passes_eight<false>(const Forward&, PassKind, const double*, double*, long);
template long passes_eight<true>(const Forward&, PassKind, const double*, double*, long);

} // namespace scala_detail
