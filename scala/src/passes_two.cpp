// The block passes two lanes wide (SSE2), for processors without AVX2 or
// where the load-time check left the four-lane exp2 off: the exponents of
// the notes, each as Forward::exponent gives it, then exp2_span and the
// tonic over them. They serve all notes or none.
#include "passes.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vexp.h"

namespace scala_detail {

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

template <bool Limited>
long passes_two(const Forward& c, PassKind kind, const double* in, double* hz, long n) {
  if (!(kind == PassKind::kOneKey ? one_key_exponents<Limited>(c, in, hz, n)
                                  : jump_exponents<Limited>(c, in, hz, n)))
    return 0;
  exponents_to_hz(c.tonic(), hz, n);
  return n;
}

#else // without 16-byte vectors, no passes

template <bool Limited> long passes_two(const Forward&, PassKind, const double*, double*, long) {
  return 0;
}

#endif // __SSE2__

template long passes_two<false>(const Forward&, PassKind, const double*, double*, long);
template long passes_two<true>(const Forward&, PassKind, const double*, double*, long);

} // namespace scala_detail
