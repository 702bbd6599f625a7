// The conversions that feed exp and exp2 a vector at a time, with the
// lanes on and forced off: every result bit for bit the literal formula
// (the arithmetic is defined exactly, one C library call per value), so
// the two settings also agree with each other.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/block.h"
#include "audio/install.h"
#include "audio/vexp.h"
#include "support.h"

namespace {

using namespace engine_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The lanes are on unless forced off, wherever the target has them (exp's
// at SSSE3 and SSE4 only where the C library runs its variant without FMA).
void expect_setting(bool off) {
  if (off) {
    EXPECT_FALSE(scala_detail::vector_exp_on());
    EXPECT_FALSE(scala_detail::vector_exp2_on());
  } else {
    if (!scala_detail::lanes_without_fma(scala_detail::dispatch().target)) {
      EXPECT_EQ(scala_detail::vector_exp_on(), !scala_detail::default_exp_candidates().empty());
    }
    EXPECT_EQ(scala_detail::vector_exp2_on(), !scala_detail::default_exp2_candidates().empty());
  }
}

std::vector<double> fast_notes() {
  std::vector<double> notes;
  std::mt19937_64 random(7311);
  std::uniform_real_distribution<double> ordinary(-20.0, 140.0);
  std::uniform_real_distribution<double> wide(-13000.0, 13000.0);
  for (int i = 0; i < 3000; ++i)
    notes.push_back(ordinary(random));
  for (int i = 0; i < 1000; ++i)
    notes.push_back(wide(random));
  // Where results overflow or become subnormal, odd values, and a length
  // that ends in a part of a chunk and of four lanes.
  for (double note = -13500.0; note < 13500.0; note += 97.25)
    notes.push_back(note);
  for (const double v : {kNaN, kInf, -kInf, 1e200, -0.0, 0.0, 69.0, 12290.0, -12190.0})
    notes.push_back(v);
  return notes;
}

// exp(note · per + at) · scale as the fast path of notehz~ computes it.
TEST(FastExpLanes, AffineScaledIsTheFormulaWithLanesOnAndOff) {
  struct Case {
    double per, at, scale;
  };
  const Case cases[] = {
      {0.057762265, -3.985596285, 440.0}, {0.057762265, -3.985596285, 1e-300},
      {0.057762265, -3.985596285, 1e300}, {0.057762265, -3.985596285, DBL_MIN / 4},
      {0.057762265, -3.985596285, 0.0},   {0.001, 0.5, -3.0},
  };
  const std::vector<double> notes = fast_notes();
  for (const bool off : {false, true}) {
    LanesForcedOff setting(off);
    expect_setting(off);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(off ? "forced off" : "on") + ", scale " + std::to_string(c.scale));
      std::vector<double> want(notes.size());
      for (size_t k = 0; k < notes.size(); ++k)
        want[k] = std::exp(notes[k] * c.per + c.at) * c.scale;
      // Apart, in place, and written two samples before the inputs.
      std::vector<double> apart(notes.size());
      scala_detail::exp_affine_scaled(notes.data(), apart.data(), notes.size(), c.per, c.at,
                                      c.scale);
      std::vector<double> inplace = notes;
      scala_detail::exp_affine_scaled(inplace.data(), inplace.data(), inplace.size(), c.per, c.at,
                                      c.scale);
      std::vector<double> behind(notes.size() + 2);
      std::copy(notes.begin(), notes.end(), behind.begin() + 2);
      scala_detail::exp_affine_scaled(behind.data() + 2, behind.data(), notes.size(), c.per, c.at,
                                      c.scale);
      std::string why;
      EXPECT_TRUE(same_bits(apart, want, &why)) << "apart: " << why;
      EXPECT_TRUE(same_bits(inplace, want, &why)) << "in place: " << why;
      EXPECT_TRUE(same_bits(std::span<const double>(behind).first(notes.size()), want, &why))
          << "written before the inputs: " << why;
    }
  }
}

struct Tuning {
  const char* name;
  std::vector<t_atom> scale; // empty: default
  std::vector<t_atom> map;   // empty: default
};

// The blocks the passes serve: glides (one key after another), leaps (a key
// or more from note to note), held notes, and blocks that mix repeats,
// silent notes and odd values, in lengths across the chunk of 256.
std::vector<std::vector<double>> tuned_blocks() {
  std::vector<std::vector<double>> all;
  std::mt19937_64 random(99);
  std::uniform_real_distribution<double> notes(-40.0, 170.0);
  for (const long n : {1L, 3L, 5L, 64L, 255L, 256L, 257L, 700L}) {
    std::vector<double> glide(static_cast<size_t>(n));
    for (long k = 0; k < n; ++k)
      glide[static_cast<size_t>(k)] = 30.0 + 0.0191 * static_cast<double>(k);
    all.push_back(glide);
    std::vector<double> leaps(static_cast<size_t>(n));
    for (double& v : leaps)
      v = notes(random);
    all.push_back(leaps);
    all.push_back(std::vector<double>(static_cast<size_t>(n), 64.25));
  }
  // Far beyond the key table, so that the exact route takes long runs:
  // more than a chunk of them after a glide the passes serve.
  std::uniform_real_distribution<double> far(-3000.0, 3000.0);
  for (const long n : {300L, 700L}) {
    std::vector<double> block;
    for (long k = 0; k < 40; ++k)
      block.push_back(50.0 + 0.01 * static_cast<double>(k));
    while (static_cast<long>(block.size()) < n)
      block.push_back(far(random));
    all.push_back(block);
  }
  std::vector<double> mixed;
  for (int k = 0; k < 600; ++k) {
    const double v = notes(random);
    mixed.push_back(v);
    if (k % 7 == 0)
      mixed.push_back(v);
    if (k % 50 == 0)
      for (const double odd : {kNaN, 3e9, -0.0, 0.0, kInf})
        mixed.push_back(odd);
  }
  all.push_back(mixed);
  return all;
}

