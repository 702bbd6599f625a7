// Note-number-to-frequency conversion and its steps.
#include <cmath>
#include <cstdint>

#include "realtime.h"
#include "scala/convert.h"

namespace {

using scala_detail::CachedPair;
using scala_detail::ReadGuard;
using scala_detail::Snapshot;

constexpr double kNoFrequency = -1.0;

// Floor split of a by b > 0: q = ⌊a/b⌋, i = a − q·b with 0 ≤ i < b.
inline void floor_split(int32_t a, int32_t b, int32_t& q, int32_t& i) {
  q = a / b;
  i = a % b;
  if (i < 0) {
    i += b;
    --q;
  }
}

// Interpolates between two neighbouring offsets by the fraction of a note
// number: toward hi for f > 0; for f < 0 (a negative note number, lying
// 1 + f above its key) from hi back by the same weight; otherwise (zero of
// either sign, or not a number) lo.
inline double interpolate(double lo, double hi, double f) {
  if (f > 0.0)
    return lo + (hi - lo) * f;
  if (f < 0.0)
    return hi - (lo - hi) * f;
  return lo;
}

// One snapshot's forward conversion, with what it reads held in locals.
class Forward {
public:
  explicit Forward(const Snapshot& s)
      : offsets_(s.offsets.data()), entries_(s.entries.data()), period_(s.period),
        tonic_(s.tonic_hz), first_(s.first_note), last_(s.last_note), mid_(s.mid),
        size_(s.scale_size), map_size_(s.map_size), map_entries_(s.map_entries),
        octave_degree_(s.octave_degree), limited_(s.first_note != 0 || s.last_note != 0) {}

  // The scale degree of note x; false when the note has no frequency.
  bool degree_of(double x, int32_t& degree) const {
    // A note number that is not a number fails both comparisons.
    if (limited_ && !(x >= first_ && x <= last_))
      return false;
    const double d = x - mid_;
    // Left to us: a distance ⌊x − mid⌋ that is not a number, infinite or
    // beyond 32 bits names no key, so such a note has no frequency. The test
    // is made in double, before any conversion to an integer.
    if (!(d >= -2147483648.0 && d < 2147483648.0))
      return false;
    // ⌊d⌋ from the truncation, without a library call; fits 32 bits.
    int32_t key = static_cast<int32_t>(d);
    if (static_cast<double>(key) > d)
      --key;
    if (map_size_ == 0) {
      degree = key;
      return true;
    }
    int32_t repetition = 0;
    int32_t index = 0;
    floor_split(key, map_size_, repetition, index);
    if (index >= map_entries_)
      return false;
    const int32_t entry = entries_[index];
    if (entry < 0)
      return false;
    // Left to us: a degree beyond 32 bits (absurd maps only) is treated as
    // an unmapped key.
    const int64_t wide =
        static_cast<int64_t>(entry) + static_cast<int64_t>(repetition) * octave_degree_;
    if (wide < INT32_MIN || wide > INT32_MAX)
      return false;
    degree = static_cast<int32_t>(wide);
    return true;
  }

  // The frequency of a degree, moved by fraction f toward the next degree.
  double hz(int32_t degree, double f) const {
    int32_t octaves = 0;
    int32_t index = 0;
    floor_split(degree, size_, octaves, index);
    const double o = interpolate(offsets_[index], offsets_[index + 1], f);
    return std::exp2(static_cast<double>(octaves) * period_ + o) * tonic_;
  }

  double operator()(double x) const {
    int32_t degree = 0;
    if (!degree_of(x, degree))
      return kNoFrequency;
    // The fractional part of x itself, as modf gives it. x is mapped, so
    // |x| < 2^33 and the truncation through 64 bits is exact. Only the sign
    // of a zero fraction differs from modf's, and a zero of either sign
    // takes the same branch.
    const double f = x - static_cast<double>(static_cast<int64_t>(x));
    return hz(degree, f);
  }

private:
  const double* offsets_;
  const int32_t* entries_;
  double period_;
  double tonic_;
  double first_;
  double last_;
  double mid_;
  int32_t size_;
  int32_t map_size_;
  int32_t map_entries_;
  int32_t octave_degree_;
  bool limited_;
};

// The frequency of index i of octave count q under a snapshot. Left to us:
// an index outside 0..N−1 is brought into range by a floor split whose
// quotient adds to the octave count (index N + 1 of octave q is index 1 of
// octave q + 1), so no degree is read beyond the scale.
double oct_index_hz(const Snapshot& s, int32_t index, double octaves, double fraction,
                    double tonic) {
  int32_t carry = 0;
  int32_t i = 0;
  floor_split(index, s.scale_size, carry, i);
  if (carry != 0)
    octaves += static_cast<double>(carry);
  const double o = interpolate(s.offsets[static_cast<size_t>(i)],
                               s.offsets[static_cast<size_t>(i) + 1], fraction);
  return std::exp2(octaves * s.period + o) * tonic;
}

} // namespace

extern "C" {

double scala_notehz(t_scala* x, double note) {
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  const CachedPair cached = scala_detail::cache_read(x, s.generation);
  // A note number that is not a number never equals the cached one.
  if (cached.valid && cached.midi == note)
    return cached.hz;
  const double hz = Forward(s)(note);
  scala_detail::cache_write(x, s.generation, note, hz);
  return hz;
}

void scala_notehz_block(t_scala* x, const double* in, double* out, long n) {
  if (n <= 0)
    return;
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  const Forward convert(s);
  // The cache is read once into locals and written once at the end: the
  // same answers as a call per sample, without atomics per sample.
  const CachedPair cached = scala_detail::cache_read(x, s.generation);
  bool valid = cached.valid;
  double midi = cached.midi;
  double hz = cached.hz;
  bool filled = false;
  for (long k = 0; k < n; ++k) {
    const double note = in[k];
    if (!valid || note != midi) {
      hz = convert(note);
      midi = note;
      valid = true;
      filled = true;
    }
    out[k] = hz;
  }
  if (filled)
    scala_detail::cache_write(x, s.generation, midi, hz);
}

void scala_applyKBM(t_scala* x, int32_t* result, double note) {
  const ReadGuard guard(x->rt);
  int32_t degree = 0;
  if (Forward(guard.snapshot()).degree_of(note, degree)) {
    result[0] = degree;
    result[1] = 1;
  } else {
    result[0] = -1;
    result[1] = 0;
  }
}

double scala_applySCLOctIndex(t_scala* x, int32_t index, double octaves, double fraction,
                              double tonic) {
  const ReadGuard guard(x->rt);
  return oct_index_hz(guard.snapshot(), index, octaves, fraction, tonic);
}

double scala_applySCL(t_scala* x, int32_t degree, double fraction, double tonic) {
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  int32_t octaves = 0;
  int32_t index = 0;
  floor_split(degree, s.scale_size, octaves, index);
  return oct_index_hz(s, index, static_cast<double>(octaves), fraction, tonic);
}

void scala_octdegree(t_scala*, int32_t degree, int32_t size, int32_t* result) {
  // Left to us: a size of 0 or below splits nothing off: (0, degree).
  if (size <= 0) {
    result[0] = 0;
    result[1] = degree;
    return;
  }
  floor_split(degree, size, result[0], result[1]);
}

void scala_updateLast(t_scala* x, double note, double hz) {
  scala_detail::cache_write(x, x->rt->published_generation.load(std::memory_order_acquire), note,
                            hz);
}

double linearinterp(double weight, double start, double end) {
  return weight * (end - start) + start;
}

} // extern "C"
