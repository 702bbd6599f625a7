// Library-internal: the four-lane kernels of exp and exp2 behind vexp.h, in
// every variant of fused steps. Not installed. The library instantiates the
// variants it may install; the tests instantiate all of them.
//
// The algorithm (the one of the C library, from its public description):
// with N = 128 and k = round(x·N/ln2), x = k·ln2/N + r, |r| <= ln2/(2N), so
//   exp(x) = 2^(k/N) · exp(r) = 2^(k div N) · 2^((k mod N)/N) · exp(r).
// 2^(i/N) is a table entry H_i·(1 + T_i), H_i the nearest double and T_i
// the nearest double to the rest; exp(r) - 1 is a polynomial of degree 5,
// and the result is scale + scale·(T_i + r + C2·r² + ... + C5·r⁵), with
// scale = 2^(k div N)·H_i put together from bits. exp2 is the same with
// k = round(x·N) and r = x - k/N, exact, and C1·r in place of r.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexp.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define SCALA_VEXP_X86 1
// Why the pragmas: GCC 12 warns of the undefined vector that its own
// AVX-512 intrinsics start from, at their place in its header.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace scala_detail {

// The steps of exp that a variant may fuse into one multiply-add, one bit
// each, in the order the algorithm takes them:
//   kd = x·(N/ln2) + shift                 kExpRound
//   r = x + kd·(-ln2/N, high part)         kExpReduceHigh
//   r = r + kd·(-ln2/N, low part)          kExpReduceLow
//   p = C2 + r·C3                          kExpPoly23
//   q = C4 + r·C5                          kExpPoly45
//   s = (tail + r) + r²·p                  kExpSum23
//   t = s + r⁴·q                           kExpSum45
//   y = scale + scale·t                    kExpScale
enum ExpStep : unsigned {
  kExpRound = 1,
  kExpReduceHigh = 2,
  kExpReduceLow = 4,
  kExpPoly23 = 8,
  kExpPoly45 = 16,
  kExpSum23 = 32,
  kExpSum45 = 64,
  kExpScale = 128,
};
inline constexpr unsigned kExpVariants = 256;

// The steps of exp whose choice no input shows: k·(ln2/N, high part) is
// exact (36 significant bits times |k| < 2^17), so fused or not it is the
// same; and C4 + r·C5 changes by one unit in about one case in 4,000, which
// moves r⁴·q by at most 2^-91, a 2^-30 of the unit of the sum it is added
// to: counting the places where that can reach the last bit of the result
// gives a few inputs in the whole range, and a targeted search of 10^9
// candidates found none. The check treats variants that differ only in
// these steps as the same.
inline constexpr unsigned kExpSameBits = kExpReduceHigh | kExpPoly45;

// The steps of exp2 (r = x - round(x·N)/N is exact, nothing to fuse):
//   a = tail + r·C1                        kExp2Poly1
//   p = C2 + r·C3                          kExp2Poly23
//   s = a + r²·p                           kExp2Sum23
//   q = C4 + r·C5                          kExp2Poly45
//   t = s + r⁴·q                           kExp2Sum45
//   y = scale + scale·t                    kExp2Scale
enum Exp2Step : unsigned {
  kExp2Poly1 = 1,
  kExp2Poly23 = 2,
  kExp2Sum23 = 4,
  kExp2Poly45 = 8,
  kExp2Sum45 = 16,
  kExp2Scale = 32,
};
inline constexpr unsigned kExp2Variants = 64;

// The step of exp2 whose choice no input shows, for the reason given for
// exp's kExpPoly45.
inline constexpr unsigned kExp2SameBits = kExp2Poly45;

inline constexpr int kTableBits = 7;
inline constexpr int kTableSize = 1 << kTableBits;

