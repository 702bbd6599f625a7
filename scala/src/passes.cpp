// The block passes: notes that stay on one key or leap from key to key of
// the key table, converted without a branch per note, every result bit for
// bit what the forward key mapping and one exp2 call give. Eight lanes
// wide (AVX-512) or four (AVX2), the key work, exp2 and the tonic in the
// same registers, where the processor and the load-time check allow it;
// two lanes wide (then exp2_span) otherwise.
#include "passes.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vexp.h"
#include "vexp_lanes.h"

#ifdef SCALA_VEXP_X86
#define SCALA_BLOCK_AVX2 __attribute__((target("avx2,fma")))
#define SCALA_BLOCK_AVX512 __attribute__((target("avx512f,avx512dq,avx2,fma")))
#else
#define SCALA_BLOCK_AVX2
#define SCALA_BLOCK_AVX512
#endif

namespace scala_detail {

// The four-lane exp2 variant that the four-lane passes evaluate inline
// (none of its steps fused): the one the load-time check installs where
// the C library runs its exp2 without fused steps, as it does on every
// x86-64 CPU with AVX2 that this library has met. Where it installs
// another, the passes stay two lanes wide and call exp2_span.
inline constexpr unsigned kFourLaneExp2 = 0;

extern const bool kWideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}();
extern const bool kWidestVectors = [] {
  __builtin_cpu_init();
  return kWideVectors && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512dq") != 0;
}();

// The two-lane passes: exponents, as Forward::exponent gives each.
template <bool Limited>
static bool one_key_exponents(const Forward& c, const double* in, double* e, long n);
template <bool Limited>
static bool jump_exponents(const Forward& c, const double* in, double* e, long n);
// The four-lane passes: frequencies, exp2 and the tonic in the same lanes;
// each returns how many notes it served, as pass_frequencies does, going
// on until a group of four it cannot serve.
// How a pass treats exponents outside the range of the exp2 lanes
// (exp2_times): none can be (kSure); only those near zero can, the pass's
// exponents lying within ±512 (kNearZero: the keys next to the tonic, a
// cheaper test; eight lanes only); any can (kChecked). Why test near zero
// at all: the lanes happen to give 1.0 there too, as the C library does,
// but the load-time check vouches for them only within their range.
enum class Lanes : uint8_t { kSure, kNearZero, kChecked };
template <bool Limited>
SCALA_BLOCK_AVX2 static long one_key_four(const Forward& c, const double* in, double* hz, long n);
template <bool Limited>
SCALA_BLOCK_AVX2 static long jump_four(const Forward& c, const double* in, double* hz, long n);
template <bool Limited>
SCALA_BLOCK_AVX512 static long one_key_eight(const Forward& c, const double* in, double* hz,
                                             long n);
template <bool Limited>
SCALA_BLOCK_AVX512 static long jump_eight(const Forward& c, const double* in, double* hz, long n);
#ifdef SCALA_VEXP_X86
template <bool Limited, bool CheckRange, Lanes L>
SCALA_BLOCK_AVX2 static long one_key_loop(const Forward& c, Key& key, const double* in, double* hz,
                                          long n);
#endif

// Notes that stay on one key take the one-key pass, told by the first two
// less than a key apart; notes that leap from key to key take the jump
// pass, told by the first three each a key or more from the one before.
// Without 16-byte vectors there are no passes.
template <bool Limited, PassWidth W>
long pass_frequencies(const Forward& c, const double* in, double* hz, long n) {
#if defined(__SSE2__)
  if (n < 2)
    return 0;
  const bool one_key = std::fabs(in[1] - in[0]) < 1.0;
  if (!one_key && !(n >= 3 && !(std::fabs(in[2] - in[1]) < 1.0)))
    return 0;
  if constexpr (W == PassWidth::kEight)
    return one_key ? one_key_eight<Limited>(c, in, hz, n) : jump_eight<Limited>(c, in, hz, n);
  if constexpr (W == PassWidth::kFour)
    return one_key ? one_key_four<Limited>(c, in, hz, n) : jump_four<Limited>(c, in, hz, n);
  // The two-lane passes serve all or none.
  if (!(one_key ? one_key_exponents<Limited>(c, in, hz, n) : jump_exponents<Limited>(c, in, hz, n)))
    return 0;
  const auto count = static_cast<std::size_t>(n);
  exp2_span({hz, count}, {hz, count});
  const double tonic = c.tonic();
  for (long k = 0; k < n; ++k)
    hz[k] *= tonic;
  return n;
#else
  (void)c;
  (void)in;
  (void)hz;
  (void)n;
  return 0;
#endif
}

