// Frequency-to-note conversion: the degree position and the note number.
//
// Positions and notes are compared bit for bit (EXPECT_EQ on doubles): the
// arithmetic is defined exactly, and each expected value is computed here
// from its definition (single-precision logarithms for the octave and the
// fraction, 64-bit exp2 for the bounds).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace engine_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bounds of index i of octave o, from the record.
double bound(t_scala* x, int32_t k, double o) {
  return exp2_(record_offset(x, k) + o * x->period) * x->tonic_hz;
}

double fraction_of(t_scala* x, double a, int32_t i, double o) {
  const double lo = bound(x, i, o);
  const double hi = bound(x, i + 1, o);
  if (a == lo)
    return 0.0;
  return static_cast<double>(log2f_(static_cast<float>(a / lo)) /
                             log2f_(static_cast<float>(hi / lo)));
}

double octave_of(t_scala* x, double a) {
  return std::floor(static_cast<double>(log2f_(static_cast<float>(a / x->tonic_hz))) / x->period);
}

struct Position {
  double degree, fraction;
};

Position position(t_scala* x, double hz) {
  double result[2] = {99.0, 99.0};
  scala_hztodeg(x, hz, result);
  return {result[0], result[1]};
}

TEST(HzToNote, WorkedExamplesWithoutMap) {
  struct Case {
    const char* what;
    bool computed_tonic; // after a tonic computation with base 440
    double hz;
    double o;
    int32_t i;
  };
  const std::vector<Case> cases = {
      {"440 over the stored tonic", false, 440.0, 0.0, 8},
      {"the tonic itself", false, 261.63, 0.0, 0},
      {"an octave up", false, 2 * 261.63, 1.0, 0},
      {"an octave down", false, 261.63 / 2, -1.0, 0},
      {"440 over the computed tonic", true, 440.0, 0.0, 9},
      {"300 over the computed tonic", true, 300.0, 0.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner o;
    t_scala* x = o.x();
    if (c.computed_tonic)
      scala_set_base(x, 440.0);
    ASSERT_EQ(octave_of(x, c.hz), c.o);
    const double f = fraction_of(x, c.hz, c.i, c.o);
    const double degree = c.o * 12 + c.i;
    const Position p = position(x, c.hz);
    EXPECT_EQ(p.degree, degree);
    EXPECT_EQ(p.fraction, f);
    EXPECT_EQ(scala_hznote(x, c.hz), f + (60.0 + degree));
  }
  // The table's figures.
  Owner o;
  t_scala* x = o.x();
  const Position just_under = position(x, 440.0);
  EXPECT_GT(just_under.fraction, 0.999);
  EXPECT_LT(just_under.fraction, 1.0);
  EXPECT_EQ(scala_hznote(x, 261.63), 60.0);
  EXPECT_EQ(position(x, 2 * 261.63).fraction, 0.0);
  scala_set_base(x, 440.0);
  // lo(9) lands one unit in the last place below 440, and the quotient of
  // the two rounds to 1 in single precision: the fraction is exactly 0.
  EXPECT_EQ(position(x, 440.0).fraction, 0.0);
  EXPECT_EQ(scala_hznote(x, 440.0), 69.0);
  EXPECT_NEAR(position(x, 300.0).fraction, 0.37, 0.005);
}

TEST(HzToNote, WorkedExamplesWithMap) {
  const std::vector<t_atom> twelve =
      atoms_of({12, 0, 127, 60, 60, 440.0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  const std::vector<t_atom> seven = atoms_of({7, 0, 127, 60, 60, 440.0, 12, 0, 2, 4, 5, 7, 9, 11});
  const auto at = [](int degree) { return exp2_(100.0 * degree / 1200.0 + 0.0 * 1.0) * 440.0; };
  struct Case {
    const char* what;
    const std::vector<t_atom>* map;
    double hz;
    double degree;
    double key; // note minus fraction
    bool whole; // fraction exactly 0
  };
  const std::vector<Case> cases = {
      {"degree 7 is entry 0 of repetition 1", &twelve, at(7), 7, 72, true},
      {"880", &twelve, 880.0, 12, 77, true},
      {"220", &twelve, 220.0, -12, 38, true},
      {"degree 2 is key 1", &seven, at(2), 2, 61, true},
      {"degree 1 no key plays", &seven, at(1), 1, 60, true},
      {"880 with seven keys", &seven, 880.0, 12, 67, true},
      {"450", &seven, 450.0, 0, 60, false},
      {"415", &seven, 415.0, -2, 53, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner o;
    t_scala* x = o.x();
    const Array map = make_array(*c.map);
    ASSERT_EQ(scala_updateMap(x, map.get()), 1);
    ASSERT_EQ(x->tonic_hz, 440.0);
    const Position p = position(x, c.hz);
    EXPECT_EQ(p.degree, c.degree);
    const double octave = octave_of(x, c.hz);
    EXPECT_EQ(p.fraction,
              fraction_of(x, c.hz, static_cast<int32_t>(c.degree - octave * 12), octave));
    if (c.whole) {
      EXPECT_EQ(p.fraction, 0.0);
    }
    EXPECT_EQ(scala_hznote(x, c.hz), p.fraction + c.key);
  }
  Owner o;
  t_scala* x = o.x();
  install_map(x, seven);
  EXPECT_NEAR(position(x, 450.0).fraction, 0.39, 0.005);
  EXPECT_NEAR(position(x, 415.0).fraction, 0.99, 0.005);
}

TEST(HzToNote, NoNoteAtOrBelowZeroAndTheCacheKept) {
  Owner o;
  t_scala* x = o.x();
  for (const double hz : {0.0, -0.0, -440.0, -kInf}) {
    SCOPED_TRACE(hz);
    scala_updateLast(x, 61.0, 123.0);
    EXPECT_EQ(scala_hznote(x, hz), -999.0);
    EXPECT_EQ(x->last_valid, 1);
    EXPECT_EQ(x->last_midi, 61.0);
    EXPECT_EQ(x->last_hz, 123.0);
  }
  // The degree position itself takes the absolute value.
  const Position minus = position(x, -440.0);
  const Position plus = position(x, 440.0);
  EXPECT_EQ(minus.degree, plus.degree);
  EXPECT_EQ(minus.fraction, plus.fraction);
}

TEST(HzToNote, SharedCache) {
  Owner o;
  t_scala* x = o.x();
  // A stored pair answers its frequency, before any range test.
  scala_updateLast(x, 12.5, 300.0);
  EXPECT_EQ(scala_hznote(x, 300.0), 12.5);
  scala_updateLast(x, 5.0, 0.0);
  EXPECT_EQ(scala_hznote(x, -0.0), 5.0);
  scala_updateLast(x, 5.0, kNaN);
  EXPECT_TRUE(std::isnan(scala_hznote(x, kNaN)));
  // Each direction answers the other.
  const double y = scala_notehz(x, 69.0);
  EXPECT_EQ(scala_hznote(x, y), 69.0);
  const double n = scala_hznote(x, 300.0);
  EXPECT_EQ(x->last_midi, n);
  EXPECT_EQ(x->last_hz, 300.0);
  EXPECT_EQ(scala_notehz(x, n), 300.0);
  // A cached note without frequency answers −1 Hz.
  install_map(x, {0, 60, 72, 60, 69, 440.0});
  EXPECT_EQ(scala_notehz(x, 90.0), -1.0);
  EXPECT_EQ(scala_hznote(x, -1.0), 90.0);
  // After an installation the pair is gone.
  scala_set_base(x, 440.0);
  EXPECT_EQ(scala_hznote(x, -1.0), -999.0);
}

TEST(HzToNote, LowerBoundsGiveWholeNotes) {
  Owner o;
  t_scala* x = o.x();
  for (int octave = -3; octave <= 3; ++octave)
    for (int i = 0; i < 12; ++i) {
      const double hz = bound(x, i, octave);
      const Position p = position(x, hz);
      EXPECT_EQ(p.fraction, 0.0) << octave << " " << i;
      EXPECT_EQ(p.degree, octave * 12.0 + i);
      EXPECT_EQ(scala_hznote(x, hz), 60.0 + (octave * 12.0 + i));
    }
}

TEST(HzToNote, FirstIntervalInIndexOrderWins) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_EQ(install_scale(x, {3, 700, 0, 300, 0, 1200, 0}), 1);
  scala_set_ref(x, 60);
  scala_set_base(x, 100.0);
  ASSERT_EQ(x->tonic_hz, 100.0);
  // 0.5 octaves lies in [0, 7/12) and in [1/4, 1): index 0 decides.
  const double a = 100.0 * exp2_(0.5);
  EXPECT_EQ(position(x, a).degree, 0.0);
  EXPECT_EQ(position(x, a).fraction, fraction_of(x, a, 0, 0.0));
  // 0.8 octaves: index 1 is empty ([7/12, 1/4)), index 2 holds it.
  const double b = 100.0 * exp2_(0.8);
  EXPECT_EQ(position(x, b).degree, 2.0);
  EXPECT_EQ(position(x, b).fraction, fraction_of(x, b, 2, 0.0));
}

// Near every period boundary the single-precision octave estimate can be
// one period off. The position must run on smoothly: whole degree numbers,
// fractions from 0 to 1, non-decreasing in the frequency, within a hair of
// the boundary's degree.
TEST(HzToNote, SmoothAcrossPeriodBoundaries) {
  struct Case {
    const char* name;
    std::vector<t_atom> scale;
  };
  const std::vector<Case> cases = {
      {"octave", {}},
      {"tritave", atoms_of({3, 500, 0, 1000, 0, 3, 1})},
      {"stretched", atoms_of({2, 400, 0, 1201.7, 0})},
  };
  long too_high = 0, too_low = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    if (!c.scale.empty()) {
      ASSERT_EQ(install_scale(x, c.scale), 1);
    }
    const double n = x->scale_size;
    for (int k = -4; k <= 4; ++k) {
      const double boundary = exp2_(k * x->period) * x->tonic_hz;
      double previous = -kInf;
      for (int step = -3000; step <= 3000; ++step) {
        const double a = boundary * (1.0 + step * 1e-10);
        const Position p = position(x, a);
        ASSERT_TRUE(std::isfinite(p.fraction)) << a;
        ASSERT_EQ(p.degree, std::floor(p.degree)) << a;
        ASSERT_GE(p.fraction, 0.0) << a;
        ASSERT_LE(p.fraction, 1.0) << a;
        const double total = p.degree + p.fraction;
        ASSERT_GE(total, previous) << a;
        ASSERT_NEAR(total, k * n, 1e-4) << a;
        previous = total;
        const double estimate = octave_of(x, a);
        const double actual = std::floor(p.degree / n);
        too_high += estimate > actual ? 1 : 0;
        too_low += estimate < actual ? 1 : 0;
      }
    }
  }
  // The scan met estimates off in both directions.
  EXPECT_GT(too_high, 0);
  EXPECT_GT(too_low, 0);
}

TEST(HzToNote, DegenerateScalesGiveNoPosition) {
  struct Case {
    const char* name;
    std::vector<t_atom> scale;
  };
  const std::vector<Case> cases = {
      {"period 0", atoms_of({1, 0, 0})},
      {"negative period", atoms_of({2, 100, 0, -100, 0})},
      {"period not a number", atoms_of({2, 100, 0, -3, 2})},
      {"period minus infinity", atoms_of({1, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    ASSERT_EQ(install_scale(x, c.scale), 1);
    const Position p = position(x, 440.0);
    EXPECT_TRUE(std::isnan(p.degree));
    EXPECT_TRUE(std::isnan(p.fraction));
    EXPECT_TRUE(std::isnan(scala_hznote(x, 440.0)));
  }
  // A tonic at or below 0, and frequencies that are not finite.
  Owner o;
  t_scala* x = o.x();
  scala_set_base(x, -1.0);
  EXPECT_TRUE(std::isnan(position(x, 440.0).degree));
  scala_set_base(x, 440.0);
  for (const double hz : {kInf, kNaN}) {
    EXPECT_TRUE(std::isnan(position(x, hz).degree)) << hz;
    EXPECT_TRUE(std::isnan(scala_hznote(x, hz))) << hz;
  }
}

TEST(HzToNote, OffsetsThatAreNotNumbersLeaveHoles) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_EQ(install_scale(x, {3, -3, 2, 500, 0, 1200, 0}), 1);
  scala_set_ref(x, 60);
  scala_set_base(x, 100.0);
  // Neither [0, NaN) nor [NaN, 5/12) holds 0.2 octaves: the start of the
  // period, fraction 0.
  const Position hole = position(x, 100.0 * exp2_(0.2));
  EXPECT_EQ(hole.degree, 0.0);
  EXPECT_EQ(hole.fraction, 0.0);
  const double a = 100.0 * exp2_(1.5);
  const Position p = position(x, a);
  EXPECT_EQ(p.degree, 5.0);
  EXPECT_EQ(p.fraction, fraction_of(x, a, 2, 1.0));
}

TEST(HzToNote, FormalOctaveZeroOrNegative) {
  struct Case {
    const char* name;
    std::vector<t_atom> map;
    double hz;
    double key;
  };
  const double up7 = exp2_(700 / 1200.0 + 0.0 * 1.0) * 440.0;
  const double up19 = exp2_(700 / 1200.0 + 1.0 * 1.0) * 440.0;
  const std::vector<Case> cases = {
      // A formal octave of 0 repeats the same degrees: found in repetition 0.
      {"0: degree 7 is key 2", atoms_of({3, 0, 0, 60, 60, 440.0, 0, 0, 4, 7}), up7, 62},
      {"0: degree 19, no key", atoms_of({3, 0, 0, 60, 60, 440.0, 0, 0, 4, 7}), up19, 60},
      // −12: each repetition goes an octave down, so 220 Hz is key 3.
      {"−12: 220 Hz", atoms_of({3, 0, 0, 60, 60, 440.0, -12, 0, 4, 7}), 220.0, 63},
      {"−12: 880 Hz", atoms_of({3, 0, 0, 60, 60, 440.0, -12, 0, 4, 7}), 880.0, 57},
      {"−12: degree 7 down an octave", atoms_of({3, 0, 0, 60, 60, 440.0, -12, 0, 4, 7}),
       exp2_(700 / 1200.0 + -1.0 * 1.0) * 440.0, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    const Array map = make_array(c.map);
    ASSERT_EQ(scala_updateMap(x, map.get()), 1);
    EXPECT_EQ(scala_hznote(x, c.hz), c.key);
  }
  // With a negative formal octave the two directions agree.
  Owner o;
  t_scala* x = o.x();
  install_map(x, atoms_of({3, 0, 0, 60, 60, 440.0, -12, 0, 4, 7}));
  for (const double note : {63.0, 64.0, 65.0, 57.0, 58.0, 59.0, 66.0}) {
    const double hz = scala_notehz(x, note);
    scala_clear_cache(x);
    EXPECT_EQ(scala_hznote(x, hz), note) << note;
  }
}

TEST(HzToNote, DegreeNumbersBeyond32BitsWithAMap) {
  Owner o;
  t_scala* x = o.x();
  // A period of 10^−7 cents: an octave spans about 1.2·10^10 periods.
  ASSERT_EQ(install_scale(x, {1, 1e-7, 0}), 1);
  ASSERT_EQ(install_map(x, {1, 0, 0, 60, 60, 440.0, 1, 0}), 1);
  const Position p = position(x, 880.0);
  ASSERT_TRUE(std::isfinite(p.degree));
  EXPECT_GT(p.degree, 2147483647.0);
  // One key a repetition, one degree each: the key offset is the degree.
  EXPECT_EQ(scala_hznote(x, 880.0), p.fraction + (60.0 + (p.degree * 1.0 + 0.0)));
}

} // namespace
