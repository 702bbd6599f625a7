// Library-internal: what a signal object sounds for a value that is not a
// frequency it can play. Not installed.
#pragma once

#include <cmath>

#include "audio/ranges.h"
#include "scala/convert.h"

namespace scala_detail {

// y unless it is infinite, NaN or subnormal, in which case 0. A zero and
// a normal negative value (a negative base) stay as they are.
// [any thread]
inline double clean_fast(double y) {
  const double a = std::fabs(y);
  return (a >= kUsableLow && a <= kUsableHigh) || y == 0.0 ? y : 0.0;
}

// As clean_fast, and the tuning's "no frequency" (SCALA_NO_FREQUENCY)
// also becomes 0. [any thread]
inline double clean_tuned(double y) {
  return y == SCALA_NO_FREQUENCY ? 0.0 : clean_fast(y);
}

} // namespace scala_detail