// The table shared by both kernels, filled exactly when the library is
// loaded (vexp.cpp), before any kernel runs: entry[i].tail the bits of T_i,
// entry[i].scale the bits of H_i less i·2^(52-7), so that adding
// k·2^(52-7) for any k with k mod N = i gives the bits of 2^(k div N)·H_i.
// Why pairs: one 16-byte load a lane fetches both (gathers are slower on
// some processors than four loads). The kWindow entries after the last
// repeat the first ones, so that any kWindow entries in a row, counted
// modulo N, lie side by side in memory (WindowLookup).
struct VexpEntry {
  std::uint64_t tail;
  std::uint64_t scale;
};
inline constexpr int kWindow = 16;
struct VexpTable {
  alignas(64) VexpEntry entry[kTableSize + kWindow];
};
extern VexpTable g_vexp_table;

#ifdef SCALA_VEXP_X86

#define SCALA_VEXP_TARGET __attribute__((target("avx2,fma"), always_inline)) inline

namespace vexp_lanes {

// a·b + c, one rounding when Fused, two otherwise. Why both spelled out:
// the build turns contraction off, so the unfused form stays two roundings.
template <bool Fused> SCALA_VEXP_TARGET __m256d mul_add(__m256d a, __m256d b, __m256d c) {
  if constexpr (Fused)
    return _mm256_fmadd_pd(a, b, c);
  else
    return _mm256_add_pd(_mm256_mul_pd(a, b), c);
}

SCALA_VEXP_TARGET __m256d splat(double v) {
  return _mm256_set1_pd(v);
}

// The lanes the kernels handle: 2^-54 <= |x| < 512 (false for NaN). The C
// library takes the same range through its main path; outside it, tiny
// arguments, overflow, underflow, infinities and NaN have their own code.
SCALA_VEXP_TARGET int outside_mask(__m256d x) {
  const __m256d ax = _mm256_andnot_pd(splat(-0.0), x);
  const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(ax, splat(0x1p-54), _CMP_GE_OQ),
                                       _mm256_cmp_pd(ax, splat(512.0), _CMP_LT_OQ));
  return _mm256_movemask_pd(inside) ^ 0xF;
}

// scale = 2^(k div N)·H_(k mod N) and the tail T_(k mod N) for the integer k
// held in the low bits of ki.
SCALA_VEXP_TARGET void look_up(__m256i ki, __m256d& scale, __m256d& tail) {
  // The byte offsets of the four entries, k mod N times an entry's size,
  // worked out in the vector: fewer steps than one lane at a time.
  static_assert(sizeof(VexpEntry) == 16);
  const __m256i offsets =
      _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(kTableSize - 1)), 4);
  const __m128i low = _mm256_castsi256_si128(offsets);
  const __m128i high = _mm256_extracti128_si256(offsets, 1);
  const auto* base = reinterpret_cast<const char*>(g_vexp_table.entry);
  auto pair = [base](long long offset) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(base + offset));
  };
  const __m128i p0 = pair(_mm_cvtsi128_si64(low));
  const __m128i p1 = pair(_mm_extract_epi64(low, 1));
  const __m128i p2 = pair(_mm_cvtsi128_si64(high));
  const __m128i p3 = pair(_mm_extract_epi64(high, 1));
  const __m256i even = _mm256_set_m128i(p2, p0); // tail0 scale0 tail2 scale2
  const __m256i odd = _mm256_set_m128i(p3, p1);  // tail1 scale1 tail3 scale3
  tail = _mm256_castsi256_pd(_mm256_unpacklo_epi64(even, odd));
  const __m256i top = _mm256_slli_epi64(ki, 52 - kTableBits);
  scale = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_unpackhi_epi64(even, odd), top));
}

template <unsigned F> struct Exp {
  static double scalar(double x) { return libm_exp(x); }
  static SCALA_VEXP_TARGET __m256d lanes(__m256d x);
};
template <unsigned F> struct Exp2 {
  static double scalar(double x) { return libm_exp2(x); }
  static SCALA_VEXP_TARGET __m256d lanes(__m256d x);
};

