// The fast path decides per block whether its notes can be converted
// without cleaning each result (a sum of their squares against a bound
// that depends on base, kept from block to block until base changes). Every
// block must still give, bit for bit, the equal-tempered formula cleaned
// sample by sample (support.h), whatever the base, the notes, the block's
// length and the buffers' overlap, and when base changes between blocks.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/simd/targets.h"
#include "scala/vector.h"
#include "support.h"

namespace {

using namespace plugin_test;

// The vector target this run asks for (WIRROW_SIMD, one run per target:
// tests/plugin/CMakeLists.txt), or null; and whether this processor runs
// it, as the library itself finds out (what the module's copy finds too).
const char* target_asked() {
  const char* simd = std::getenv("WIRROW_SIMD");
  return simd != nullptr && *simd != '\0' ? simd : nullptr;
}
bool processor_runs(const std::string& name) {
  scala_detail::SimdTarget target = scala_detail::SimdTarget::kScalar;
  return scala_detail::target_named(name, target) && scala_detail::runs(target);
}

// A run for a target this processor does not run has nothing to test: the
// library refuses the setting and runs its best, as the run without it.
class TargetAsked : public ::testing::Environment {
public:
  void SetUp() override {
    const char* simd = target_asked();
    if (simd != nullptr && !processor_runs(simd))
      GTEST_SKIP() << "this processor does not run " << simd;
  }
};
[[maybe_unused]] ::testing::Environment* const kTargetAsked =
    ::testing::AddGlobalTestEnvironment(new TargetAsked);

// Every copy of the library reads the setting itself when it loads (the
// module's hidden copy as this process's own): this one reports the target
// asked for.
TEST(VectorTarget, TheSettingChoosesTheTarget) {
  const char* simd = target_asked();
  if (simd == nullptr)
    GTEST_SKIP() << "no target asked for";
  const std::string report = scala_vector_report();
  EXPECT_EQ(report.substr(0, report.find(' ')), simd) << report;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class FastPath : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(load_module(), ""); }
};

// Notes of one kind per block: ordinary, near the limits where results
// overflow or become subnormal for the given base, zeros, and odd values.
std::vector<std::vector<double>> blocks(std::mt19937_64& random) {
  std::uniform_real_distribution<double> ordinary(-20.0, 140.0);
  std::uniform_real_distribution<double> wide(-13000.0, 13000.0);
  std::vector<std::vector<double>> all;
  for (const long n : {1L, 2L, 3L, 7L, 8L, 9L, 63L, 64L, 65L}) {
    std::vector<double> a(static_cast<size_t>(n));
    for (double& v : a)
      v = ordinary(random);
    all.push_back(a);
    std::vector<double> b(static_cast<size_t>(n));
    for (double& v : b)
      v = wide(random);
    all.push_back(b);
    all.push_back(std::vector<double>(static_cast<size_t>(n), 0.0));
  }
  // Around the results' range for every base used below: exp overflows for
  // notes beyond about 12,300 and gives subnormal results below about -12,200
  // with base 440.
  std::vector<double> edges;
  for (double note = -13500.0; note < 13500.0; note += 97.25)
    edges.push_back(note);
  all.push_back(edges);
  all.push_back({60.0, kNaN, 62.0});
  all.push_back({kInf, 69.0});
  all.push_back({-kInf, 69.0});
  all.push_back({1e200, 69.0}); // its square overflows
  all.push_back({-0.0, 0.0, 69.0, 69.0});
  return all;
}

TEST_F(FastPath, EveryBlockIsTheCleanedFormulaForEveryBase) {
  const std::vector<double> bases = {440.0,    1.0,    1e-300,  1e300, DBL_MIN, DBL_MIN / 4,
                                     4.9e-324, 1e-310, DBL_MAX, 0.5,   7e22};
  std::mt19937_64 random(41);
  const std::vector<std::vector<double>> all = blocks(random);
  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  int failures = 0;
  // Base changes from block to block, in every order of the list.
  for (int round = 0; round < 3; ++round) {
    for (size_t b = 0; b < bases.size(); ++b) {
      const double base = bases[(b * (round + 1) + round) % bases.size()];
      ASSERT_EQ(set_attr(box.get(), "base", {F(base)}), 0);
      for (const std::vector<double>& in : all) {
        std::string why;
        if (!same_bits(run_block(chain, in), fast_block(in, base), &why) && ++failures <= 5)
          ADD_FAILURE() << "base " << base << ", " << in.size() << " notes: " << why;
        // In place.
        std::vector<double> buffer = in;
        chain.run_in_place(buffer);
        if (!same_bits(buffer, fast_block(in, base), &why) && ++failures <= 5)
          ADD_FAILURE() << "in place, base " << base << ": " << why;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// A subnormal base makes every result subnormal or zero, so nothing may
// pass uncleaned, not even a block of zeros.
TEST_F(FastPath, ASubnormalBaseGivesSilence) {
  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  ASSERT_EQ(set_attr(box.get(), "base", {F(1e-310)}), 0);
  for (const std::vector<double>& in :
       {std::vector<double>(64, 0.0), std::vector<double>{0.0}, std::vector<double>(64, 69.0)}) {
    for (const double y : run_block(chain, in))
      EXPECT_EQ(bits(y), bits(0.0)) << y;
  }
}

// Outputs that start inside the inputs (later inputs are earlier outputs)
// go sample by sample; the result is the formula applied in that order.
TEST_F(FastPath, OverlappingBuffersFollowTheSamples) {
  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  for (const double base : {440.0, 1e-300, 1e300}) {
    ASSERT_EQ(set_attr(box.get(), "base", {F(base)}), 0);
    for (const long shift : {1L, 2L, 5L}) {
      std::vector<double> buffer(80);
      for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = -30.0 + 2.5 * static_cast<double>(i);
      std::vector<double> want = buffer;
      const long n = 64;
      for (long k = 0; k < n; ++k)
        want[static_cast<size_t>(k + shift)] = fast_reference(want[static_cast<size_t>(k)], base);
      chain.run(std::span<const double>(buffer.data(), static_cast<size_t>(n)),
                std::span<double>(buffer.data() + shift, static_cast<size_t>(n)));
      std::string why;
      EXPECT_TRUE(same_bits(buffer, want, &why))
          << "base " << base << " shift " << shift << ": " << why;
    }
  }
}

} // namespace
