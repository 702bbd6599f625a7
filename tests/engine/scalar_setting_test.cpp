// The setting that starts the tuning library with its vector paths off
// (WIRROW_SCALAR_EXP=1 in the environment, read once when the library
// loads), and the one that starts it with the eight-lane paths off
// (WIRROW_FOUR_LANES=1). This binary runs four times: without the
// variables, with the first set to 1 and set to 0, and with the second set
// to 1 (tests/engine/CMakeLists.txt), and each run expects what its
// environment asks for.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/atoms.h"
#include "vexp.h"

namespace {

using namespace scala_detail;
using test_support::bits;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}
bool setting_on() {
  return set("WIRROW_SCALAR_EXP");
}

// With the setting, every vector path is off from the start and the
// results are still the C library's (compared by their bits, the results
// being defined exactly by its calls); force_scalar_exp(false) then turns
// on what the load-time check chose, which the setting does not skip.
// Without it (or with another value), the check's choice is on.
TEST(ScalarSetting, DecidesWhetherTheVectorPathsStartOn) {
  const bool off = setting_on();
  const bool exp_lanes = !default_exp_candidates().empty();
  const bool exp2_lanes = !default_exp2_candidates().empty();
  EXPECT_EQ(vector_exp_on(), exp_lanes && !off);
  EXPECT_EQ(vector_exp2_on(), exp2_lanes && !off);
  if (off) {
    EXPECT_FALSE(vector_exp2_wide_on());
    EXPECT_EQ(exp_variant_in_use(), -1);
    EXPECT_EQ(exp2_variant_in_use(), -1);
  }
  const double notes[5] = {60.0, 61.5, -3.0, 127.0, 69.0};
  double out[5] = {};
  const AffineLanes lanes = exp_affine_lanes(notes, out, 5, 0.057762265, -3.985596285, 440.0, 1e9);
  EXPECT_EQ(lanes, exp_lanes && !off ? AffineLanes::kWithin : AffineLanes::kOff);

  const std::vector<double> in = {0.5, -2.25, 3.0 / 7.0, 100.0, -700.0, 1e-20, NAN, HUGE_VAL};
  std::vector<double> got(in.size());
  std::vector<double> got2(in.size());
  exp_span(in, got);
  exp2_span(in, got2);
  for (size_t k = 0; k < in.size(); ++k) {
    EXPECT_EQ(bits(got[k]), bits(libm_exp(in[k]))) << in[k];
    EXPECT_EQ(bits(got2[k]), bits(libm_exp2(in[k]))) << in[k];
  }

  force_scalar_exp(false);
  EXPECT_EQ(vector_exp_on(), exp_lanes);
  EXPECT_EQ(vector_exp2_on(), exp2_lanes);
}

// With WIRROW_FOUR_LANES=1 the eight-lane exp2 starts off and the
// four-lane one on (unless every vector path is off too), every result the
// C library's; force_four_lanes(false) then turns on what the check chose.
TEST(ScalarSetting, FourLanesSettingStartsTheEightLanePathsOff) {
  const bool four = set("WIRROW_FOUR_LANES");
  const bool off = setting_on();
  const std::span<const VexpCandidate> candidates = default_exp2_candidates();
  const bool lanes = !candidates.empty();
  const bool wide = lanes && candidates[0].wide != nullptr;
  EXPECT_EQ(vector_exp2_on(), lanes && !off);
  EXPECT_EQ(vector_exp2_wide_on(), wide && !four && !off);
  const std::vector<double> in = {0.5, -2.25, 3.0 / 7.0, 100.0, -700.0, 1e-20, NAN, HUGE_VAL, 7.75};
  std::vector<double> got(in.size());
  exp2_span(in, got);
  for (size_t k = 0; k < in.size(); ++k)
    EXPECT_EQ(bits(got[k]), bits(libm_exp2(in[k]))) << in[k];
  force_four_lanes(false);
  force_scalar_exp(false);
  EXPECT_EQ(vector_exp2_wide_on(), wide);
}

} // namespace
