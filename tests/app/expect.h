// Expected frequencies, computed here in the order of operations the
// system defines, so that wirrow's output can be compared to the last bit.
// Every input passes through a volatile so the compiler cannot fold a call
// with its own arithmetic instead of the run-time library's.
#pragma once

#include <cmath>
#include <vector>

namespace wirrow::test {

inline double runtime(double value) {
  volatile double v = value;
  return v;
}

// The converter's equal-temperament path: one multiplication, one
// addition, the exponential, one multiplication, before cleaning.
inline double fast_raw(double note, double base = 440.0) {
  const double n = runtime(note);
  return std::exp(n * 0.057762265 + -3.985596285) * runtime(base);
}

// What the converter sends: infinite, NaN and subnormal results and the
// tuning library's -1.0 become 0 Hz.
inline double cleaned(double y) {
  if (y == -1.0 || std::isnan(y) || std::isinf(y))
    return 0.0;
  if (y != 0.0 && std::fpclassify(y) == FP_SUBNORMAL)
    return 0.0;
  return y;
}

inline double fast(double note, double base = 440.0) {
  return cleaned(fast_raw(note, base));
}

// A scale given by its offsets in octaves (the last one is the period),
// with no keyboard map, and the conversion of notes through it.
struct Tuning {
  std::vector<double> offsets;
  int mid = 60;
  double tonic = 261.63;

  double offset(long k) const { return k <= 0 ? 0.0 : offsets[static_cast<size_t>(k - 1)]; }
  long size() const { return static_cast<long>(offsets.size()); }
  double period() const { return offsets.back(); }

  // The tonic from a reference note and its frequency.
  void tune(int ref, double base) {
    const long d = ref - mid;
    if (d == 0) {
      tonic = base;
      return;
    }
    const long q =
        static_cast<long>(std::floor(static_cast<double>(d) / static_cast<double>(size())));
    const long r = d - q * size();
    tonic = runtime(base) / std::exp2(static_cast<double>(q) * period() + offset(r));
  }

  double note_hz(double x) const {
    const long k = static_cast<long>(std::floor(runtime(x) - static_cast<double>(mid)));
    const long q =
        static_cast<long>(std::floor(static_cast<double>(k) / static_cast<double>(size())));
    const long i = k - q * size();
    double whole = 0.0;
    const double f = std::modf(runtime(x), &whole);
    const double lo = offset(i);
    double o = lo;
    if (f > 0) {
      const double hi = offset(i + 1);
      o = lo + (hi - lo) * f;
    } else if (f < 0) {
      const double hi = offset(i + 1);
      o = hi - (lo - hi) * f;
    }
    return std::exp2(static_cast<double>(q) * period() + o) * runtime(tonic);
  }
};

// Twelve-tone equal temperament as the default scale list gives it: eleven
// degrees in cents (value / 1200) and the octave 2/1 (exactly 1).
inline Tuning twelve() {
  Tuning t;
  for (int k = 1; k <= 11; ++k)
    t.offsets.push_back(runtime(100.0 * k) / 1200.0);
  t.offsets.push_back(1.0);
  return t;
}

// The scale 3, 200 0, 500 0, 1200 0.
inline Tuning tri() {
  Tuning t;
  t.offsets = {runtime(200.0) / 1200.0, runtime(500.0) / 1200.0, runtime(1200.0) / 1200.0};
  return t;
}

} // namespace wirrow::test
