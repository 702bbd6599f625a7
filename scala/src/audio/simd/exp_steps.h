// Library-internal: the variants of fused steps of the exp and exp2
// kernels (simd/kernels-inl.h) and the table both read. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Not a step: k = round(x·N/ln2) rounded halfway away from zero (as a C
// library that rounds with round() takes it) rather than to even through
// the shift trick; kExpRound then has no meaning (the product is rounded
// on its own). A variant bit beyond the kExpVariants variants above.
inline constexpr unsigned kExpRoundAway = 256;

} // namespace scala_detail
