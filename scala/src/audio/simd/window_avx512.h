// Library-internal: exp2's table read from a window of sixteen entries
// held in registers, eight lanes wide (AVX-512). Not installed. Included by
// the kernels' AVX-512 compilation only, inside its target namespace.
//
// Why by hand: the lookup picks each lane's entry among sixteen with one
// two-register permutation, which the vector library has no portable form
// for. Why at all: a glide's exponents stay within a key, a few table
// points wide, and eight table loads a group cost more than the rest of
// the exp2.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace scala_detail::HWY_NAMESPACE {

struct WindowLookup {
  __m512d tail_low, tail_high;   // the window's tails, entries 0-7 and 8-15
  __m512i scale_low, scale_high; // the same entries' scale bits
  __m512i first;                 // the bits of the first point's kd (below)

  // scale and tail for the exponents whose kd bits are ki, each among the
  // window's points. [any thread]
  void operator()(__m512i ki, __m512d& scale, __m512d& tail) const {
    const __m512i j = _mm512_sub_epi64(ki, first); // 0 <= j < kWindow
    tail = _mm512_permutex2var_pd(tail_low, j, tail_high);
    const __m512i h = _mm512_permutex2var_epi64(scale_low, j, scale_high);
    scale = _mm512_castsi512_pd(_mm512_add_epi64(h, _mm512_slli_epi64(ki, 52 - kTableBits)));
  }
};

// The window for exponents from low to high: true when their table points,
// rounded as the exp2 lanes round them (kd = x + 1.5·2^45, whose bits
// count the points), lie among kWindow in a row; then those of every
// exponent between them do too (the rounding is monotonic). False
// otherwise (low > high and NaN included), `w` unset. [any thread]
inline bool window_for(double low, double high, WindowLookup& w) {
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

} // namespace scala_detail::HWY_NAMESPACE