template <unsigned F> SCALA_VEXP_TARGET __m256d Exp<F>::lanes(__m256d x) {
  const __m256d shift = splat(0x1.8p52);
  __m256d kd = mul_add<(F & kExpRound) != 0>(x, splat(0x1.71547652b82fep7), shift);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  __m256d r = mul_add<(F & kExpReduceHigh) != 0>(kd, splat(-0x1.62e42fefa0000p-8), x);
  r = mul_add<(F & kExpReduceLow) != 0>(kd, splat(-0x1.cf79abc9e3b3ap-47), r);
  __m256d scale, tail;
  look_up(ki, scale, tail);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d p =
      mul_add<(F & kExpPoly23) != 0>(r, splat(0x1.555555555543cp-3), splat(0x1.ffffffffffdbdp-2));
  const __m256d q =
      mul_add<(F & kExpPoly45) != 0>(r, splat(0x1.1111167a4d017p-7), splat(0x1.55555cf172b91p-5));
  const __m256d s = mul_add<(F & kExpSum23) != 0>(r2, p, _mm256_add_pd(tail, r));
  const __m256d t = mul_add<(F & kExpSum45) != 0>(_mm256_mul_pd(r2, r2), q, s);
  return mul_add<(F & kExpScale) != 0>(scale, t, scale);
}

template <unsigned F> SCALA_VEXP_TARGET __m256d Exp2<F>::lanes(__m256d x) {
  const __m256d shift = splat(0x1.8p45);
  __m256d kd = _mm256_add_pd(x, shift);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  const __m256d r = _mm256_sub_pd(x, kd);
  __m256d scale, tail;
  look_up(ki, scale, tail);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d a = mul_add<(F & kExp2Poly1) != 0>(r, splat(0x1.62e42fefa39efp-1), tail);
  const __m256d p =
      mul_add<(F & kExp2Poly23) != 0>(r, splat(0x1.c6b08d70cf4b5p-5), splat(0x1.ebfbdff82c424p-3));
  const __m256d s = mul_add<(F & kExp2Sum23) != 0>(r2, p, a);
  const __m256d q =
      mul_add<(F & kExp2Poly45) != 0>(r, splat(0x1.5d7e09b4e3a84p-10), splat(0x1.3b2abd24650ccp-7));
  const __m256d t = mul_add<(F & kExp2Sum45) != 0>(_mm256_mul_pd(r2, r2), q, s);
  return mul_add<(F & kExp2Scale) != 0>(scale, t, scale);
}

// y with the lanes of `outside` replaced by the scalar call on x. Why out
// of line: a call inside the loop would make the compiler keep the loop's
// constants in memory rather than in registers.
template <class Function>
__attribute__((target("avx2,fma"), noinline, cold)) __m256d scalar_lanes(__m256d x, __m256d y,
                                                                         int outside) {
  alignas(32) double xs[4];
  alignas(32) double ys[4];
  _mm256_store_pd(xs, x);
  _mm256_store_pd(ys, y);
  for (int k = 0; k < 4; ++k)
    if ((outside >> k) & 1)
      ys[k] = Function::scalar(xs[k]);
  return _mm256_load_pd(ys);
}

// Four values: the lanes, then the scalar call for each value outside their
// range.
template <class Function> SCALA_VEXP_TARGET void four(const double* in, double* out) {
  const __m256d x = _mm256_loadu_pd(in);
  const int outside = outside_mask(x);
  __m256d y = Function::lanes(x);
  if (outside != 0)
    y = scalar_lanes<Function>(x, y, outside);
  _mm256_storeu_pd(out, y);
}

// Any count: groups of four, the last group padded with 1.0 (inside the
// range) and only its real values stored.
template <class Function>
__attribute__((target("avx2,fma"))) void kernel(const double* in, double* out, std::size_t n) {
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4)
    four<Function>(in + k, out + k);
  if (k == n)
    return;
  double xs[4] = {1.0, 1.0, 1.0, 1.0};
  double ys[4];
  for (std::size_t j = 0; j < n - k; ++j)
    xs[j] = in[k + j];
  four<Function>(xs, ys);
  for (std::size_t j = 0; j < n - k; ++j)
    out[k + j] = ys[j];
}