#if defined(__SSE2__)
// All ones in the lanes of x outside [first, last], a NaN among them.
static inline __m128d outside_range(__m128d x, __m128d first, __m128d last) {
  return _mm_or_pd(_mm_cmpnge_pd(x, first), _mm_cmpnle_pd(x, last));
}

// The exponents of notes in[0..n) (n ≥ 1) into e[0..n), each as
// exponent() gives it, when every note lies on the key of in[0] where that
// key sounds and takes the short way (and in the retuned range, when
// `Limited`); false otherwise, with e[] partly written. Why: a glide or a
// vibrato stays on a key for many samples, and then every note is the short
// way's few operations, two notes at a time, without a branch.
template <bool Limited>
static bool one_key_exponents(const Forward& c, const double* in, double* e, long n) {
  Key key;
  c.find_key(in[0] - c.mid(), key);
  if (!key.found || !key.share->sounding)
    return false;
  c.open_short_way(key);
  if (std::isinf(key.whole)) // no short way (every lane would fail)
    return false;
  const KeyEntry& entry = *key.share;
  const __m128d whole = _mm_set1_pd(key.whole);
  const __m128d lo = _mm_set1_pd(entry.lo);
  const __m128d span = _mm_set1_pd(entry.span);
  const __m128d octaves = _mm_set1_pd(entry.octaves);
  const __m128d first = _mm_set1_pd(c.first_note());
  const __m128d last = _mm_set1_pd(c.last_note());
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  __m128d failed = zero; // all ones in a lane once a note fails
  long k = 0;
  for (; k + 1 < n; k += 2) {
    const __m128d x = _mm_loadu_pd(in + k);
    // As exponent()'s short way: t = x − whole in [0, 1) (−0 included,
    // which takes lo as its fraction −0 would), octaves + lo + span·t
    // for t > 0, octaves + lo otherwise.
    const __m128d t = _mm_sub_pd(x, whole);
    failed = _mm_or_pd(failed, _mm_or_pd(_mm_cmpnge_pd(t, zero), _mm_cmpnlt_pd(t, one)));
    if (Limited)
      failed = _mm_or_pd(failed, outside_range(x, first, last));
    const __m128d above = _mm_cmpgt_pd(t, zero);
    const __m128d along = _mm_add_pd(lo, _mm_mul_pd(span, t));
    const __m128d o = _mm_or_pd(_mm_and_pd(above, along), _mm_andnot_pd(above, lo));
    _mm_storeu_pd(e + k, _mm_add_pd(octaves, o));
  }
  if (_mm_movemask_pd(failed) != 0)
    return false;
  // The last note of an odd count, the exact way.
  return k == n || c.exponent<Limited>(in[k], key, e[k]);
}

