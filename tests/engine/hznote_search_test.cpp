// The reverse conversion's search of the degree intervals: the library
// finds the interval through an index of the scale's offsets, and it must
// find exactly the index that the search in index order finds, with the
// same bounds, in whatever order the offsets are. Checked bit
// for bit (the arithmetic is defined exactly) against a reference written
// here from the definition: the linear search, both bounds recomputed for
// each index, and the library's choices for a frequency outside its
// estimated octave. Over every scale of the shipped archive, scales with
// repeated, close and unordered degrees, and frequencies on and beside the
// interval bounds.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <wirrow/runtime.h>

#include "reverse_index.h"
#include "support.h"

namespace {

using namespace engine_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Position {
  double degree;
  double fraction;
};

double bound(t_scala* x, int32_t j, double o) {
  return exp2_(record_offset(x, j) + o * x->period) * x->tonic_hz;
}

double fraction_in(double a, double lo, double hi) {
  if (a == lo)
    return 0.0;
  const float f = log2f_(static_cast<float>(a / lo)) / log2f_(static_cast<float>(hi / lo));
  return std::isfinite(f) ? static_cast<double>(f) : 0.0;
}

// The first index of octave o whose interval holds a, in index order; −1.
int32_t linear_index(t_scala* x, double a, double o, double& lo, double& hi) {
  for (int32_t i = 0; i < x->scale_size; ++i) {
    lo = bound(x, i, o);
    hi = bound(x, i + 1, o);
    if (lo <= a && a < hi)
      return i;
  }
  return -1;
}

Position reference_position(t_scala* x, double hz) {
  const double a = std::fabs(hz);
  const double t = x->tonic_hz;
  const double p = x->period;
  if (!(a > 0.0 && a <= DBL_MAX && t > 0.0 && t <= DBL_MAX && p > 0.0 && p <= DBL_MAX))
    return {kNaN, kNaN};
  const double o = std::floor(static_cast<double>(log2f_(static_cast<float>(a / t))) / p);
  if (!std::isfinite(o))
    return {kNaN, kNaN};
  const double n = x->scale_size;
  double lo = 0.0;
  double hi = 0.0;
  int32_t i = linear_index(x, a, o, lo, hi);
  if (i >= 0)
    return {o * n + i, fraction_in(a, lo, hi)};
  // Outside the estimated octave: its end is degree N of it; otherwise the
  // neighbouring octave is searched, and a frequency in no interval of
  // either is the start of the later one.
  if (a == bound(x, x->scale_size, o))
    return {o * n + n, 0.0};
  if (a < bound(x, 0, o)) {
    i = linear_index(x, a, o - 1.0, lo, hi);
    return i >= 0 ? Position{(o - 1.0) * n + i, fraction_in(a, lo, hi)} : Position{o * n, 0.0};
  }
  if (a > bound(x, x->scale_size, o)) {
    i = linear_index(x, a, o + 1.0, lo, hi);
    return i >= 0 ? Position{(o + 1.0) * n + i, fraction_in(a, lo, hi)}
                  : Position{(o + 1.0) * n, 0.0};
  }
  return {o * n, 0.0};
}

// The index of the current snapshot, copied.
scala_detail::DegreeSearch index_of(t_scala* x) {
  const scala_detail::ReadGuard guard(x->rt);
  return *guard.snapshot().search;
}

const void* index_address(t_scala* x) {
  const scala_detail::ReadGuard guard(x->rt);
  return guard.snapshot().search.get();
}

// The index checked against its definition, stretch by stretch: the cuts
// are the distinct offsets in ascending order, and each stretch between two
// cuts names the first index whose interval spans it, found here by trying
// every index in order.
::testing::AssertionResult index_is_right(t_scala* x) {
  const scala_detail::DegreeSearch d = index_of(x);
  std::vector<double> offsets;
  for (int32_t j = 0; j <= x->scale_size; ++j)
    offsets.push_back(record_offset(x, j));
  std::vector<double> cuts = offsets;
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  if (d.cuts != cuts)
    return ::testing::AssertionFailure() << "cuts differ";
  if (d.first.size() != cuts.size() + 1)
    return ::testing::AssertionFailure() << "stretch count " << d.first.size();
  for (size_t k = 0; k < d.first.size(); ++k) {
    int32_t want = -1;
    if (k > 0 && k < cuts.size())
      for (int32_t i = 0; i < x->scale_size && want < 0; ++i)
        if (offsets[i] <= cuts[k - 1] && cuts[k] <= offsets[i + 1])
          want = i;
    if (d.first[k] != want)
      return ::testing::AssertionFailure()
             << "stretch " << k << ": index " << d.first[k] << ", want " << want;
  }
  return ::testing::AssertionSuccess();
}

// Frequencies drawn over the audible range and beyond, and each side of the
// bounds of random intervals of random octaves.
std::vector<double> frequencies(t_scala* x, std::mt19937_64& random, int drawn, int bounds) {
  std::vector<double> hz;
  std::uniform_real_distribution<double> octaves(-4.0, 16.0);
  for (int k = 0; k < drawn; ++k)
    hz.push_back(std::exp2(octaves(random)));
  std::uniform_int_distribution<int32_t> index(0, x->scale_size);
  std::uniform_int_distribution<int> octave(-6, 6);
  for (int k = 0; k < bounds; ++k) {
    const double b = bound(x, index(random), octave(random));
    hz.push_back(b);
    hz.push_back(std::nextafter(b, 0.0));
    hz.push_back(std::nextafter(b, DBL_MAX));
  }
  return hz;
}

// Compares scala_hztodeg and, without a map, scala_hznote with the
// reference for every frequency; counts the failures (reported once each
// up to a few).
int compare(t_scala* x, const std::vector<double>& hz, const std::string& what) {
  int failures = 0;
  for (const double h : hz) {
    const Position want = reference_position(x, h);
    double got[2] = {99.0, 99.0};
    scala_hztodeg(x, h, got);
    const double note = scala_hznote(x, h);
    const double want_note =
        h <= 0.0 ? -999.0 : want.fraction + (static_cast<double>(x->mid) + want.degree);
    if (same_bits(got[0], want.degree) && same_bits(got[1], want.fraction) &&
        (x->map_size != 0 || same_bits(note, want_note)))
      continue;
    if (++failures <= 3)
      ADD_FAILURE() << what << " at " << h << " Hz: degree " << got[0] << " fraction " << got[1]
                    << " note " << note << ", want " << want.degree << " " << want.fraction << " "
                    << want_note;
  }
  return failures;
}

std::vector<t_atom> cents_list(const std::vector<double>& cents) {
  std::vector<t_atom> list = atoms_of({static_cast<long>(cents.size())});
  for (const double c : cents) {
    const std::vector<t_atom> pair = atoms_of({c, 0});
    list.insert(list.end(), pair.begin(), pair.end());
  }
  return list;
}

TEST(HzNoteSearch, EveryArchivedScaleFindsTheFirstInterval) {
  wirrow::search_path_add(WIRROW_SOURCE_DIR); // its folder "scales" holds the shipped archive
  Owner o;
  t_scala* x = o.x();
  t_atomarray* first = nullptr;
  ASSERT_EQ(scala_loadnamedscale(x, gensym("gann_wolfe"), &first), 0);
  ASSERT_NE(s_scala_archive, nullptr);
  std::mt19937_64 random(7);
  const t_count count = dictionary_getentrycount(s_scala_archive);
  ASSERT_GT(count, 5000);
  int failures = 0;
  int indexed = 0;
  for (t_count k = 0; k < count; ++k) {
    t_symbol* name = dictionary_getkey(s_scala_archive, k);
    t_atomarray* list = nullptr;
    if (scala_loadnamedscale(x, name, &list) != 0 || list == nullptr ||
        scala_updateScale(x, list) != 1)
      continue;
    // Two tonics: the stored one, and one computed from mid 60, ref 69, 440 Hz.
    for (const bool computed : {false, true}) {
      if (computed)
        scala_set_base(x, 440.0);
      failures += compare(x, frequencies(x, random, 24, 8), name->s_name);
    }
    if (index_of(x).finite) {
      ++indexed;
      if (indexed % 50 == 0) {
        EXPECT_TRUE(index_is_right(x)) << name->s_name;
      }
    }
    scala_set_base(x, 440.0);
  }
  EXPECT_EQ(failures, 0);
  // Every archived scale has finite offsets, so the index was in use.
  EXPECT_GT(indexed, count - 10);
}

TEST(HzNoteSearch, LargeAndTwelveDegreeScalesAtManyFrequencies) {
  wirrow::search_path_add(WIRROW_SOURCE_DIR);
  std::mt19937_64 random(11);
  {
    SCOPED_TRACE("the default scale");
    Owner o;
    t_scala* x = o.x();
    EXPECT_TRUE(index_is_right(x));
    EXPECT_EQ(compare(x, frequencies(x, random, 20000, 5000), "default"), 0);
    scala_set_base(x, 440.0);
    EXPECT_EQ(compare(x, frequencies(x, random, 20000, 5000), "default, 440"), 0);
  }
  {
    SCOPED_TRACE("gann_wolfe, 579 degrees");
    Owner o;
    t_scala* x = o.x();
    t_atomarray* list = nullptr;
    ASSERT_EQ(scala_loadnamedscale(x, gensym("gann_wolfe"), &list), 0);
    ASSERT_EQ(scala_updateScale(x, list), 1);
    ASSERT_EQ(x->scale_size, 579);
    EXPECT_TRUE(index_is_right(x));
    EXPECT_EQ(compare(x, frequencies(x, random, 20000, 5000), "gann_wolfe"), 0);
    scala_set_base(x, 440.0);
    EXPECT_EQ(compare(x, frequencies(x, random, 20000, 5000), "gann_wolfe, 440"), 0);
  }
}

TEST(HzNoteSearch, RepeatedCloseAndUnorderedDegrees) {
  struct Case {
    const char* what;
    std::vector<double> cents;
    bool finite; // every offset finite: the index is used
  };
  const std::vector<Case> cases = {
      {"repeated degrees: empty intervals", {100, 100, 100, 400, 400, 700, 1200, 1200}, true},
      {"a degree at unison", {0, 0, 300, 1200}, true},
      {"steps of a millionth of a cent", {100, 100 + 1e-6, 100 + 2e-6, 700, 1200}, true},
      {"steps far below the margin", {100, 100 + 1e-10, 100 + 2e-10, 700, 1200}, true},
      {"unordered", {700, 100, 400, 1100, 200, 1200}, true},
      {"a step down before the period", {100, 900, 800, 1200}, true},
      {"the period below a degree", {100, 1500, 1200}, true},
      {"degrees below unison", {-300, 100, -100, 1200}, true},
      {"overlapping intervals", {1100, 100, 1000, 200, 900, 1200}, true},
      {"a degree not a number", {100, kNaN, 1200}, false},
      {"a period of 1000 octaves", {100, 600000, 1200000}, true},
      {"a period of 2000 octaves: bounds beyond exp2's safe range", {100, 2400000}, true},
      {"one degree", {1200}, true},
      {"a small period", {0.001, 0.002}, true},
  };
  std::mt19937_64 random(13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner o;
    t_scala* x = o.x();
    ASSERT_EQ(install_scale(x, cents_list(c.cents)), 1);
    EXPECT_EQ(index_of(x).finite, c.finite);
    if (c.finite) {
      EXPECT_TRUE(index_is_right(x));
    }
    EXPECT_EQ(compare(x, frequencies(x, random, 3000, 1000), c.what), 0);
    scala_set_base(x, 440.0);
    EXPECT_EQ(compare(x, frequencies(x, random, 3000, 1000), c.what), 0);
  }
}

TEST(HzNoteSearch, TheIndexIsSharedWhileTheScaleStays) {
  Owner o;
  t_scala* x = o.x();
  const void* before = index_address(x);
  scala_set_base(x, 415.0);
  scala_set_mid(x, 62);
  EXPECT_EQ(index_address(x), before);
  ASSERT_EQ(install_scale(x, cents_list({100, 1200})), 1);
  EXPECT_NE(index_address(x), before);
  EXPECT_TRUE(index_is_right(x));
  // The default scale again: a new index, built from the same offsets.
  scala_initscale(x);
  EXPECT_TRUE(index_is_right(x));
}

TEST(HzNoteSearch, RandomScales) {
  // Ascending ones (sorted draws, some repeated) and unordered ones.
  std::mt19937_64 random(17);
  std::uniform_int_distribution<int> size(1, 200);
  std::uniform_real_distribution<double> cents(0.0, 2400.0);
  int failures = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<double> degrees(static_cast<size_t>(size(random)));
    for (double& d : degrees)
      d = round % 5 == 0 ? std::floor(cents(random) / 100.0) * 100.0 : cents(random);
    if (round % 3 != 2)
      std::sort(degrees.begin(), degrees.end());
    if (degrees.back() <= 0.0)
      degrees.back() = 1200.0;
    Owner o;
    t_scala* x = o.x();
    ASSERT_EQ(install_scale(x, cents_list(degrees)), 1);
    scala_set_base(x, 440.0);
    failures += compare(x, frequencies(x, random, 200, 100), "round " + std::to_string(round));
    EXPECT_TRUE(index_is_right(x)) << "round " << round;
  }
  EXPECT_EQ(failures, 0);
}

} // namespace
