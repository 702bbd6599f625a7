// A block of notes converted under one snapshot, every sample bit for bit
// what one scala_notehz call would give it.
//
// The routes, chosen chunk by chunk (256 samples at most):
//   held     every note is the cached one: fill (held_block, and a chunk
//            that repeats the note it starts on);
//   passes   every note after the held ones lies on one key (a glide, a
//            vibrato) or leaps from key to key of the key table (random
//            notes, fast sweeps): a pass without a branch per note.
//            Four lanes wide, the key work feeding a four-lane exp2, when
//            the processor has AVX2 and the load-time check installed the
//            four-lane exp2 (four_lane_passes_on); otherwise two lanes for
//            the key work and exp2_span for the calls;
//   exact    any other chunk: the forward key mapping note by note
//            (Forward::exponent), a note equal to the one before it
//            repeating its frequency, then exp2 over the chunk.
#include "block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "forward.h"
#include "vexp.h"
#include "vexp_lanes.h"

#ifdef SCALA_VEXP_X86
#define SCALA_BLOCK_AVX2 __attribute__((target("avx2,fma")))
#else
#define SCALA_BLOCK_AVX2
#endif

namespace scala_detail {

// The four-lane exp2 variant that the four-lane passes evaluate inline
// (none of its steps fused): the one the load-time check installs where
// the C library runs its exp2 without fused steps, as it does on every
// x86-64 CPU with AVX2 that this library has met. Where it installs
// another, the passes stay two lanes wide and call exp2_span.
inline constexpr unsigned kFourLaneExp2 = 0;

// The cache as a block carries it from sample to sample.
struct BlockState {
  double midi;
  double hz;
  bool filled = false;
};

// The frequencies (not exponents) of notes in[0..n) into hz[0..n) by the
// pass for them; false when no pass serves them all (hz[] may be partly
// written; in[] is not). `Four`: the four-lane passes.
template <bool Limited, bool Four>
static bool pass_frequencies(const Forward& c, const double* in, double* hz, long n);

template <bool Limited, bool Four>
static void convert_chunks(const Forward& c, const double* in, double* out, long n,
                           BlockState& state);

void convert_block(t_scala* x, const Snapshot& s, const double* in, double* out, long n) {
  if (n <= 0)
    return;
  const Forward convert(s);
  // The cache is read once into locals and written once at the end: the
  // same answers as a call per sample, without atomics per sample.
  const CachedPair cached = cache_read(x, s.tag);
  BlockState state;
  // Without a cached pair no note matches: NaN equals nothing.
  state.midi = cached.valid ? cached.midi : std::numeric_limits<double>::quiet_NaN();
  state.hz = cached.hz;
  const bool four = four_lane_passes_on();
  if (convert.limited())
    four ? convert_chunks<true, true>(convert, in, out, n, state)
         : convert_chunks<true, false>(convert, in, out, n, state);
  else
    four ? convert_chunks<false, true>(convert, in, out, n, state)
         : convert_chunks<false, false>(convert, in, out, n, state);
  if (state.filled)
    cache_write(x, s.tag, state.midi, state.hz);
}

// Fills out[0..n) with hz when every in[0..n) has the bits of `held`.
static inline bool fill_if_held(const double* in, double* out, long n, uint64_t held, double hz) {
  uint64_t differ = 0;
  for (long k = 0; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  // Only now written: `in` and `out` may be the same buffer.
  std::fill(out, out + n, hz);
  return true;
}

// The same in 32-byte vectors, for processors that have them. Why: the
// check and the fill then take a quarter of the steps, and four running
// differences do not wait for each other. The default build targets the
// baseline; this one function is compiled for more and only called where
// the processor has it.
#ifdef SCALA_VEXP_X86
__attribute__((target("avx2"))) static inline __m256i load4(const double* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) static bool fill_if_held_wide(const double* in, double* out, long n,
                                                              uint64_t held, double hz) {
  const __m256i note = _mm256_set1_epi64x(static_cast<long long>(held));
  __m256i d0 = _mm256_setzero_si256();
  __m256i d1 = d0;
  __m256i d2 = d0;
  __m256i d3 = d0;
  long k = 0;
  for (; k + 16 <= n; k += 16) {
    d0 = _mm256_or_si256(d0, _mm256_xor_si256(load4(in + k), note));
    d1 = _mm256_or_si256(d1, _mm256_xor_si256(load4(in + k + 4), note));
    d2 = _mm256_or_si256(d2, _mm256_xor_si256(load4(in + k + 8), note));
    d3 = _mm256_or_si256(d3, _mm256_xor_si256(load4(in + k + 12), note));
  }
  const __m256i d = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
  uint64_t differ = _mm256_testz_si256(d, d) ? 0 : 1;
  for (; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  // Only now written: `in` and `out` may be the same buffer.
  const __m256d value = _mm256_set1_pd(hz);
  for (k = 0; k + 4 <= n; k += 4)
    _mm256_storeu_pd(out + k, value);
  for (; k < n; ++k)
    out[k] = hz;
  return true;
}
#else
static bool fill_if_held_wide(const double* in, double* out, long n, uint64_t held, double hz) {
  return fill_if_held(in, out, n, held, hz);
}
#endif

// Asked once, when the library is loaded (on the thread that loads it).
// Why not a function chosen by the loader: its chooser would run before a
// sanitizer's runtime is ready.
static const bool kWideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}();

bool held_block(t_scala* x, uint64_t tag, const double* in, double* out, long n) {
  const CachedPair cached = cache_read(x, tag);
  // A cached note that is not a number equals no note.
  if (n <= 0 || !cached.valid || !(in[0] == cached.midi))
    return false;
  return kWideVectors ? fill_if_held_wide(in, out, n, bits_of(cached.midi), cached.hz)
                      : fill_if_held(in, out, n, bits_of(cached.midi), cached.hz);
}

// Converts a block chunk by chunk, as one call per sample would. A sample
// equal to the note before it (or, first, to the cached note) repeats that
// note's frequency. Why the exact route collects exponents first and calls
// exp2 over the chunk after: the processor then overlaps the key work and
// the calls instead of waiting between them.
template <bool Limited, bool Four>
static void convert_chunks(const Forward& c, const double* in, double* out, long n,
                           BlockState& state) {
  enum : uint8_t { kCompute, kRepeat, kSilent };
  constexpr long kChunk = 256;
  double values[kChunk]; // exponents, or the passes' frequencies
  uint8_t kinds[kChunk];
  const double tonic = c.tonic();
  double midi = state.midi;
  double hz = state.hz;
  bool filled = state.filled;
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  const auto bytes = static_cast<std::uintptr_t>(n) * sizeof(double);
  const bool apart = o + bytes <= i || o >= i + bytes;
  Key key;
  for (long start = 0; start < n; start += kChunk) {
    const long count = n - start < kChunk ? n - start : kChunk;
    long held = 0;
    if (in[start] == midi) {
      // A held note: when the chunk repeats the cached note throughout, fill
      // it. Tested on bit patterns, which vectorizes: the same bits are the
      // same note (midi is not NaN here, since it equals in[start]); a 0
      // beside a −0 only sends the chunk the exact way below.
      if (fill_if_held(in + start, out + start, count, bits_of(midi), hz))
        continue;
      // Bounded by the chunk: its notes can all equal the held one without
      // the same bits (0 and −0), and the block may end with the chunk.
      while (held < count && in[start + held] == midi)
        ++held;
    }
    // The notes after the held ones, by a pass when one serves them all.
    // Every one of them is converted anew (one equal to the note before it
    // gets the same frequency again).
    // Straight into `out` when it shares no memory with `in`; otherwise
    // through `values`, as the pass may fail after a part of the chunk.
    double* const into = apart ? out + start : values;
    if (pass_frequencies<Limited, Four>(c, in + start + held, into + held, count - held)) {
      midi = in[start + count - 1];
      filled = true;
      // Only now written: `in` and `out` may be the same buffer.
      std::fill(out + start, out + start + held, hz);
      if (!apart)
        std::copy(values + held, values + count, out + start + held);
      hz = out[start + count - 1];
      continue;
    }
    // The exact route.
    bool every = held == 0; // every sample of the chunk is computed
    for (long k = 0; k < held; ++k)
      kinds[k] = kRepeat;
    for (long k = held; k < count; ++k) {
      const double note = in[start + k];
      if (note == midi) {
        kinds[k] = kRepeat;
        every = false;
        continue;
      }
      midi = note;
      filled = true;
      const bool sounds = c.exponent<Limited>(note, key, values[k]);
      kinds[k] = sounds ? kCompute : kSilent;
      every = every && sounds;
    }
    // Only now written: `in` and `out` may be the same buffer.
    if (every) {
      const auto computed = static_cast<std::size_t>(count);
      exp2_span({values, computed}, {values, computed});
      for (long k = 0; k < count; ++k)
        out[start + k] = values[k] * tonic;
      hz = out[start + count - 1];
      continue;
    }
    for (long k = 0; k < count; ++k) {
      if (kinds[k] == kCompute)
        hz = std::exp2(values[k]) * tonic;
      else if (kinds[k] == kSilent)
        hz = SCALA_NO_FREQUENCY;
      out[start + k] = hz;
    }
  }
  state.midi = midi;
  state.hz = hz;
  state.filled = filled;
}

// ---- the passes ---------------------------------------------------------------

// The two-lane passes: exponents, as Forward::exponent gives each.
template <bool Limited>
static bool one_key_exponents(const Forward& c, const double* in, double* e, long n);
template <bool Limited>
static bool jump_exponents(const Forward& c, const double* in, double* e, long n);
// The four-lane passes: frequencies, exp2 and the tonic in the same lanes.
// `Careful`: exponents outside the range the exp2 lanes handle take the
// scalar call; otherwise such an exponent ends the pass with kOutsideLanes
// and the careful pass is run instead. Why two: a call inside the loop
// makes the compiler keep every constant of the loop in memory (no vector
// register survives a call), and the careful pass is rarely needed (an
// exponent of 0, a note exactly on the tonic's key, is one of the few).
enum class Pass : uint8_t { kServed, kNotServed, kOutsideLanes };
// How a four-lane pass treats exponents outside the range of the exp2
// lanes (exp2_times).
enum class Lanes : uint8_t { kSure, kChecked, kCareful };
template <bool Limited, bool Careful>
SCALA_BLOCK_AVX2 static Pass one_key_four(const Forward& c, const double* in, double* hz, long n);
template <bool Limited, bool Careful>
SCALA_BLOCK_AVX2 static Pass jump_four(const Forward& c, const double* in, double* hz, long n);
#ifdef SCALA_VEXP_X86
template <bool Limited, bool CheckRange, Lanes L>
SCALA_BLOCK_AVX2 static Pass one_key_loop(const Forward& c, Key& key, const double* in, double* hz,
                                          long n);
#endif

// Notes that stay on one key take the one-key pass, told by the first two
// less than a key apart; notes that leap from key to key take the jump
// pass, told by the first three each a key or more from the one before.
// Without 16-byte vectors there are no passes.
template <bool Limited, bool Four>
static bool pass_frequencies(const Forward& c, const double* in, double* hz, long n) {
#if defined(__SSE2__)
  if (n < 2)
    return false;
  const bool one_key = std::fabs(in[1] - in[0]) < 1.0;
  if (!one_key && !(n >= 3 && !(std::fabs(in[2] - in[1]) < 1.0)))
    return false;
  if constexpr (Four) {
    const Pass quick = one_key ? one_key_four<Limited, false>(c, in, hz, n)
                               : jump_four<Limited, false>(c, in, hz, n);
    if (quick != Pass::kOutsideLanes)
      return quick == Pass::kServed;
    const Pass careful = one_key ? one_key_four<Limited, true>(c, in, hz, n)
                                 : jump_four<Limited, true>(c, in, hz, n);
    return careful == Pass::kServed;
  }
  if (!(one_key ? one_key_exponents<Limited>(c, in, hz, n) : jump_exponents<Limited>(c, in, hz, n)))
    return false;
  const auto count = static_cast<std::size_t>(n);
  exp2_span({hz, count}, {hz, count});
  const double tonic = c.tonic();
  for (long k = 0; k < n; ++k)
    hz[k] *= tonic;
  return true;
#else
  (void)c;
  (void)in;
  (void)hz;
  (void)n;
  return false;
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
bool four_lane_passes_on() {
  return kWideVectors && exp2_variant_in_use() == static_cast<int>(kFourLaneExp2);
}

// exp2(e)·tonic in four lanes, bit for bit the C library's exp2 and one
// multiplication, for exponents the pass knows (kSure) or checks
// (kChecked: lanes outside the range the kernel handles are cleared in
// `inside`, their results not to be used) to lie in that range, or for any
// (kCareful: such lanes take the scalar call).
template <Lanes L>
SCALA_BLOCK_AVX2 static inline __m256d exp2_times(__m256d e, __m256d tonic, __m256d& inside) {
  __m256d y = vexp_lanes::Exp2<kFourLaneExp2>::lanes(e);
  if constexpr (L == Lanes::kChecked) {
    const __m256d a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), e);
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(a, _mm256_set1_pd(0x1p-54), _CMP_GE_OQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(a, _mm256_set1_pd(512.0), _CMP_LT_OQ));
  } else if constexpr (L == Lanes::kCareful) {
    const int outside = vexp_lanes::outside_mask(e);
    if (outside != 0) {
      alignas(32) double es[4];
      alignas(32) double ys[4];
      _mm256_store_pd(es, e);
      _mm256_store_pd(ys, y);
      for (int k = 0; k < 4; ++k)
        if ((outside >> k) & 1)
          ys[k] = libm_exp2(es[k]);
      y = _mm256_load_pd(ys);
    }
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

// The notes after the last whole group of four, the exact way; false when
// one has no frequency.
template <bool Limited>
static bool rest_exact(const Forward& c, Key& key, const double* in, double* hz, long k, long n) {
  for (; k < n; ++k) {
    double e = 0.0;
    if (!c.exponent<Limited>(in[k], key, e))
      return false;
    hz[k] = std::exp2(e) * c.tonic();
  }
  return true;
}

// The one-key pass four lanes wide: the same steps as one_key_exponents,
// then exp2 and the tonic in the same lanes; stops at the first group with
// a note off the key. `Limited`: the notes are tested against the retuned
// range. What holds for the whole key is tested once, before the loop:
// whether it lies in the retuned range, and whether its exponents lie in
// the range of the exp2 lanes.
template <bool Limited, bool Careful>
SCALA_BLOCK_AVX2 static Pass one_key_four(const Forward& c, const double* in, double* hz, long n) {
  Key key;
  c.find_key(in[0] - c.mid(), key);
  if (!key.found || !key.share->sounding)
    return Pass::kNotServed;
  c.open_short_way(key);
  if (std::isinf(key.whole)) // no short way (every lane would fail)
    return Pass::kNotServed;
  // Notes on the short way lie in [whole, whole + 1) (whole + 1 is exact:
  // an integer below 2^34).
  const bool in_range =
      !Limited || (c.first_note() <= key.whole && key.whole + 1.0 <= c.last_note());
  if constexpr (Careful)
    return in_range ? one_key_loop<Limited, false, Lanes::kCareful>(c, key, in, hz, n)
                    : one_key_loop<Limited, true, Lanes::kCareful>(c, key, in, hz, n);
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
SCALA_BLOCK_AVX2 static Pass one_key_loop(const Forward& c, Key& key, const double* in, double* hz,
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
  __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); // all lanes so far
  long k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d x = _mm256_loadu_pd(in + k);
    const __m256d t = _mm256_sub_pd(x, whole);
    __m256d failed =
        _mm256_or_pd(_mm256_cmp_pd(t, zero, _CMP_NGE_UQ), _mm256_cmp_pd(t, one, _CMP_NLT_UQ));
    if (CheckRange)
      failed = _mm256_or_pd(failed, outside_range4(x, first, last));
    if (_mm256_movemask_pd(failed) != 0)
      return Pass::kNotServed;
    const __m256d above = _mm256_cmp_pd(t, zero, _CMP_GT_OQ);
    const __m256d along = _mm256_add_pd(lo, _mm256_mul_pd(span, t));
    const __m256d o = _mm256_blendv_pd(lo, along, above);
    _mm256_storeu_pd(hz + k, exp2_times<L>(_mm256_add_pd(octaves, o), tonic, inside));
  }
  if (L == Lanes::kChecked && _mm256_movemask_pd(inside) != 0xF)
    return Pass::kOutsideLanes;
  return rest_exact<Limited>(c, key, in, hz, k, n) ? Pass::kServed : Pass::kNotServed;
}

// The jump pass four lanes wide: the same steps as jump_exponents, then
// exp2 and the tonic in the same lanes; stops at the first group with a
// note the jump table leaves to the exact way.
template <bool Limited, bool Careful>
SCALA_BLOCK_AVX2 static Pass jump_four(const Forward& c, const double* in, double* hz, long n) {
  constexpr Lanes kLanes = Careful ? Lanes::kCareful : Lanes::kChecked;
  const JumpEntry* jumps = c.jumps();
  if (jumps == nullptr)
    return Pass::kNotServed;
  const __m256d mid = _mm256_set1_pd(c.mid());
  const __m256d low = _mm256_set1_pd(c.table_low() - 1.0);
  const __m256d high = _mm256_set1_pd(c.table_high());
  const __m128i to_index = _mm_set1_epi32(1 - c.table_first());
  const __m256d first = _mm256_set1_pd(c.first_note());
  const __m256d last = _mm256_set1_pd(c.last_note());
  const __m256d tonic = _mm256_set1_pd(c.tonic());
  const __m256d zero = _mm256_setzero_pd();
  __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); // all lanes so far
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
      return Pass::kNotServed;
    // The fraction and the choice between lo and hi exactly as in
    // jump_exponents (see there for a zero fraction).
    const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(x)));
    const __m256d below = _mm256_cmp_pd(f, zero, _CMP_LT_OQ);
    const __m256d from = _mm256_blendv_pd(lo, hi, below);
    const __m256d o = _mm256_add_pd(from, _mm256_mul_pd(span, f));
    _mm256_storeu_pd(hz + k, exp2_times<kLanes>(_mm256_add_pd(octaves, o), tonic, inside));
  }
  Key key;
  if (!Careful && _mm256_movemask_pd(inside) != 0xF)
    return Pass::kOutsideLanes;
  return rest_exact<Limited>(c, key, in, hz, k, n) ? Pass::kServed : Pass::kNotServed;
}

#else // no four-lane passes

bool four_lane_passes_on() {
  return false;
}
template <bool Limited, bool Careful>
static Pass one_key_four(const Forward&, const double*, double*, long) {
  return Pass::kNotServed;
}
template <bool Limited, bool Careful>
static Pass jump_four(const Forward&, const double*, double*, long) {
  return Pass::kNotServed;
}

#endif // SCALA_VEXP_X86

} // namespace scala_detail

#undef SCALA_BLOCK_AVX2
