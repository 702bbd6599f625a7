// Library-internal: the two ranges the audio path tests values against,
// each defined here once: the frequencies a signal object sounds
// unchanged ("usable"), and the exponents the exp and exp2 lanes handle
// themselves ("the lanes' range"). The kernels' vector forms compare with
// the same constants. Not installed.
#pragma once

#include <cmath>

namespace scala_detail {

// A usable frequency lies in [kUsableLow, kUsableHigh]: positive and
// normal (DBL_MIN up to DBL_MAX), so that a signal object's cleaning
// leaves it unchanged. NaN, zero, SCALA_NO_FREQUENCY, the subnormals and
// the infinities are not usable.
inline constexpr double kUsableLow = 0x1p-1022;
inline constexpr double kUsableHigh = 0x1.fffffffffffffp1023;

// Whether hz is usable. [any thread]
inline bool usable_value(double hz) {
  return hz >= kUsableLow && hz <= kUsableHigh;
}

// The lanes' range: kLanesLow ≤ |x| < kLanesHigh. The C library takes the
// same range through its main path; outside it, tiny arguments, overflow,
// underflow, the infinities and NaN have their own code, which the lanes
// hand to the scalar call.
inline constexpr double kLanesLow = 0x1p-54;
inline constexpr double kLanesHigh = 512.0;

// Whether x lies in the lanes' range (false for NaN). [any thread]
inline bool in_lanes_range(double x) {
  const double m = std::fabs(x);
  return m >= kLanesLow && m < kLanesHigh;
}

// Whether |x| lies below the lanes' range's top (false for NaN): all of
// the range but the tiny values around 0. [any thread]
inline bool below_lanes_top(double x) {
  return std::fabs(x) < kLanesHigh;
}

// Whether every value between a and b (both included) lies in the lanes'
// range: both do, with the same sign, so that the interval keeps clear of
// the tiny values around 0 (false for NaN). [any thread]
inline bool lanes_range_holds(double a, double b) {
  return in_lanes_range(a) && in_lanes_range(b) && std::signbit(a) == std::signbit(b);
}

} // namespace scala_detail