// exp(note·per + at)·scale for four notes, the multiplication and the
// addition rounded apart (two roundings, as the scalar expression), exp as
// four<> computes it (the lanes, the scalar call for each value outside
// their range), then the multiplication by scale.
template <class Function>
SCALA_VEXP_TARGET __m256d affine_four(__m256d note, __m256d per, __m256d at, __m256d scale) {
  const __m256d x = _mm256_add_pd(_mm256_mul_pd(note, per), at);
  const int outside = outside_mask(x);
  __m256d y = Function::lanes(x);
  if (outside != 0)
    y = scalar_lanes<Function>(x, y, outside);
  return _mm256_mul_pd(y, scale);
}

// out[k] = exp(in[k]·per + at)·scale for k < n in one pass over the block,
// which also sums the squares of the notes (in four lanes, an order of its
// own) and returns that sum: NaN when a note is NaN, infinite when one is.
// Each group of four is read before it is written, so in == out and out
// before in are allowed. The last group is padded with note 0 (its square
// adds nothing) and only its real values are stored.
template <class Function>
__attribute__((target("avx2,fma"))) double affine(const double* in, double* out, std::size_t n,
                                                  double per, double at, double scale) {
  const __m256d vper = splat(per);
  const __m256d vat = splat(at);
  const __m256d vscale = splat(scale);
  __m256d squares = _mm256_setzero_pd();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d note = _mm256_loadu_pd(in + k);
    squares = _mm256_add_pd(squares, _mm256_mul_pd(note, note));
    _mm256_storeu_pd(out + k, affine_four<Function>(note, vper, vat, vscale));
  }
  if (k < n) {
    alignas(32) double notes[4] = {0.0, 0.0, 0.0, 0.0};
    alignas(32) double ys[4];
    for (std::size_t j = 0; j < n - k; ++j)
      notes[j] = in[k + j];
    const __m256d note = _mm256_load_pd(notes);
    squares = _mm256_add_pd(squares, _mm256_mul_pd(note, note));
    _mm256_store_pd(ys, affine_four<Function>(note, vper, vat, vscale));
    for (std::size_t j = 0; j < n - k; ++j)
      out[k + j] = ys[j];
  }
  const __m128d pair =
      _mm_add_pd(_mm256_castpd256_pd128(squares), _mm256_extractf128_pd(squares, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// ---- eight lanes (AVX-512) ---------------------------------------------------
//
// exp2 eight values at a time: the same steps as Exp2<F>::lanes, in the
// same order and rounding, on 64-byte vectors. Only the exp2 of the
// conversions' passes and spans is this wide; exp stays four lanes (the
// fast path is bound by memory more than by its exp).

#define SCALA_VEXP_TARGET8                                                                         \
  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline

template <bool Fused> SCALA_VEXP_TARGET8 __m512d mul_add(__m512d a, __m512d b, __m512d c) {
  if constexpr (Fused)
    return _mm512_fmadd_pd(a, b, c);
  else
    return _mm512_add_pd(_mm512_mul_pd(a, b), c);
}

SCALA_VEXP_TARGET8 __m512d splat8(double v) {
  return _mm512_set1_pd(v);
}

// The lanes outside 2^-54 <= |x| < 512 (NaN among them), one bit each.
SCALA_VEXP_TARGET8 __mmask8 outside_mask(__m512d x) {
  const __m512d ax = _mm512_abs_pd(x);
  const __mmask8 inside = _mm512_cmp_pd_mask(ax, splat8(0x1p-54), _CMP_GE_OQ) &
                          _mm512_cmp_pd_mask(ax, splat8(512.0), _CMP_LT_OQ);
  return static_cast<__mmask8>(~inside);
}

// As look_up, eight lanes. Why the offsets go through memory: eight loads
// from one store are fewer steps than eight moves out of the vector, and
// gathers are slower still on the processors met so far. The empty asm
// keeps the compiler from turning the store and loads back into moves.
SCALA_VEXP_TARGET8 void look_up(__m512i ki, __m512d& scale, __m512d& tail) {
  alignas(64) long long offsets[8];
  _mm512_store_si512(offsets,
                     _mm512_slli_epi64(_mm512_and_si512(ki, _mm512_set1_epi64(kTableSize - 1)), 4));
  __asm__("" : "+m"(offsets));
  const auto* base = reinterpret_cast<const char*>(g_vexp_table.entry);
  auto pair = [base, &offsets](int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(base + offsets[i]));
  };
  const __m512i even =
      _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(pair(2), pair(0))),
                         _mm256_set_m128i(pair(6), pair(4)),
                         1); // tail0 scale0 tail2 scale2 tail4 scale4 tail6 scale6
  const __m512i odd = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(pair(3), pair(1))),
                                         _mm256_set_m128i(pair(7), pair(5)), 1);
  tail = _mm512_castsi512_pd(_mm512_unpacklo_epi64(even, odd));
  const __m512i top = _mm512_slli_epi64(ki, 52 - kTableBits);
  scale = _mm512_castsi512_pd(_mm512_add_epi64(_mm512_unpackhi_epi64(even, odd), top));
}