// The exponents of notes in[0..n) into e[0..n), each as exponent() gives
// it, when every note lies on a key of the table that the jump table gives
// (and in the retuned range, when `Limited`); false otherwise, with e[]
// partly written. Why: notes that change key at nearly every sample
// (random notes, leaps, fast sweeps) gain nothing from keeping the key,
// and here no step waits on the note before: each note is a table read
// and a few operations without a branch, two notes at a time.
template <bool Limited>
static bool jump_exponents(const Forward& c, const double* in, double* e, long n) {
  const JumpEntry* jumps = c.jumps();
  if (jumps == nullptr)
    return false;
  // Distances are brought into [table_low − 1, table_high] (one that is
  // not a number to table_low − 1), where their floor is a key of the jump
  // table; both ends are keys it leaves to the exact way.
  const __m128d mid = _mm_set1_pd(c.mid());
  const __m128d low = _mm_set1_pd(c.table_low() - 1.0);
  const __m128d high = _mm_set1_pd(c.table_high());
  const __m128i to_index = _mm_set1_epi32(1 - c.table_first());
  const __m128d first = _mm_set1_pd(c.first_note());
  const __m128d last = _mm_set1_pd(c.last_note());
  const __m128d zero = _mm_setzero_pd();
  __m128d failed = zero; // all ones in a lane once a note fails
  long k = 0;
  for (; k + 1 < n; k += 2) {
    const __m128d x = _mm_loadu_pd(in + k);
    __m128d d = _mm_sub_pd(x, mid);
    d = _mm_min_pd(_mm_max_pd(d, low), high); // max gives low for NaN
    // ⌊d⌋: the truncation, one less where it lies above d.
    const __m128i whole = _mm_cvttpd_epi32(d);
    const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(whole), d);
    const __m128i key = _mm_add_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
    const __m128i index = _mm_add_epi32(key, to_index); // 0 ≤ index ≤ keys + 1
    const JumpEntry& a = jumps[_mm_cvtsi128_si32(index)];
    const JumpEntry& b = jumps[_mm_extract_epi16(index, 2)];
    const __m128d a_lohi = _mm_load_pd(&a.lo);
    const __m128d b_lohi = _mm_load_pd(&b.lo);
    const __m128d a_rest = _mm_load_pd(&a.octaves);
    const __m128d b_rest = _mm_load_pd(&b.octaves);
    const __m128d lo = _mm_unpacklo_pd(a_lohi, b_lohi);
    const __m128d hi = _mm_unpackhi_pd(a_lohi, b_lohi);
    const __m128d octaves = _mm_unpacklo_pd(a_rest, b_rest);
    const __m128d span = _mm_unpackhi_pd(a_rest, b_rest);
    failed = _mm_or_pd(failed, _mm_cmpunord_pd(span, span));
    if (Limited)
      failed = _mm_or_pd(failed, outside_range(x, first, last));
    // The fraction of x, exact for |x| < 2^31 (every note on a key of the
    // table): what fraction_of() gives but for the sign of a zero
    // fraction, which changes nothing here (below).
    const __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)));
    // As exponent(): hi + span·f below zero, lo + span·f above. At zero
    // this gives lo + span·0 where exponent() gives lo: the same unless lo
    // is a zero, when the sum may be the other zero; the exponent is then
    // octaves or a zero, and exp2 of either zero is 1. (A key whose span
    // is not finite, where span·0 is not a zero, is not taken.)
    const __m128d below = _mm_cmplt_pd(f, zero);
    const __m128d from = _mm_or_pd(_mm_and_pd(below, hi), _mm_andnot_pd(below, lo));
    const __m128d o = _mm_add_pd(from, _mm_mul_pd(span, f));
    _mm_storeu_pd(e + k, _mm_add_pd(octaves, o));
  }
  if (_mm_movemask_pd(failed) != 0)
    return false;
  // The last note of an odd count, the exact way.
  Key key;
  return k == n || c.exponent<Limited>(in[k], key, e[k]);
}
#endif // __SSE2__

#ifdef SCALA_VEXP_X86

// The four-lane exp2 in use must be the variant the passes evaluate
// inline: then the load-time check that installed it vouches for their
// bits too.
PassWidth pass_width() {
  if (!kWideVectors || exp2_variant_in_use() != static_cast<int>(kFourLaneExp2))
    return PassWidth::kTwo;
  return kWidestVectors && vector_exp2_wide_on() ? PassWidth::kEight : PassWidth::kFour;
}

// exp2(e)·tonic in four lanes, bit for bit the C library's exp2 and one
// multiplication, for exponents the pass knows to lie in the range the
// kernel handles (kSure) or checks (kChecked: lanes outside it take the
// scalar call, out of line).
template <Lanes L> SCALA_BLOCK_AVX2 static inline __m256d exp2_times(__m256d e, __m256d tonic) {
  __m256d y = vexp_lanes::Exp2<kFourLaneExp2>::lanes(e);
  if constexpr (L == Lanes::kChecked) {
    const int outside = vexp_lanes::outside_mask(e);
    if (outside != 0)
      y = vexp_lanes::scalar_lanes<vexp_lanes::Exp2<kFourLaneExp2>>(e, y, outside);
  }
  return _mm256_mul_pd(y, tonic);
}

