// The jump table factored by the period its keys repeat with: which
// tunings factor, the split of a key into its period and its place in it,
// and blocks of leaping notes read through the factored table (at every
// target this processor runs, the factored read forced on where the
// target would not choose it) bit for bit as the literal reference.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/factored_jumps.h"
#include "audio/key_table.h"
#include "audio/simd/dispatch.h"
#include "realtime.h"
#include "support.h"

namespace {

using namespace engine_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FactoredJumps, TheQuotientIsExactOverTheWholeRange) {
  for (int32_t p = 1; p <= scala_detail::kFactoredKeys; ++p) {
    const uint32_t magic = scala_detail::factored_magic(p);
    for (uint32_t i = 0; i < static_cast<uint32_t>(p * scala_detail::kFactoredPeriods); ++i)
      ASSERT_EQ(scala_detail::factored_quotient(i, magic), i / static_cast<uint32_t>(p))
          << i << " / " << p;
  }
}

struct Tuning {
  std::string name;
  std::vector<t_atom> scale; // empty: the default scale
  std::vector<t_atom> map;   // empty: no map
  int32_t period;            // of the factored table; 0: it does not factor
};

std::vector<t_atom> equal_steps(int steps) {
  std::vector<t_atom> list = {L(steps)};
  for (int k = 1; k <= steps; ++k) {
    list.push_back(L(k == steps ? 2 : 1200 * k));
    list.push_back(L(k == steps ? 1 : steps));
  }
  return list;
}