// The eight-lane exp2's table read for any exponent: look_up.
struct TableLookup {
  SCALA_VEXP_TARGET8 void operator()(__m512i ki, __m512d& scale, __m512d& tail) const {
    look_up(ki, scale, tail);
  }
};

// The eight-lane exp2's table read for exponents whose table points lie
// among kWindow in a row (from window_for): the window's tails and scale
// bits held in four registers, a lane's entry picked by two permutations.
// Why: a glide's exponents stay within a key, a few table points wide,
// and eight loads a group cost more than the rest of the exp2.
struct WindowLookup {
  __m512d tail_low, tail_high;   // the window's entries 0-7 and 8-15
  __m512i scale_low, scale_high; // the same entries' scale bits
  __m512i first;                 // the bits of first point's kd (below)
  SCALA_VEXP_TARGET8 void operator()(__m512i ki, __m512d& scale, __m512d& tail) const {
    const __m512i j = _mm512_sub_epi64(ki, first); // 0 <= j < kWindow
    tail = _mm512_permutex2var_pd(tail_low, j, tail_high);
    const __m512i h = _mm512_permutex2var_epi64(scale_low, j, scale_high);
    scale = _mm512_castsi512_pd(_mm512_add_epi64(h, _mm512_slli_epi64(ki, 52 - kTableBits)));
  }
};

// The window for exponents from low to high: true when their table
// points, rounded as the lanes round them (kd = x + 1.5·2^45, whose bits
// count the points), lie among kWindow in a row; then those of every
// exponent between them do too (the rounding is monotonic). Lanes whose
// exponent lies outside the lanes' range get the scalar call anyway. False
// otherwise (low > high and NaN included), `w` unset.
SCALA_VEXP_TARGET8 bool window_for(double low, double high, WindowLookup& w) {
  if (!(low <= high) || !(std::fabs(high) < 0x1p40) || !(std::fabs(low) < 0x1p40))
    return false; // kd's bits count the points only while |x| < 2^44 (2^40: a margin)
  std::uint64_t a, b;
  const double kd_low = low + 0x1.8p45;
  const double kd_high = high + 0x1.8p45;
  std::memcpy(&a, &kd_low, sizeof a);
  std::memcpy(&b, &kd_high, sizeof b);
  if (b - a >= static_cast<std::uint64_t>(kWindow)) // b < a wraps around, too
    return false;
  const auto* at = reinterpret_cast<const double*>(&g_vexp_table.entry[a & (kTableSize - 1)]);
  // Four vectors of four entries (tail, scale bits) each, split in two.
  const __m512i tails = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i scales = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  const __m512d e0 = _mm512_loadu_pd(at);
  const __m512d e1 = _mm512_loadu_pd(at + 8);
  const __m512d e2 = _mm512_loadu_pd(at + 16);
  const __m512d e3 = _mm512_loadu_pd(at + 24);
  w.tail_low = _mm512_permutex2var_pd(e0, tails, e1);
  w.tail_high = _mm512_permutex2var_pd(e2, tails, e3);
  w.scale_low = _mm512_castpd_si512(_mm512_permutex2var_pd(e0, scales, e1));
  w.scale_high = _mm512_castpd_si512(_mm512_permutex2var_pd(e2, scales, e3));
  w.first = _mm512_set1_epi64(static_cast<long long>(a));
  return true;
}