// Whether every exponent between a and b (both included) lies in the range
// the exp2 lanes handle: both do, with the same sign, so that the interval
// keeps clear of the tiny values around 0 (false for NaN).
static inline bool lanes_range_holds(double a, double b) {
  const auto inside = [](double v) {
    const double m = std::fabs(v);
    return m >= 0x1p-54 && m < 512.0;
  };
  return inside(a) && inside(b) && std::signbit(a) == std::signbit(b);
}

// All ones in the lanes of x outside [first, last], a NaN among them.
SCALA_BLOCK_AVX2 static inline __m256d outside_range4(__m256d x, __m256d first, __m256d last) {
  return _mm256_or_pd(_mm256_cmp_pd(x, first, _CMP_NGE_UQ), _mm256_cmp_pd(x, last, _CMP_NLE_UQ));
}

// The notes after the last whole group of four, the exact way, up to one
// that has no frequency; returns where it stopped (n: none had none).
template <bool Limited>
static long rest_exact(const Forward& c, Key& key, const double* in, double* hz, long k, long n) {
  for (; k < n; ++k) {
    double e = 0.0;
    if (!c.exponent<Limited>(in[k], key, e))
      return k;
    hz[k] = std::exp2(e) * c.tonic();
  }
  return n;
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
// exponents into hz; then, over those, exp2 and the tonic. Stops at the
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
  const __m256d tonic = _mm256_set1_pd(c.tonic());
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
  for (long j = 0; j < k; j += 4)
    _mm256_storeu_pd(hz + j, exp2_times<Lanes::kChecked>(_mm256_loadu_pd(hz + j), tonic));
  Key key;
  return k + 4 <= n ? k : rest_exact<Limited>(c, key, in, hz, k, n);
}

// ---- eight lanes ---------------------------------------------------------------
//
// The same passes on 64-byte vectors (AVX-512), step for step those of four
// lanes, their exp2 the eight-lane kernel that the load-time check passed
// (pass_width()). The one-key pass reads exp2's table from a window of it
// held in registers where the key is narrow enough.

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
  const __m512d tonic = _mm512_set1_pd(c.tonic());
  const __m512d zero = _mm512_setzero_pd();
  long k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d x = _mm512_loadu_pd(in + k);
    __m512d d = _mm512_sub_pd(x, mid);
    d = _mm512_min_pd(_mm512_max_pd(d, low), high); // max gives low for NaN
    const __m256i key = _mm512_cvttpd_epi32(_mm512_roundscale_pd(d, _MM_FROUND_TO_NEG_INF));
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
  // exp2 and the tonic over the exponents (see jump_four for why apart).
  for (long j = 0; j < k; j += 8)
    _mm512_storeu_pd(hz + j, exp2_times8<Lanes::kChecked>(_mm512_loadu_pd(hz + j), tonic,
                                                          vexp_lanes::TableLookup{}));
  Key key;
  return k + 8 <= n ? k : rest_exact<Limited>(c, key, in, hz, k, n);
}

#else // no four-lane passes

PassWidth pass_width() {
  return PassWidth::kTwo;
}
template <bool Limited> static long one_key_four(const Forward&, const double*, double*, long) {
  return 0;
}
template <bool Limited> static long jump_four(const Forward&, const double*, double*, long) {
  return 0;
}
template <bool Limited> static long one_key_eight(const Forward&, const double*, double*, long) {
  return 0;
}
template <bool Limited> static long jump_eight(const Forward&, const double*, double*, long) {
  return 0;
}

#endif // SCALA_VEXP_X86

template long pass_frequencies<false, PassWidth::kTwo>(const Forward&, const double*, double*,
                                                       long);
template long pass_frequencies<false, PassWidth::kFour>(const Forward&, const double*, double*,
                                                        long);
template long pass_frequencies<false, PassWidth::kEight>(const Forward&, const double*, double*,
                                                         long);
template long pass_frequencies<true, PassWidth::kTwo>(const Forward&, const double*, double*, long);
template long pass_frequencies<true, PassWidth::kFour>(const Forward&, const double*, double*,
                                                       long);
template long pass_frequencies<true, PassWidth::kEight>(const Forward&, const double*, double*,
                                                        long);

} // namespace scala_detail

#undef SCALA_BLOCK_AVX2
#undef SCALA_BLOCK_AVX512
