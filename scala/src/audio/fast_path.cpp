// Equal temperament from the base: the block route without a tuning in
// effect. A vector at a time where the exp lanes run (its check of the
// notes in the same pass), otherwise the C library's exp one note at a
// time; cleaned only when a note may give a result to clean.
#include "audio/fast_path.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/clean.h"
#include "audio/overlap.h"
#include "audio/vexp.h"
#include "scala/vector.h"

namespace scala_detail {
namespace {

// exp(note · kPerNote + kAtNote0) · base: note 69 gives base exactly.
constexpr double kPerNote = SCALA_ET_PER_NOTE;
constexpr double kAtNote0 = SCALA_ET_AT_NOTE0;

inline double equal_tempered(double note, double base) {
  return std::exp(note * kPerNote + kAtNote0) * base;
}

// Equal temperament cleaned sample by sample.
struct Cleaned {
  double base;
  double operator()(double note) const { return clean_fast(equal_tempered(note, base)); }
};

// Equal temperament for notes known to give usable results.
struct Unchecked {
  double base;
  double operator()(double note) const { return equal_tempered(note, base); }
};

// The largest |note| for which exp(note · kPerNote + kAtNote0) · base is
// surely neither infinite, NaN nor subnormal (a zero result may occur and
// needs no cleaning either); 0 when no note is sure (base zero, subnormal,
// infinite or NaN). Why: checking a whole block of inputs against one bound
// first costs less than testing every result, and when a block passes, the
// results are the cleaned ones unchanged. The bound keeps a margin of a
// factor e on each side, far beyond the rounding of the exponent and of exp.
double safe_note_bound(double base) {
  const int exponent_bits = static_cast<int>((std::bit_cast<std::uint64_t>(base) >> 52) & 0x7ff);
  if (exponent_bits == 0 || exponent_bits == 0x7ff) {
    return 0.0;
  }
  // 2^e <= |base| < 2^(e+1)
  const double e = static_cast<double>(exponent_bits - 1023);
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double kLnMin = -708.0; // ln DBL_MIN is about -708.40
  constexpr double kLnMax = 709.0;  // ln DBL_MAX is about 709.78
  const double z_low = kLnMin - e * kLn2 + 1.0;
  const double z_high = std::min(kLnMax - (e + 1.0) * kLn2, kLnMax) - 1.0;
  constexpr double kNotesPerUnit = 1.0 / kPerNote;
  const double note_low = (z_low - kAtNote0) * kNotesPerUnit;
  const double note_high = (z_high - kAtNote0) * kNotesPerUnit;
  return std::max(0.0, std::min(-note_low, note_high));
}

// The bound for every exponent of a base, computed when the library is
// loaded. Why a table and not a bound kept per object for its last base:
// the bound depends on the base's exponent alone, and a per-object pair
// (base, bound) would be written by every thread that runs the object's
// block routine, which may be more than one.
const std::array<double, 2048> kBounds = [] {
  std::array<double, 2048> bounds{};
  for (std::size_t e = 0; e < bounds.size(); ++e) {
    bounds[e] = safe_note_bound(
        std::bit_cast<double>(static_cast<std::uint64_t>(e) << 52 | (std::uint64_t{1} << 51)));
  }
  return bounds;
}();

inline double bound_of(double base) {
  return kBounds[(std::bit_cast<std::uint64_t>(base) >> 52) & 0x7ff];
}

// True when every note of the block is sure to give a usable result: the
// sum of their squares lies below bound², so each square does (the terms
// are not negative, and rounding is monotonic). A NaN or an infinity makes
// the sum fail, and so does every block when the bound is 0 (no note is
// sure). Why a sum: four running sums cost less than a comparison per
// note, and notes of a few thousand at most, far more than any patch
// plays, still pass.
bool all_within(const double* in, long n, double bound) {
  const double limit = bound * bound;
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  long k = 0;
  for (; k + 3 < n; k += 4)
    for (int j = 0; j < 4; ++j)
      sums[j] += in[k + j] * in[k + j];
  double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  for (; k < n; ++k) {
    sum += in[k] * in[k];
  }
  return sum < limit;
}

template <class F> void one_at_a_time(const double* in, double* out, long n, F f) {
  for (long k = 0; k < n; ++k) {
    out[k] = f(in[k]);
  }
}

template <class F> void two_at_a_time(const double* in, double* out, long n, F f) {
  long k = 0;
  for (; k + 1 < n; k += 2) {
    const double a = in[k];
    const double b = in[k + 1];
    out[k] = f(a);
    out[k + 1] = f(b);
  }
  if (k < n) {
    out[k] = f(in[k]);
  }
}

} // namespace

void equal_tempered_block(const double* in, double* out, long n, double base) {
  if (n <= 0)
    return;
  const double bound = bound_of(base);
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  // Two at a time reads two inputs before writing two outputs, which is
  // only the same as one at a time when the first output cannot land on
  // the second input: not when out starts less than two samples after in.
  const bool single = o >= i && o < i + 2 * sizeof(double);
  const long ahead = overlap_ahead(in, out, n);
  // A vector at a time, a vector of inputs read before its results are
  // written: the same as one at a time unless out starts inside the
  // inputs still to be read. The check of the notes (all_within's sum of
  // squares) is made in the same pass; when the vector path is off,
  // nothing is written.
  if (ahead == 0) {
    const AffineLanes lanes = exp_affine_lanes(in, out, static_cast<std::size_t>(n), kPerNote,
                                               kAtNote0, base, bound * bound);
    if (lanes == AffineLanes::kBeyond) {
      for (long k = 0; k < n; ++k)
        out[k] = clean_fast(out[k]);
    }
    if (lanes != AffineLanes::kOff) {
      return;
    }
  }
  // The inputs can be checked beforehand unless the block overwrites
  // inputs it has still to read. Why one at a time then: with nothing
  // between the exp calls but the expression, the loop measured some 3%
  // faster than two at a time (the C library's call is the whole cost, and
  // every instruction added to the loop shows).
  if (ahead == 0 && all_within(in, n, bound)) {
    one_at_a_time(in, out, n, Unchecked{base});
    return;
  }
  const Cleaned f{base};
  single ? one_at_a_time(in, out, n, f) : two_at_a_time(in, out, n, f);
}

} // namespace scala_detail