std::vector<Tuning> tunings() {
  const std::vector<t_atom> twelve_of_31 =
      atoms_of({12, 0, 127, 60, 69, 440.0, 31, 0, 3, 5, 8, 10, 13, 16, 18, 21, 23, 26, 28});
  return {
      {"default", {}, {}, 12},
      {"werck3",
       atoms_of({12,     256, 243, 192.18, 0,         32, 27, 390.225, 0,       4, 3, 1024, 729,
                 696.09, 0,   128, 81,     888.26999, 0,  16, 9,       1092.18, 0, 2, 1}),
       {},
       12},
      {"31 equal steps, a 12-key map", equal_steps(31), twelve_of_31, 12},
      {"19 equal steps", equal_steps(19), {}, 0},
      {"12-key map with unmapped keys",
       {},
       atoms_of({12, 0, 127, 60, 69, 440.0, 12, 0, "x", 2, 3, "x", 5, 6, 7, "x", 9, 10, 11}),
       12},
      {"three degrees", atoms_of({3, 200, 0, 500, 0, 1200, 0}), {}, 3},
      {"7-key map, middle key off its period's start",
       {},
       atoms_of({7, 0, 127, 62, 69, 440.0, 12, 0, 2, 4, 5, 7, 9, 11}),
       7},
      {"retuned range",
       {},
       atoms_of({12, 40, 80, 60, 69, 440.0, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       12},
      {"degree not a number", atoms_of({3, 200, 0, kNaN, 0, 1200, 0}), {}, 3},
  };
}

void apply(t_scala* x, const Tuning& t) {
  if (!t.scale.empty()) {
    ASSERT_EQ(install_scale(x, t.scale), 1) << t.name;
  }
  if (!t.map.empty()) {
    ASSERT_EQ(install_map(x, t.map), 1) << t.name;
  }
}

std::shared_ptr<const scala_detail::KeyTable> table_of(t_scala* x) {
  const scala_detail::ReadGuard guard(x->rt);
  return guard.snapshot().keys;
}

TEST(FactoredJumps, TuningsWhoseKeysRepeatWithinSixteenFactor) {
  for (const Tuning& t : tunings()) {
    SCOPED_TRACE(t.name);
    Owner o;
    t_scala* x = o.x();
    apply(x, t);
    const auto table = table_of(x);
    ASSERT_NE(table, nullptr);
    const scala_detail::FactoredJumps& f = table->factored;
    EXPECT_EQ(f.period, t.period);
    // The pass loads its tables as whole aligned vectors.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&f) % 64, 0u);
    if (f.period == 0)
      continue;
    // Every key of the range reads as the jump table holds it (the build's
    // own check, restated from the fields).
    for (int32_t i = 0; i < f.period * scala_detail::kFactoredPeriods; ++i) {
      const int32_t q = i / f.period;
      const int32_t r = i % f.period;
      const scala_detail::JumpEntry& want =
          table->jumps[static_cast<size_t>(f.first + i - table->first + 1)];
      ASSERT_TRUE(same_bits(f.span[r], want.span)) << "key " << f.first + i;
      if (!std::isnan(want.span)) {
        ASSERT_TRUE(same_bits(f.lo[r], want.lo)) << "key " << f.first + i;
        ASSERT_TRUE(same_bits(f.hi[r], want.hi)) << "key " << f.first + i;
        ASSERT_TRUE(same_bits(f.octaves[q], want.octaves)) << "key " << f.first + i;
      }
    }
    // The range lies around the middle note's key.
    EXPECT_LE(f.first, 0);
    EXPECT_GT(f.first + f.period * scala_detail::kFactoredPeriods, 0);
  }
}

// Any 12-degree scale under the default map factors by 12, whatever its
// degrees (unordered, repeated, beyond the period): a key's fields depend
// on its place in the period, its octave on the period alone.
TEST(FactoredJumps, EveryTwelveDegreeScaleFactorsByTwelve) {
  std::mt19937_64 random(12);
  std::uniform_real_distribution<double> cents(-300.0, 1500.0);
  for (int round = 0; round < 100; ++round) {
    std::vector<t_atom> scale = {L(12)};
    for (int k = 0; k < 11; ++k) {
      scale.push_back(F(round % 2 == 0 ? 100.0 * (k + 1) + cents(random) / 50.0 : cents(random)));
      scale.push_back(L(0));
    }
    scale.push_back(F(round % 3 == 0 ? 1200.0 : 600.0 + cents(random)));
    scale.push_back(L(0));
    Owner o;
    t_scala* x = o.x();
    ASSERT_EQ(install_scale(x, scale), 1);
    EXPECT_EQ(table_of(x)->factored.period, 12) << "round " << round;
  }
}

// The factored read on, at every target, and each target's own choice
// back afterwards.
struct FactoredOn {
  FactoredOn() { scala_detail::use_factored_jumps(true); }
  ~FactoredOn() { scala_detail::reset_factored_jumps(); }
  FactoredOn(const FactoredOn&) = delete;
  FactoredOn& operator=(const FactoredOn&) = delete;
};

// WIRROW_FACTORED_JUMPS=0|1 when the library loads (the suite runs this
// file once with each) decides for every target; without it, AVX-512
// only. What a test forces is undone to that.
TEST(FactoredJumps, TheSettingAtLoadDecidesAndStays) {
  const char* setting = std::getenv("WIRROW_FACTORED_JUMPS");
  const auto expected = [&](scala_detail::SimdTarget target) {
    if (setting != nullptr && std::strcmp(setting, "0") == 0)
      return false;
    if (setting != nullptr && std::strcmp(setting, "1") == 0)
      return true;
    return target == scala_detail::SimdTarget::kAvx512;
  };
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting at(target);
    EXPECT_EQ(scala_detail::dispatch().factored_jumps, expected(target))
        << scala_detail::name_of(target);
    scala_detail::use_factored_jumps(!expected(target));
    EXPECT_EQ(scala_detail::dispatch().factored_jumps, !expected(target));
    scala_detail::reset_factored_jumps();
    EXPECT_EQ(scala_detail::dispatch().factored_jumps, expected(target));
  }
}

// Blocks of notes that leap (so that the jump pass takes them): inside
// the factored range, on and beside its first and last keys and the keys
// just outside it (a vector of them read from the table), mixed with
// notes far outside, and odd values.
std::vector<std::vector<double>> leaping_blocks(t_scala* x, const scala_detail::FactoredJumps& f,
                                                std::mt19937_64& random) {
  const double mid = x->mid;
  const double keys = f.period * scala_detail::kFactoredPeriods;
  const double low = f.period > 0 ? mid + f.first : mid - 96.0;
  const double high = f.period > 0 ? low + keys : mid + 96.0;
  std::uniform_real_distribution<double> inside(low, high);
  std::uniform_real_distribution<double> table(mid - 256.0, mid + 256.0);
  const std::vector<double> edges = {low,
                                     std::nextafter(low, kInf),
                                     std::nextafter(low, -kInf),
                                     low - 0.5,
                                     low + 0.5,
                                     high,
                                     std::nextafter(high, -kInf),
                                     high - 0.5,
                                     high + 0.5,
                                     high - 1.0,
                                     std::nextafter(high - 1.0, -kInf)};
  std::vector<std::vector<double>> blocks;
  for (int b = 0; b < 300; ++b) {
    const size_t n = b % 5 == 4 ? 256 : 3 + static_cast<size_t>(random() % 70);
    std::vector<double> in(n);
    for (size_t k = 0; k < n; ++k) {
      if (b % 3 == 1)
        in[k] = edges[static_cast<size_t>(random() % edges.size())];
      else if (b % 3 == 2 && random() % 16 == 0)
        in[k] = table(random);
      else
        in[k] = inside(random);
    }
    if (b % 7 == 6)
      in[static_cast<size_t>(random() % n)] = b % 2 == 0 ? kNaN : mid + 4000.25;
    // The first three notes each a key or more from the one before.
    in[1] = in[0] + (in[0] < mid ? 2.5 : -2.5);
    in[2] = in[1] + (in[1] < mid ? 3.5 : -3.5);
    blocks.push_back(in);
  }
  return blocks;
}

TEST(FactoredJumps, LeapingBlocksMatchTheLiteralReferenceAtEveryTarget) {
  const FactoredOn on;
  std::mt19937_64 random(2027);
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    ASSERT_TRUE(scala_detail::dispatch().factored_jumps);
    for (const Tuning& t : tunings()) {
      SCOPED_TRACE(std::string(scala_detail::dispatch().report) + ", " + t.name);
      Owner o;
      t_scala* x = o.x();
      apply(x, t);
      const auto table = table_of(x);
      int differences = 0;
      for (const std::vector<double>& in : leaping_blocks(x, table->factored, random)) {
        scala_clear_cache(x);
        std::vector<double> out(in.size());
        scala_notehz_block(x, in.data(), out.data(), static_cast<long>(in.size()));
        for (size_t k = 0; k < in.size(); ++k) {
          const double want = reference_notehz(x, in[k]);
          if (!same_bits(out[k], want) && !(std::isnan(out[k]) && std::isnan(want)) &&
              ++differences <= 5)
            ADD_FAILURE() << in.size() << " notes, note " << in[k] << ": " << out[k]
                          << " != " << want;
        }
      }
      EXPECT_EQ(differences, 0);
    }
  }
}

