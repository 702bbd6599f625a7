// Frequency-to-note conversion: the degree position of a frequency and the
// note number that plays it.
#include <cmath>
#include <cstdint>
#include <limits>

#include "realtime.h"
#include "scala/convert.h"

namespace {

using scala_detail::CachedPair;
using scala_detail::ReadGuard;
using scala_detail::Snapshot;

constexpr double kNoNote = -999.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

struct Position {
  double degree;   // octave count × N + index, whole
  double fraction; // toward the next degree, 0 up to 1
};

// The first index of octave o whose interval [lo, hi) holds a, or −1. Both
// bounds are recomputed for each index.
int32_t find_index(const Snapshot& s, double a, double o, double& lo, double& hi) {
  const double shift = o * s.period;
  for (int32_t i = 0; i < s.scale_size; ++i) {
    lo = std::exp2(s.offsets[static_cast<size_t>(i)] + shift) * s.tonic_hz;
    hi = std::exp2(s.offsets[static_cast<size_t>(i) + 1] + shift) * s.tonic_hz;
    if (lo <= a && a < hi)
      return i;
  }
  return -1;
}

// The position of a within [lo, hi) as a ratio of single-precision
// logarithms, divided in single precision.
double fraction_in(double a, double lo, double hi) {
  if (a == lo)
    return 0.0;
  const float f = std::log2f(static_cast<float>(a / lo)) / std::log2f(static_cast<float>(hi / lo));
  // An interval narrower than single precision resolves (its ratio rounds
  // to 1, giving 0/0), or bounds that overflowed, give no ratio: a lies at
  // its lower bound then.
  if (!std::isfinite(f))
    return 0.0;
  return static_cast<double>(f);
}

Position position_of(const Snapshot& s, double hz) {
  const double a = std::fabs(hz);
  const double tonic = s.tonic_hz;
  const double period = s.period;
  // Left to us: a frequency that is 0, infinite or not a number, a tonic at
  // or below 0, and a period at or below 0 or not a number (a scale whose
  // last degree is not above unison) leave no octave to search. The position
  // is then not a number; nothing is searched.
  if (!(a > 0.0 && a <= kMax && tonic > 0.0 && tonic <= kMax && period > 0.0 && period <= kMax))
    return {kNaN, kNaN};
  const double o =
      std::floor(static_cast<double>(std::log2f(static_cast<float>(a / tonic))) / period);
  if (!std::isfinite(o))
    return {kNaN, kNaN};
  const double n = static_cast<double>(s.scale_size);
  double lo = 0.0;
  double hi = 0.0;
  int32_t i = find_index(s, a, o, lo, hi);
  if (i >= 0)
    return {o * n + static_cast<double>(i), fraction_in(a, lo, hi)};

  // No interval of octave o holds a. The estimate of o is single precision,
  // so within about a millionth of a period boundary it can be one period
  // off. The start of the next period itself is degree N of octave o.
  const double shift = o * period;
  const double start = std::exp2(s.offsets[0] + shift) * tonic;
  const double end = std::exp2(s.offsets[static_cast<size_t>(s.scale_size)] + shift) * tonic;
  if (a == end)
    return {o * n + n, 0.0};
  // Left to us: otherwise the search continues in the neighbouring period,
  // so the result runs on smoothly across the boundary with a finite
  // fraction. A frequency in the rounding gap between the end of one period
  // and the start of the next is the start of the next, fraction 0.
  if (a < start) {
    i = find_index(s, a, o - 1.0, lo, hi);
    if (i >= 0)
      return {(o - 1.0) * n + static_cast<double>(i), fraction_in(a, lo, hi)};
    return {o * n, 0.0};
  }
  if (a > end) {
    i = find_index(s, a, o + 1.0, lo, hi);
    if (i >= 0)
      return {(o + 1.0) * n + static_cast<double>(i), fraction_in(a, lo, hi)};
    return {(o + 1.0) * n, 0.0};
  }
  // Within the period but in no interval: only offsets that are not numbers
  // leave such holes. Left to us: the start of the period, fraction 0.
  return {o * n, 0.0};
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b < 0)
    --q;
  return q;
}

// The key offset from mid that plays degree number d under the map.
double key_offset(const Snapshot& s, double d) {
  // Left to us: degree numbers are taken in 64 bits, not 32, which changes
  // nothing where they fit in 32 bits. Beyond 2^53, and for a position that
  // is not a number, there is no whole degree: no key either.
  if (!(std::fabs(d) < 9007199254740992.0))
    return kNaN;
  const int64_t degree = static_cast<int64_t>(d);
  const int64_t octave = s.octave_degree;
  int64_t repetition = 0;
  int64_t r = degree;
  if (octave > 0) {
    repetition = floor_div(degree, octave);
    r = degree - repetition * octave;
  } else if (octave < 0) {
    // Left to us: a negative formal octave makes each repetition go down by
    // |octave| degrees, so the split is by |octave| and counts repetitions
    // the other way.
    const int64_t down = floor_div(degree, -octave);
    repetition = -down;
    r = degree - down * -octave;
  }
  // Left to us: a formal octave of 0 repeats the same degrees on every
  // repetition; the key is then found in repetition 0 (r is the degree).
  int32_t k = 0;
  for (int32_t j = 0; j < s.map_entries; ++j) {
    const int32_t entry = s.entries[static_cast<size_t>(j)];
    if (entry >= 0 && entry == r) {
      k = j;
      break;
    }
  }
  return static_cast<double>(repetition) * static_cast<double>(s.map_size) + static_cast<double>(k);
}

} // namespace

extern "C" {

void scala_hztodeg(t_scala* x, double hz, double* result) {
  const ReadGuard guard(x->rt);
  const Position p = position_of(guard.snapshot(), hz);
  result[0] = p.degree;
  result[1] = p.fraction;
}

double scala_hznote(t_scala* x, double hz) {
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  const CachedPair cached = scala_detail::cache_read(x, s.generation);
  // Before the range test: a cached (note, −1.0) answers −1.0 Hz.
  if (cached.valid && cached.hz == hz)
    return cached.midi;
  if (hz <= 0.0)
    return kNoNote;
  const Position p = position_of(s, hz);
  const double key = s.map_size == 0 ? p.degree : key_offset(s, p.degree);
  const double note = p.fraction + (static_cast<double>(s.mid) + key);
  scala_detail::cache_write(x, s.generation, note, hz);
  return note;
}

} // extern "C"
