// The settings that choose the vector target when the library loads
// (WIRROW_SIMD, and its aliases WIRROW_SCALAR_EXP=1 and WIRROW_FOUR_LANES=1),
// read once by each copy of the library. This binary runs once per setting
// (tests/engine/CMakeLists.txt), and each run expects what its environment
// asks for; the table of settings checks the choice for every combination.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/libm_check.h"
#include "audio/simd/dispatch.h"
#include "audio/vexp.h"
#include "scala/vector.h"
#include "support/atoms.h"

namespace {

using namespace scala_detail;
using test_support::bits;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

SimdTarget best() {
  return runnable_targets().back();
}

// What this run's environment asks for, written out case by case.
SimdTarget asked() {
  SimdTarget target = best();
  const char* simd = std::getenv("WIRROW_SIMD");
  SimdTarget named{};
  if (simd != nullptr && target_named(simd, named) && runs(named))
    target = named;
  if (set("WIRROW_SCALAR_EXP"))
    target = SimdTarget::kScalar;
  if (set("WIRROW_FOUR_LANES") && target == SimdTarget::kAvx512)
    target = SimdTarget::kAvx2;
  return target;
}

// The library starts at the target the environment asks for, reports it,
// and every route gives the C library's bits there (compared by their
// bits, the results being defined exactly by its calls).
TEST(SimdSetting, TheLibraryStartsAtTheTargetAsked) {
  const SimdTarget target = asked();
  EXPECT_EQ(chosen_target(), target);
  EXPECT_EQ(dispatch().target, target);
  const std::string report = scala_vector_report();
  EXPECT_EQ(report.substr(0, report.find(' ')), name_of(target)) << report;
  // exp's lanes at SSE4 only where the C library runs its variant without
  // FMA, which it does not on a processor with FMA.
  const bool lanes = target != SimdTarget::kScalar;
  const bool exp_lanes = lanes && (!lanes_without_fma(target) || vector_exp_on());
  EXPECT_EQ(vector_exp_on(), exp_lanes);
  EXPECT_EQ(vector_exp2_on(), lanes);
  EXPECT_NE(dispatch().held, nullptr);
  EXPECT_NE(dispatch().usable, nullptr);
  const double notes[5] = {60.0, 61.5, -3.0, 127.0, 69.0};
  double out[5] = {};
  EXPECT_EQ(exp_affine_lanes(notes, out, 5, SCALA_ET_PER_NOTE, SCALA_ET_AT_NOTE0, 440.0, 1e9),
            exp_lanes ? AffineLanes::kWithin : AffineLanes::kOff);
  const std::vector<double> in = {0.5, -2.25, 3.0 / 7.0, 100.0, -700.0, 1e-20, NAN, HUGE_VAL};
  std::vector<double> got(in.size());
  std::vector<double> got2(in.size());
  exp_span(in, got);
  exp2_span(in, got2);
  for (size_t k = 0; k < in.size(); ++k) {
    EXPECT_EQ(bits(got[k]), bits(libm_exp(in[k]))) << in[k];
    EXPECT_EQ(bits(got2[k]), bits(libm_exp2(in[k]))) << in[k];
  }
}

// Every target this processor runs can be put in effect, and no other.
TEST(SimdSetting, EveryRunnableTargetCanBeUsed) {
  for (int t = 0; t < kSimdTargets; ++t) {
    const auto target = static_cast<SimdTarget>(t);
    EXPECT_EQ(use_target(target), runs(target)) << name_of(target);
    if (runs(target)) {
      EXPECT_EQ(dispatch().target, target);
      EXPECT_EQ(std::string(scala_vector_report()).rfind(name_of(target), 0), 0u);
    }
  }
  EXPECT_TRUE(use_target(chosen_target()));
  EXPECT_EQ(runnable_targets().front(), SimdTarget::kScalar);
}

// The settings' choice for a processor whose best target is this one's:
// the lowest of those given; a name it does not know or a target above the
// best refused in one line that says what it runs and what it uses.
TEST(SimdSetting, TheSettingsChooseTheLowestTheyName) {
  const SimdTarget top = best();
  const bool x86 = runs(SimdTarget::kSse4);
  struct Case {
    const char* simd;
    const char* scalar_exp;
    const char* four_lanes;
    SimdTarget want;
    const char* complaint; // a part of it, or null: none
  };
  const SimdTarget four = top == SimdTarget::kAvx512 ? SimdTarget::kAvx2 : top;
  const Case cases[] = {
      {nullptr, nullptr, nullptr, top, nullptr},
      {"", nullptr, nullptr, top, nullptr},
      {"scalar", nullptr, nullptr, SimdTarget::kScalar, nullptr},
      {name_of(top), nullptr, nullptr, top, nullptr},
      {"avx3", nullptr, nullptr, top, "WIRROW_SIMD=avx3: not a vector target"},
      {"AVX2", nullptr, nullptr, top, "not a vector target"},
      {x86 ? "neon" : "sse4", nullptr, nullptr, top, "this processor does not run it"},
      {nullptr, "1", nullptr, SimdTarget::kScalar, nullptr},
      {nullptr, "0", nullptr, top, nullptr},
      {nullptr, nullptr, "1", four, nullptr},
      {nullptr, nullptr, "yes", top, nullptr},
      {name_of(top), "1", nullptr, SimdTarget::kScalar, nullptr},
      {"scalar", nullptr, "1", SimdTarget::kScalar, nullptr},
      {"bogus", "1", nullptr, SimdTarget::kScalar, "not a vector target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.simd ? c.simd : "(unset)") + " " +
                 (c.scalar_exp ? c.scalar_exp : "-") + " " + (c.four_lanes ? c.four_lanes : "-"));
    std::string complaint = "left over";
    EXPECT_EQ(target_from_settings(c.simd, c.scalar_exp, c.four_lanes, top, complaint), c.want);
    if (c.complaint == nullptr) {
      EXPECT_EQ(complaint, "");
    } else {
      EXPECT_NE(complaint.find(c.complaint), std::string::npos) << complaint;
      EXPECT_NE(complaint.find(std::string("using ") + name_of(top)), std::string::npos)
          << complaint;
    }
  }
  if (x86 && top != SimdTarget::kAvx512) {
    std::string complaint;
    EXPECT_EQ(target_from_settings("avx512", nullptr, nullptr, top, complaint), top);
    EXPECT_NE(complaint.find("does not run"), std::string::npos) << complaint;
  }
}

} // namespace