// Where a target's vectors are four or eight lanes wide, the jump pass
// reads the factored table itself: a table changed in place (one place of
// the period's lo) changes the blocks' results, and only while the
// factored read is on.
TEST(FactoredJumps, TheFactoredReadIsWhatTheWideTargetsRead) {
  int wide = 0;
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    const unsigned lanes = scala_detail::dispatch().lanes;
    if (lanes < 4 || scala_detail::dispatch().exp2 == nullptr)
      continue;
    SCOPED_TRACE(scala_detail::dispatch().report);
    ++wide;
    Owner o;
    t_scala* x = o.x();
    const auto table = table_of(x);
    ASSERT_EQ(table->factored.period, 12);
    // Notes on key 61 (place 1 of the period from mid 60 up) and others.
    std::vector<double> in(64);
    for (size_t k = 0; k < in.size(); ++k)
      in[k] = k % 2 == 0 ? 61.25 : 50.5 + static_cast<double>(k % 9);
    const auto block = [&] {
      scala_clear_cache(x);
      std::vector<double> out(in.size());
      scala_notehz_block(x, in.data(), out.data(), static_cast<long>(in.size()));
      return out;
    };
    const std::vector<double> before = block();
    auto& factored = const_cast<scala_detail::FactoredJumps&>(table->factored);
    const int32_t place = ((1 - factored.first) % 12 + 12) % 12;
    const double kept = factored.lo[place];
    factored.lo[place] = kept + 0.25;
    std::vector<double> changed, off;
    {
      const FactoredOn on;
      changed = block();
    }
    scala_detail::use_factored_jumps(false);
    off = block();
    scala_detail::reset_factored_jumps();
    factored.lo[place] = kept;
    EXPECT_FALSE(same_bits(changed[0], before[0]));
    EXPECT_TRUE(same_bits(changed[1], before[1]));
    EXPECT_TRUE(same_bits(off[0], before[0]));
  }
  if (scala_detail::runs(scala_detail::SimdTarget::kAvx2)) {
    EXPECT_GT(wide, 0);
  }
}

} // namespace