template <unsigned F> struct Exp2Wide {
  static double scalar(double x) { return libm_exp2(x); }
  static SCALA_VEXP_TARGET8 __m512d lanes(__m512d x) { return lanes(x, TableLookup{}); }
  // The same with the table read by `look` (TableLookup or WindowLookup).
  template <class Lookup> static SCALA_VEXP_TARGET8 __m512d lanes(__m512d x, const Lookup& look) {
    const __m512d shift = splat8(0x1.8p45);
    __m512d kd = _mm512_add_pd(x, shift);
    const __m512i ki = _mm512_castpd_si512(kd);
    kd = _mm512_sub_pd(kd, shift);
    const __m512d r = _mm512_sub_pd(x, kd);
    __m512d scale, tail;
    look(ki, scale, tail);
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d a = mul_add<(F & kExp2Poly1) != 0>(r, splat8(0x1.62e42fefa39efp-1), tail);
    const __m512d p = mul_add<(F & kExp2Poly23) != 0>(r, splat8(0x1.c6b08d70cf4b5p-5),
                                                      splat8(0x1.ebfbdff82c424p-3));
    const __m512d s = mul_add<(F & kExp2Sum23) != 0>(r2, p, a);
    const __m512d q = mul_add<(F & kExp2Poly45) != 0>(r, splat8(0x1.5d7e09b4e3a84p-10),
                                                      splat8(0x1.3b2abd24650ccp-7));
    const __m512d t = mul_add<(F & kExp2Sum45) != 0>(_mm512_mul_pd(r2, r2), q, s);
    return mul_add<(F & kExp2Scale) != 0>(scale, t, scale);
  }
};

// y with the lanes of `outside` replaced by the scalar call on x; out of
// line and cold, as the four-lane one.
template <class Function>
__attribute__((target("avx512f,avx512dq,avx2,fma"), noinline, cold)) __m512d
scalar_lanes8(__m512d x, __m512d y, __mmask8 outside) {
  alignas(64) double xs[8];
  alignas(64) double ys[8];
  _mm512_store_pd(xs, x);
  _mm512_store_pd(ys, y);
  for (int k = 0; k < 8; ++k)
    if ((outside >> k) & 1)
      ys[k] = Function::scalar(xs[k]);
  return _mm512_load_pd(ys);
}

// Any count, eight at a time: the lanes, then the scalar call for each
// value outside their range; the last group padded with 1.0 (inside the
// range) and only its real values stored.
template <class Function>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) void kernel8(const double* in, double* out,
                                                                  std::size_t n) {
  for (std::size_t k = 0; k < n; k += 8) {
    const auto m = static_cast<__mmask8>(n - k >= 8 ? 0xFF : (1u << (n - k)) - 1);
    const __m512d x = _mm512_mask_loadu_pd(splat8(1.0), m, in + k);
    const __mmask8 outside = outside_mask(x);
    __m512d y = Function::lanes(x);
    if (outside != 0)
      y = scalar_lanes8<Function>(x, y, outside);
    _mm512_mask_storeu_pd(out + k, m, y);
  }
}

#undef SCALA_VEXP_TARGET8

} // namespace vexp_lanes

// The kernel of exp resp. exp2 that fuses exactly the steps in F.
template <unsigned F>
inline constexpr VexpKernel exp_kernel = &vexp_lanes::kernel<vexp_lanes::Exp<F>>;
template <unsigned F>
inline constexpr VexpKernel exp2_kernel = &vexp_lanes::kernel<vexp_lanes::Exp2<F>>;
// The eight-lane kernel of exp2 that fuses exactly the steps in F (AVX-512).
template <unsigned F>
inline constexpr VexpKernel exp2_wide_kernel = &vexp_lanes::kernel8<vexp_lanes::Exp2Wide<F>>;
// The fast path's kernel with exp's lanes that fuse exactly the steps in F.
template <unsigned F>
inline constexpr VexpAffineKernel exp_affine_kernel = &vexp_lanes::affine<vexp_lanes::Exp<F>>;

#undef SCALA_VEXP_TARGET

#endif // SCALA_VEXP_X86

} // namespace scala_detail
