// exp and exp2 in vector lanes through the dispatch record, the table the
// kernels read, and the check that decides at load whether a kernel is
// used. See vexp.h, simd/kernels-inl.h and simd/dispatch.h.
#include "audio/vexp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/check_random.h"
#include "audio/install.h"
#include "audio/kernel_types.h"
#include "audio/libm_check.h"
#include "audio/ranges.h"
#include "audio/simd/dispatch.h"
#include "audio/simd/exp_steps.h"
#include "scala/vector.h"

namespace scala_detail {

VexpTable g_vexp_table;

namespace {

double (*volatile g_libm_exp)(double) = [](double x) { return std::exp(x); };
double (*volatile g_libm_exp2)(double) = [](double x) { return std::exp2(x); };

// ---- the table, exactly ----------------------------------------------------
// Computed with 128-bit integers; a processor without them (32-bit ARM) has
// no vector kernels to read the table, and leaves it empty.
#ifdef __SIZEOF_INT128__
//
// 2^(i/128) to 288 bits in fixed point (one 32-bit limb of integer part,
// nine of fraction, the most significant first): ln 2 from its series,
// 2^(1/128) = exp(ln2/128) from the exponential series, and each entry the
// previous one times 2^(1/128). The truncation errors stay below 2^-270,
// far below what rounding the entries to doubles can see.

constexpr int kLimbs = 10;
using Fixed = std::array<std::uint32_t, kLimbs>;
__extension__ using Wide = unsigned __int128;

Fixed add(Fixed a, const Fixed& b) {
  std::uint64_t carry = 0;
  for (int i = kLimbs - 1; i >= 0; --i) {
    const std::uint64_t s = std::uint64_t{a[i]} + b[i] + carry;
    a[i] = static_cast<std::uint32_t>(s);
    carry = s >> 32;
  }
  return a;
}

// a - b for a >= b.
Fixed subtract(Fixed a, const Fixed& b) {
  std::uint64_t borrow = 0;
  for (int i = kLimbs - 1; i >= 0; --i) {
    const std::uint64_t s = std::uint64_t{a[i]} - b[i] - borrow;
    a[i] = static_cast<std::uint32_t>(s);
    borrow = (s >> 32) != 0 ? 1 : 0;
  }
  return a;
}

bool less(const Fixed& a, const Fixed& b) {
  return a < b;
}

// a·b truncated, for values below 4.
Fixed multiply(const Fixed& a, const Fixed& b) {
  std::uint64_t column[2 * kLimbs + 1] = {};
  for (int i = 0; i < kLimbs; ++i)
    for (int j = 0; j < kLimbs; ++j) {
      const std::uint64_t p = std::uint64_t{a[i]} * b[j];
      column[i + j + 1] += p & 0xffffffffu;
      column[i + j] += p >> 32;
    }
  for (int k = 2 * kLimbs; k > 0; --k) {
    column[k - 1] += column[k] >> 32;
    column[k] &= 0xffffffffu;
  }
  Fixed r;
  for (int i = 0; i < kLimbs; ++i)
    r[i] = static_cast<std::uint32_t>(column[i + 1]);
  return r;
}

Fixed divide(const Fixed& a, std::uint32_t d) {
  Fixed r;
  std::uint64_t rest = 0;
  for (int i = 0; i < kLimbs; ++i) {
    const std::uint64_t cur = (rest << 32) | a[i];
    r[i] = static_cast<std::uint32_t>(cur / d);
    rest = cur % d;
  }
  return r;
}

bool is_zero(const Fixed& a) {
  for (std::uint32_t limb : a)
    if (limb != 0)
      return false;
  return true;
}

Fixed ln2() {
  Fixed sum{};
  for (int n = 1; n < 32 * (kLimbs - 1); ++n) {
    Fixed bit{};
    bit[1 + (n - 1) / 32] = 1u << (31 - (n - 1) % 32);
    sum = add(sum, divide(bit, static_cast<std::uint32_t>(n)));
  }
  return sum;
}

Fixed exponential(const Fixed& x) {
  Fixed sum{};
  sum[0] = 1;
  Fixed term = x;
  for (std::uint32_t n = 2; !is_zero(term); ++n) {
    sum = add(sum, term);
    term = divide(multiply(term, x), n);
  }
  return sum;
}

// The nearest double to m·2^e, m a big unsigned integer over `limbs`
// (most significant first) with `sticky` telling whether anything nonzero
// was cut below them; rounds to even.
double nearest(const std::uint32_t* limbs, int count, bool sticky, int e) {
  int first = 0;
  while (first < count && limbs[first] == 0)
    ++first;
  if (first == count)
    return 0.0;
  auto limb = [&](int i) { return i < count ? Wide{limbs[i]} : Wide{0}; };
  Wide w = (limb(first) << 64) | (limb(first + 1) << 32) | limb(first + 2);
  for (int i = first + 3; i < count; ++i)
    sticky = sticky || limbs[i] != 0;
  const int lead = 31 - __builtin_clz(limbs[first]);
  w <<= 32 + (31 - lead); // the leading bit to bit 127
  const auto top = static_cast<std::uint64_t>(w >> 64);
  sticky = sticky || static_cast<std::uint64_t>(w) != 0 || (top & 0x3ff) != 0;
  std::uint64_t m = top >> 11;
  const bool half = ((top >> 10) & 1) != 0;
  if (half && (sticky || (m & 1) != 0))
    ++m;
  // The leading bit weighs 2^(lead + 32·(count - 1 - first) + e).
  const int weight = lead + 32 * (count - 1 - first) + e;
  return std::ldexp(static_cast<double>(m), weight - 52);
}

void fill_table(VexpTable& table) {
  const Fixed step = exponential(divide(ln2(), kTableSize));
  Fixed y{};
  y[0] = 1;
  for (int i = 0; i < kTableSize; ++i) {
    if (i > 0)
      y = multiply(y, step);
    // H: y to 52 bits of fraction, to nearest (1 <= y < 2).
    std::uint64_t fraction = (std::uint64_t{y[1]} << 20) | (y[2] >> 12);
    bool below = (y[2] & 0x7ff) != 0;
    for (int k = 3; k < kLimbs; ++k)
      below = below || y[k] != 0;
    if (((y[2] >> 11) & 1) != 0 && (below || (fraction & 1) != 0))
      ++fraction;
    Fixed h{};
    h[0] = 1;
    h[1] = static_cast<std::uint32_t>(fraction >> 20);
    h[2] = static_cast<std::uint32_t>((fraction & 0xfffff) << 12);
    const bool negative = less(y, h);
    const Fixed d = negative ? subtract(h, y) : subtract(y, h);
    // T = d/H = d·2^52/M with M = 2^52 + fraction, by long division with
    // two more limbs of quotient.
    const std::uint64_t m = (std::uint64_t{1} << 52) | fraction;
    std::uint32_t q[kLimbs + 2];
    Wide rest = 0;
    for (int k = 0; k < kLimbs + 2; ++k) {
      const Wide cur = (rest << 32) | (k < kLimbs ? Wide{d[k]} : Wide{0});
      q[k] = static_cast<std::uint32_t>(cur / m);
      rest = cur % m;
    }
    // q's last limb weighs 2^(-32·(kLimbs + 1)), times 2^52.
    const double t = nearest(q, kLimbs + 2, rest != 0, 52 - 32 * (kLimbs + 1));
    const std::uint64_t hbits = (std::uint64_t{0x3ff} << 52) | fraction;
    const double tail = negative ? -t : t;
    std::memcpy(&table.entry[i].tail, &tail, sizeof tail);
    table.entry[i].scale = hbits - (static_cast<std::uint64_t>(i) << (52 - kTableBits));
  }
  std::copy_n(table.entry, kWindow, table.entry + kTableSize);
}
#endif // __SIZEOF_INT128__

// ---- the check ---------------------------------------------------------------

using Random = CheckRandom;

// The edges of the range the lanes handle and the values that are special
// to both functions, each with neighbours.
constexpr double kEdges[] = {kLanesLow, kLanesHigh, kUsableLow, 1.0, 0.5};
constexpr double kSpecials[] = {0.0,     -0.0,   HUGE_VAL,  -HUGE_VAL,
                                NAN,     -NAN,   0x1p-1074, 709.78,
                                -745.13, 1024.0, -1075.0,   0x1.fffffffffffffp1023};

constexpr int kCheckInputs = 4096;
constexpr int kChunk = 251; // not a multiple of a vector: the last one is padded

// Input k of the check of exp (exp2 when `binary`): a quarter of them per
// kind (the conversions' arguments, the whole range, the table's
// boundaries, then the range's edges, special values and random bits).
double check_input(bool binary, Random& random, int k) {
  const int kind = k / (kCheckInputs / 4);
  if (kind == 0) {
    if (binary) // octaves and offsets of a scale: whole cents and any fraction
      return (k & 1) ? std::floor(random.uniform(-14400.0, 14400.0)) / 1200.0
                     : random.uniform(-12.0, 12.0);
    const double note = random.uniform(-24.0, 152.0);
    return (k & 1) ? note * SCALA_ET_PER_NOTE + SCALA_ET_AT_NOTE0
                   : (note - 69.0) * 0.05776226504666211;
  }
  if (kind == 1)
    return binary ? random.uniform(-1100.0, 1100.0) : random.uniform(-760.0, 720.0);
  if (kind == 2) {
    // Halfway between two table points (where the reduction rounds), give
    // or take a few representable values.
    const double j = std::floor(random.uniform(-2560.0, 2560.0)) + 0.5;
    const double x = binary ? j / kTableSize : j / 0x1.71547652b82fep7;
    return nudge(x, static_cast<int>(random.next() % 9) - 4);
  }
  const int i = k % 64;
  if (i < 40) {
    const double edge = kEdges[i % 5] * ((i / 5) % 2 ? -1.0 : 1.0);
    return nudge(edge, (i / 10) - 2);
  }
  if (i < 40 + static_cast<int>(std::size(kSpecials)))
    return kSpecials[i - 40];
  return random.bits();
}

// Inputs that tell the variants of fused steps apart: for each step of
// the C library's variant on a CPU with FMA (all fused for exp, none for
// exp2) and of exp's other variant (none fused), an input where fusing
// that step the other way changes the result; bench/vexp_telling.cpp
// finds them. Most of these changes are rare (from one result in 10^6 to
// fewer than one in 10^9), so a sample does not show them. The two steps no input
// tells apart are listed in simd/exp_steps.h (kExpSameBits, kExp2SameBits).
constexpr double kExpTelling[] = {
    // all fused: the rounding of k, the low part of the reduction, the
    // coefficients of r², both partial sums, the final scaling
    0x1.d8c0e24f24a0fp+7,
    -0x1.82a1422d1d0cp+7,
    -0x1.33a627c606af8p+8,
    -0x1.9024104c5f4b3p+7,
    -0x1.537d6d5b94998p-9,
    -0x1.093d3885f22dfp-9,
    -0x1.f59af4fbdfe73p-8,
    -0x1.82ed81331d358p+5,
    // none fused: the same steps
    0x1.0fca1d25fda29p+7,
    -0x1.4791c4d37258ep-9,
    -0x1.f17a55265b52ap-8,
    // note 0.140380859375 through the frequency expression, where the C
    // library's two variants differ
    0.140380859375 * SCALA_ET_PER_NOTE + SCALA_ET_AT_NOTE0,
    // where x·N/ln2 rounds to a halfway point (-163.5): rounding k to even
    // and away from zero differ (C libraries round either way)
    -0x1.c551793b1ap-1,
};
constexpr double kExp2Telling[] = {
    // none fused: tail + r·C1, the coefficients of r², both partial sums,
    // the final scaling
    -0x1.171bffffb3e47p+6, -0x1.a234000004a33p+6, -0x1.fd4c2c43ef0cap-9,
    -0x1.937c9ce7f9db9p-9, -0x1.f105925dc1492p-9, -0x1.7ea8c127c7e07p-9,
    -0x1.724f07834cc7ap-9, -0x1.6ce61543281dep-7, -0x1.6cf6000079923p+7,
};

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool matches(VexpKernel kernel, bool binary, std::span<const double> telling) {
  double (*const reference)(double) = binary ? libm_exp2 : libm_exp;
  double in[kChunk];
  double out[kChunk];
  Random random{binary ? 0x6578703200000000u : 0x6578700000000000u};
  for (int start = 0; start < kCheckInputs; start += kChunk) {
    const int n = std::min(kChunk, kCheckInputs - start);
    for (int k = 0; k < n; ++k)
      in[k] = check_input(binary, random, start + k);
    kernel(in, out, static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      if (!same_bits(out[k], reference(in[k])))
        return false;
  }
  const auto n = static_cast<std::size_t>(std::min<std::size_t>(telling.size(), kChunk));
  std::copy_n(telling.begin(), n, in);
  kernel(in, out, n);
  for (std::size_t k = 0; k < n; ++k)
    if (!same_bits(out[k], reference(in[k])))
      return false;
  return true;
}

// The fast path's kernel against its expression evaluated one value at a
// time, and its sum of squares against the same sum in the kernel's order
// (lane j the squares of the notes k = j mod lanes in turn, then the lanes
// added by halves). The notes: across the conversion's range and far
// beyond it, where the argument meets the edges of the lanes' range, and
// special values; in blocks of every length of a last group and of 64,
// apart and in place.
constexpr double kPerNote = SCALA_ET_PER_NOTE;
constexpr double kAtNote0 = SCALA_ET_AT_NOTE0;

// The lanes [0, n) added by halves, as the kernels add them.
double by_halves(double* lanes, unsigned n) {
  for (; n > 1; n /= 2)
    for (unsigned j = 0; j < n / 2; ++j)
      lanes[j] = lanes[j] + lanes[j + n / 2];
  return lanes[0];
}

bool matches_affine(VexpAffineKernel affine, unsigned width) {
  constexpr unsigned kMaxLanes = 16;
  if (width == 0 || width > kMaxLanes || (width & (width - 1)) != 0)
    return false;
  struct Constants {
    double per, at, scale;
  };
  constexpr Constants kConstants[] = {
      {kPerNote, kAtNote0, 440.0}, {kPerNote, kAtNote0, 1e300}, {0.001, 0.5, -3.0}};
  constexpr int kNotes = 320;
  double notes[kNotes];
  Random random{0x6166660000000000u};
  for (int k = 0; k < kNotes; ++k) {
    const int kind = k % 8;
    if (kind < 4) {
      notes[k] = random.uniform(-24.0, 152.0);
    } else if (kind == 4) {
      notes[k] = random.uniform(-13000.0, 13000.0);
    } else if (kind == 5) {
      // Where note·per + at meets ±512 and ±2^-54.
      const double edge = kEdges[(k / 8) % 2] * ((k / 16) % 2 ? -1.0 : 1.0);
      notes[k] = nudge((edge - kAtNote0) / kPerNote, static_cast<int>(random.next() % 5) - 2);
    } else if (kind == 6) {
      notes[k] = kSpecials[(k / 8) % std::size(kSpecials)];
    } else {
      notes[k] = random.bits();
    }
  }
  notes[7] = 69.0; // note·per + at is tiny
  constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 64};
  double out[64];
  for (const Constants& c : kConstants) {
    std::size_t start = 0;
    for (int turn = 0; start < kNotes; ++turn) {
      const std::size_t n = std::min(kLengths[turn % std::size(kLengths)], kNotes - start);
      const double* in = notes + start;
      if (turn % 2 != 0) {
        std::copy_n(in, n, out);
        in = out;
      }
      const double sum = affine(in, out, n, c.per, c.at, c.scale);
      double lanes[kMaxLanes] = {};
      for (std::size_t k = 0; k < n; ++k) {
        const double note = notes[start + k];
        lanes[k % width] = lanes[k % width] + note * note;
        if (!same_bits(out[k], libm_exp(note * c.per + c.at) * c.scale))
          return false;
      }
      if (!same_bits(sum, by_halves(lanes, width)))
        return false;
      start += n;
    }
  }
  return true;
}

} // namespace

void fill_vexp_table() {
#ifdef __SIZEOF_INT128__
  fill_table(g_vexp_table);
#endif
}

double libm_exp(double x) {
  return g_libm_exp(x);
}
double libm_exp2(double x) {
  return g_libm_exp2(x);
}

void exp_span(std::span<const double> in, std::span<double> out) {
  if (VexpKernel kernel = dispatch().exp) {
    kernel(in.data(), out.data(), in.size());
    return;
  }
  for (std::size_t k = 0; k < in.size(); ++k)
    out[k] = std::exp(in[k]);
}

void exp2_span(std::span<const double> in, std::span<double> out) {
  if (VexpKernel kernel = dispatch().exp2) {
    kernel(in.data(), out.data(), in.size());
    return;
  }
  for (std::size_t k = 0; k < in.size(); ++k)
    out[k] = std::exp2(in[k]);
}

void exp_affine_scaled(const double* in, double* out, std::size_t n, double per, double at,
                       double scale) {
  if (VexpAffineKernel affine = dispatch().affine) {
    affine(in, out, n, per, at, scale);
    return;
  }
  constexpr std::size_t kArguments = 64; // the stack buffer of exponents, in doubles
  double e[kArguments];
  for (std::size_t start = 0; start < n; start += kArguments) {
    const std::size_t count = std::min(kArguments, n - start);
    for (std::size_t k = 0; k < count; ++k)
      e[k] = in[start + k] * per + at;
    exp_span({e, count}, {e, count});
    for (std::size_t k = 0; k < count; ++k)
      out[start + k] = e[k] * scale;
  }
}

AffineLanes exp_affine_lanes(const double* in, double* out, std::size_t n, double per, double at,
                             double scale, double limit) {
  VexpAffineKernel affine = dispatch().affine;
  if (affine == nullptr)
    return AffineLanes::kOff;
  return affine(in, out, n, per, at, scale) < limit ? AffineLanes::kWithin : AffineLanes::kBeyond;
}

void exp4(const double* in, double* out) {
  exp_span({in, 4}, {out, 4});
}
void exp2_4(const double* in, double* out) {
  exp2_span({in, 4}, {out, 4});
}

bool matches_libm_exp(VexpKernel kernel) {
  return matches(kernel, false, kExpTelling);
}
bool matches_libm_exp2(VexpKernel kernel) {
  return matches(kernel, true, kExp2Telling);
}
bool matches_libm_exp_affine(VexpAffineKernel affine, unsigned lanes) {
  return matches_affine(affine, lanes);
}

std::span<const double> exp_telling_inputs() {
  return kExpTelling;
}
std::span<const double> exp2_telling_inputs() {
  return kExp2Telling;
}

} // namespace scala_detail
