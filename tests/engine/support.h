// Shared helpers of the tuning engine tests: those of tests/support, and a
// literal reference of the note-to-frequency conversion computed from the
// record's own fields.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/simd/dispatch.h"
#include "realtime.h"
#include "scala/scala.h"
#include "support/atoms.h"
#include "support/expect.h"
#include "support/install.h"
#include "support/owner.h"

namespace engine_test {

// Puts the scalar target in effect (true) or leaves the load-time choice
// (false) for a scope, and restores that choice however it ends.
struct LanesForcedOff {
  explicit LanesForcedOff(bool off) {
    if (off)
      scala_detail::use_target(scala_detail::SimdTarget::kScalar);
  }
  ~LanesForcedOff() { scala_detail::use_target(scala_detail::chosen_target()); }
  LanesForcedOff(const LanesForcedOff&) = delete;
  LanesForcedOff& operator=(const LanesForcedOff&) = delete;
};

// The vector targets a tuned block can run at on this processor, from
// the scalar one up (scala_detail::runnable_targets()), for the tests that
// run every route at each.
inline std::vector<scala_detail::SimdTarget> test_targets() {
  const auto targets = scala_detail::runnable_targets();
  return {targets.begin(), targets.end()};
}

// Puts `target` in effect for a scope (asserting that it took) and the
// load-time choice back however it ends.
struct TargetSetting {
  explicit TargetSetting(scala_detail::SimdTarget target) {
    EXPECT_TRUE(scala_detail::use_target(target)) << scala_detail::name_of(target);
    EXPECT_EQ(scala_detail::dispatch().target, target);
  }
  ~TargetSetting() { scala_detail::use_target(scala_detail::chosen_target()); }
  TargetSetting(const TargetSetting&) = delete;
  TargetSetting& operator=(const TargetSetting&) = delete;
};

// The shared helpers: atoms, bit-exact comparisons, the owner, the
// installations.
using namespace test_support;

// The mathematical functions as the library calls them, at run time. Why:
// with constant arguments the compiler would evaluate std::exp2 and
// std::log2f itself, correctly rounded, where the run-time library may
// differ in the last place.
inline double exp2_(double v) {
  volatile double opaque = v;
  return std::exp2(opaque);
}
inline float log2f_(float v) {
  volatile float opaque = v;
  return std::log2f(opaque);
}

// The offset of a ratio: quotient in double, narrowed to float, its
// base-2 logarithm in float, widened.
inline double ratio_offset(double value, double denominator) {
  return static_cast<double>(log2f_(static_cast<float>(value / denominator)));
}

// The offset of degree k as the record holds it (0 for degree 0).
inline double record_offset(t_scala* x, int32_t k) {
  if (k <= 0)
    return 0.0;
  t_atom a;
  if (atomarray_getindex(x->degrees, k - 1, &a) != ERR_NONE)
    ADD_FAILURE() << "degree " << k << " outside the record's degrees";
  return atom_getfloat(&a);
}

// The note-to-frequency conversion step by step, written from the
// definition and independently of the library: modf for the fraction,
// floor of a double quotient for every floor split, atoms read from the
// record's arrays.
inline double reference_notehz(t_scala* x, double note) {
  if (!(x->first_note == 0 && x->last_note == 0) &&
      !(note >= static_cast<double>(x->first_note) && note <= static_cast<double>(x->last_note)))
    return -1.0;
  const double distance = std::floor(note - static_cast<double>(x->mid));
  // A key beyond 32 bits (or none, for NaN) has no frequency: the library's
  // choice, tested on its own.
  if (!(distance >= INT32_MIN && distance <= INT32_MAX))
    return -1.0;
  const auto key = static_cast<int32_t>(distance);
  int32_t degree = key;
  if (x->map_size != 0) {
    const auto q = static_cast<int32_t>(
        std::floor(static_cast<double>(key) / static_cast<double>(x->map_size)));
    const auto r = static_cast<int32_t>(int64_t{key} - int64_t{q} * x->map_size);
    if (r >= x->map_entries)
      return -1.0;
    t_atom entry;
    atomarray_getindex(x->map_atoms, 7 + r, &entry);
    const auto e = static_cast<int32_t>(atom_getlong(&entry));
    if (e < 0)
      return -1.0;
    const int64_t wide = int64_t{e} + int64_t{q} * x->octave_degree;
    // Likewise a degree beyond 32 bits.
    if (wide < INT32_MIN || wide > INT32_MAX)
      return -1.0;
    degree = static_cast<int32_t>(wide);
  }
  double whole = 0.0;
  const double f = std::modf(note, &whole);
  const auto q = static_cast<int32_t>(
      std::floor(static_cast<double>(degree) / static_cast<double>(x->scale_size)));
  const auto i = static_cast<int32_t>(int64_t{degree} - int64_t{q} * x->scale_size);
  const double lo = record_offset(x, i);
  double o = lo;
  if (f > 0) {
    const double hi = record_offset(x, i + 1);
    o = lo + (hi - lo) * f;
  } else if (f < 0) {
    const double hi = record_offset(x, i + 1);
    o = hi - (lo - hi) * f;
  }
  return exp2_(static_cast<double>(q) * x->period + o) * x->tonic_hz;
}

} // namespace engine_test