TEST(NoteToHzLanes, TunedBlocksMatchTheLiteralReferenceWithLanesOnAndOff) {
  const std::vector<Tuning> tunings = {
      {"fresh", {}, {}},
      {"just ratios", atoms_of({5, 9, 8, 5, 4, 4, 3, 3, 2, 2, 1}), {}},
      {"tritave", atoms_of({3, 500, 0, 1000, 0, 3, 1}), atoms_of({0, 0, 0, 55, 66, 330.0})},
      {"holes", atoms_of({2, 300, 0, 3, 2}), atoms_of({5, 0, 0, 64, 70, 440.0, 2, 1, "x", 3, 0})},
  };
  const std::vector<std::vector<double>> blocks = tuned_blocks();
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    expect_setting(target == scala_detail::SimdTarget::kScalar);
    for (const Tuning& t : tunings) {
      SCOPED_TRACE(std::string(scala_detail::dispatch().report) + ", " + t.name);
      Owner o;
      t_scala* x = o.x();
      if (!t.scale.empty()) {
        ASSERT_EQ(install_scale(x, t.scale), 1);
      }
      if (!t.map.empty()) {
        ASSERT_EQ(install_map(x, t.map), 1);
      }
      int differences = 0;
      for (const std::vector<double>& in : blocks) {
        scala_clear_cache(x);
        std::vector<double> out(in.size());
        scala_notehz_block(x, in.data(), out.data(), static_cast<long>(in.size()));
        for (size_t k = 0; k < in.size(); ++k) {
          const double want = reference_notehz(x, in[k]);
          if (!same_bits(out[k], want) && ++differences <= 5)
            ADD_FAILURE() << in.size() << " notes, note " << in[k] << ": " << out[k]
                          << " != " << want;
        }
      }
      EXPECT_EQ(differences, 0);
    }
  }
}

// A tuned block as the door gives it to a signal object: every result the
// reference's, cleaned (no frequency, infinities, NaN and subnormals to
// 0 Hz), whatever the block conversion knew of its results. And what it
// knows: a block reported usable has only positive, normal results (the
// door then skips its check), and where the exp2 lanes run the passes,
// some blocks are so reported.
TEST(NoteToHzLanes, ABlockSoundsEveryResultCleaned) {
  const auto cleaned = [](double y) {
    if (y == -1.0)
      return 0.0;
    const double a = std::fabs(y);
    return (a >= DBL_MIN && a <= DBL_MAX) || y == 0.0 ? y : 0.0;
  };
  const std::vector<Tuning> tunings = {
      {"just ratios", atoms_of({5, 9, 8, 5, 4, 4, 3, 3, 2, 2, 1}), {}},
      {"holes", atoms_of({2, 300, 0, 3, 2}), atoms_of({5, 0, 0, 64, 70, 440.0, 2, 1, "x", 3, 0})},
      // High notes overflow to infinity, low ones fall to subnormals.
      {"extreme reference", atoms_of({5, 9, 8, 5, 4, 4, 3, 3, 2, 2, 1}),
       atoms_of({0, 0, 0, 60, 69, 1e300})},
  };
  const std::vector<std::vector<double>> blocks = tuned_blocks();
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    for (const Tuning& t : tunings) {
      SCOPED_TRACE(std::string(scala_detail::dispatch().report) + ", " + t.name);
      Owner o;
      t_scala* x = o.x();
      ASSERT_EQ(install_scale(x, t.scale), 1);
      if (!t.map.empty()) {
        ASSERT_EQ(install_map(x, t.map), 1);
      }
      x->custom_scale = 1; // a tuning in effect, so that blocks convert
      scala_publish(x);
      long told_usable = 0;
      long unusable = 0;
      int differences = 0;
      for (const std::vector<double>& in : blocks) {
        const auto n = static_cast<long>(in.size());
        std::vector<double> raw(in.size());
        scala_clear_cache(x);
        bool usable = false;
        {
          const scala_detail::ReadGuard guard(x->rt);
          usable = scala_detail::convert_block(x, guard.snapshot(), in.data(), raw.data(), n);
        }
        const bool all = std::all_of(raw.begin(), raw.end(),
                                     [](double v) { return v >= DBL_MIN && v <= DBL_MAX; });
        unusable += all ? 0 : 1;
        if (usable) {
          ++told_usable;
          EXPECT_TRUE(all) << in.size() << " notes told usable";
        }
        scala_clear_cache(x);
        std::vector<double> out(in.size());
        const scala_block_result path = scala_sound_block(x, in.data(), out.data(), n);
        EXPECT_NE(path, SCALA_BLOCK_DEFAULT);
        for (size_t k = 0; k < in.size(); ++k) {
          const double want = cleaned(reference_notehz(x, in[k]));
          if (!same_bits(out[k], want) && ++differences <= 5)
            ADD_FAILURE() << in.size() << " notes, note " << in[k] << ": " << out[k]
                          << " != " << want;
        }
      }
      EXPECT_EQ(differences, 0);
      if (t.name == std::string("extreme reference")) {
        EXPECT_GT(unusable, 0); // the case does reach results to clean
      }
      if (t.name == std::string("just ratios") && scala_detail::vector_exp2_on()) {
        EXPECT_GT(told_usable, 0);
      }
    }
  }
}

} // namespace
