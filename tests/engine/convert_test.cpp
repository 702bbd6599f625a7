// Note-to-frequency conversion, its steps, the one-entry cache and the
// block form.
//
// Frequencies are compared bit for bit (EXPECT_EQ on doubles, same_bits):
// the conversion's arithmetic is defined exactly. Expected values are
// either written out from the definition in each case or computed by the
// literal reference of support.h; approximate checks only confirm that a
// formula means what the case says.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace engine_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Scale 3, 200 0, 500 0, 1200 0 with mid 60, ref 69, base 440: tonic 55.
void install_three_degree(t_scala* x) {
  scala_set_base(x, 440.0);
  ASSERT_EQ(install_scale(x, {3, 200, 0, 500, 0, 1200, 0}), 1);
  ASSERT_EQ(x->tonic_hz, 55.0);
}

TEST(NoteToHz, WorkedExamples) {
  Owner o;
  t_scala* x = o.x();
  install_three_degree(x);
  const double d1 = 200 / 1200.0, d2 = 500 / 1200.0, d3 = 1200 / 1200.0;
  struct Case {
    double note;
    double expected;    // written from the definition
    double approximate; // the same in closed form
  };
  const std::vector<Case> cases = {
      {69.0, exp2_(3.0 * 1.0 + 0.0) * 55.0, 440.0},
      {61.5, exp2_(0.0 * 1.0 + (d1 + (d2 - d1) * 0.5)) * 55.0, 55.0 * exp2_(7.0 / 24)},
      {59.5, exp2_(-1.0 * 1.0 + (d2 + (d3 - d2) * 0.5)) * 55.0, 55.0 * exp2_(-7.0 / 24)},
      {-0.6, exp2_(-21.0 * 1.0 + (d3 - (d2 - d3) * -0.6)) * 55.0, 55.0 * exp2_(-21 + 0.65)},
      {-1.0, exp2_(-21.0 * 1.0 + d2) * 55.0, 55.0 * exp2_(-21 + 5.0 / 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(scala_notehz(x, c.note), c.expected);
    EXPECT_NEAR(c.expected, c.approximate, c.approximate * 1e-14);
  }
}

TEST(NoteToHz, DefaultScaleAroundMid) {
  Owner o;
  t_scala* x = o.x();
  const double t = 261.63;
  struct Case {
    double note;
    double expected;
  };
  const std::vector<Case> cases = {
      {60.0, exp2_(0.0 * 1.0 + 0.0) * t},
      // mid − 1: q = −1, i = 11.
      {59.0, exp2_(-1.0 * 1.0 + 1100 / 1200.0) * t},
      // A whole negative note: the fraction is −0, neither branch is taken,
      // so degree 9's own offset is used, not the next one's.
      {-3.0, exp2_(-6.0 * 1.0 + 900 / 1200.0) * t},
      {-0.0, exp2_(-5.0 * 1.0 + 0.0) * t},
      // Negative with a fraction: from the next degree back by the fraction.
      {-3.25, exp2_(-6.0 * 1.0 + (900 / 1200.0 - (800 / 1200.0 - 900 / 1200.0) * -0.25)) * t},
      {72.75, exp2_(1.0 * 1.0 + (0.0 + (100 / 1200.0 - 0.0) * 0.75)) * t},
      {71.5, exp2_(0.0 * 1.0 + (1100 / 1200.0 + (1.0 - 1100 / 1200.0) * 0.5)) * t},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(scala_notehz(x, c.note), c.expected);
  }
}

TEST(NoteToHz, RetunedRange) {
  struct Case {
    const char* name;
    std::vector<t_atom> map;
    std::vector<double> silent;
    std::vector<double> sounding;
  };
  const std::vector<Case> cases = {
      {"60 to 72",
       atoms_of({0, 60, 72, 60, 69, 440.0}),
       {72.5, 59.5, 59.999, 73.0, 0.0, -60.0, kNaN},
       {60.0, 66.25, 72.0}},
      {"first above last", atoms_of({0, 72, 60, 60, 69, 440.0}), {60.0, 66.0, 72.0, 0.0}, {}},
      {"both 0: every note", atoms_of({0, 0, 0, 60, 69, 440.0}), {}, {0.0, -1000.5, 1000.0, 127.0}},
      {"first 0 only", atoms_of({0, 0, 10, 60, 69, 440.0}), {10.5, -0.5}, {0.0, 10.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    ASSERT_EQ(install_map(x, c.map), 1);
    for (const double note : c.silent)
      EXPECT_EQ(scala_notehz(x, note), -1.0) << note;
    for (const double note : c.sounding) {
      EXPECT_EQ(scala_notehz(x, note), reference_notehz(x, note)) << note;
      EXPECT_GT(scala_notehz(x, note), 0.0) << note;
    }
  }
}

TEST(NoteToHz, MapRepetitionsAdvanceTheFormalOctave) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_EQ(install_map(x, {12, 0, 127, 60, 60, 440.0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
            1);
  ASSERT_EQ(x->tonic_hz, 440.0);
  // Key 12 is entry 0 of repetition 1: degree 7. Key −12: degree −7.
  EXPECT_EQ(scala_notehz(x, 72.0), exp2_(0.0 * 1.0 + 700 / 1200.0) * 440.0);
  EXPECT_EQ(scala_notehz(x, 48.0), exp2_(-1.0 * 1.0 + 500 / 1200.0) * 440.0);
  EXPECT_NEAR(scala_notehz(x, 72.0), 440.0 * exp2_(7.0 / 12), 1e-12);
  EXPECT_NEAR(scala_notehz(x, 48.0), 440.0 * exp2_(-7.0 / 12), 1e-12);
}

TEST(NoteToHz, UnmappedKeysAndInterpolationTowardTheNextDegree) {
  Owner o;
  t_scala* x = o.x();
  // Five keys a repetition, three entries: key 1 unmapped, keys 3 and 4
  // beyond the entries.
  ASSERT_EQ(install_map(x, {5, 0, 0, 60, 60, 440.0, 12, 0, "x", 4}), 1);
  for (const double note : {61.0, 66.0, 56.0, 51.0, 61.5, 63.0, 64.0, 68.0, 69.0, 59.0})
    EXPECT_EQ(scala_notehz(x, note), -1.0) << note;
  // Key 0 plays degree 0 and its fraction moves toward degree 1, although
  // key 1 is unmapped; key 2 plays degree 4 and moves toward degree 5.
  EXPECT_EQ(scala_notehz(x, 60.5), exp2_(0.0 * 1.0 + (0.0 + (100 / 1200.0 - 0.0) * 0.5)) * 440.0);
  EXPECT_EQ(scala_notehz(x, 62.5),
            exp2_(0.0 * 1.0 + (400 / 1200.0 + (500 / 1200.0 - 400 / 1200.0) * 0.5)) * 440.0);
  // Repetition 1 advances 12 degrees: key 7 plays degree 4 + 12.
  EXPECT_EQ(scala_notehz(x, 67.0), exp2_(1.0 * 1.0 + 400 / 1200.0) * 440.0);
  EXPECT_EQ(scala_notehz(x, 55.0), exp2_(-1.0 * 1.0 + 0.0) * 440.0);
}

// Tunings for the comparisons against the literal reference.
struct Tuning {
  const char* name;
  std::vector<t_atom> scale; // empty: default
  std::vector<t_atom> map;   // empty: default
  int32_t mid = -1;          // −1: as the map says
  double base = 0.0;         // 0: as the map says
};

std::vector<Tuning> tunings() {
  return {
      {"fresh", {}, {}},
      {"three degrees", atoms_of({3, 200, 0, 500, 0, 1200, 0}), {}, 60, 440.0},
      {"just ratios", atoms_of({5, 9, 8, 5, 4, 4, 3, 3, 2, 2, 1}), {}, 62, 261.0},
      {"descending", atoms_of({4, 700, 0, 300, 0, 900, 0, 1200, 0}), {}, 50, 300.0},
      {"tritave", atoms_of({3, 500, 0, 1000, 0, 3, 1}), atoms_of({0, 0, 0, 55, 66, 330.0})},
      {"formal octave 7",
       {},
       atoms_of({12, 0, 127, 60, 60, 440.0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
      {"seven keys", {}, atoms_of({7, 10, 110, 60, 62, 440.0, 12, 0, 2, 4, 5, 7, 9, 11})},
      {"holes", atoms_of({2, 300, 0, 3, 2}), atoms_of({5, 0, 0, 64, 70, 440.0, 2, 1, "x", 3, 0})},
      {"map wider than scale", {}, atoms_of({3, 0, 0, 60, 61, 440.0, 30, 25, 40, 0, 1})},
  };
}

void apply(t_scala* x, const Tuning& t) {
  if (!t.scale.empty()) {
    ASSERT_EQ(install_scale(x, t.scale), 1);
  }
  if (!t.map.empty()) {
    ASSERT_EQ(install_map(x, t.map), 1);
  }
  if (t.mid >= 0)
    scala_set_mid(x, t.mid);
  if (t.base != 0.0)
    scala_set_base(x, t.base);
}

std::vector<double> test_notes() {
  std::vector<double> notes;
  for (int k = -300; k <= 300; ++k)
    for (const double f : {0.0, 0.25, 0.5, 0.999, -0.25, -0.5, -0.999})
      notes.push_back(k + f);
  notes.push_back(-0.0);
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> wide(-400.0, 400.0);
  std::uniform_real_distribution<double> narrow(-1.0, 1.0);
  for (int i = 0; i < 4000; ++i)
    notes.push_back(wide(random));
  for (int i = 0; i < 500; ++i)
    notes.push_back(narrow(random));
  return notes;
}

// The library's formulation (truncation in place of modf and floor, integer
// floor splits, the snapshot's plain arrays) against the literal one.
TEST(NoteToHz, MatchesTheLiteralReferenceBitForBit) {
  const std::vector<double> notes = test_notes();
  for (const Tuning& t : tunings()) {
    SCOPED_TRACE(t.name);
    Owner o;
    t_scala* x = o.x();
    apply(x, t);
    int differences = 0;
    for (const double note : notes) {
      const double got = scala_notehz(x, note);
      const double want = reference_notehz(x, note);
      if (!same_bits(got, want) && ++differences <= 5)
        ADD_FAILURE() << "note " << note << ": " << got << " != " << want;
    }
    EXPECT_EQ(differences, 0);
  }
}

// The block routine maps a key once and then, where the arithmetic allows
// it, tests and splits the following notes of the key without the key
// search. Glides through every kind of key, against the literal reference.
TEST(NoteToHz, BlockGlidesMatchTheLiteralReferenceBitForBit) {
  std::vector<Tuning> all = tunings();
  all.push_back({"mid 0", {}, atoms_of({0, 0, 0, 0, 9, 440.0})});
  all.push_back({"mid 127", {}, atoms_of({0, 0, 0, 127, 100, 440.0})});
  all.push_back({"negative mid", {}, atoms_of({0, 0, 0, -20, 69, 440.0})});
  all.push_back({"retuned range", {}, atoms_of({0, 40, 80, 60, 69, 440.0})});
  struct Glide {
    double from, step;
    long count;
  };
  const std::vector<Glide> glides = {
      {20.0, 0.0137, 8000},      // slowly up through many keys
      {100.0, -0.0291, 6000},    // down, across 0 and mid / 2
      {-3.0, 0.001, 6000},       // around 0, whole notes included
      {29.0, 0.0625, 64},        // exact binary fractions, whole notes hit
      {59.999, 1e-6, 2000},      // just around a key boundary
      {2147483600.0, 0.37, 400}, // around the largest keys
      {-2147483500.0, -0.37, 600},
  };
  for (const Tuning& t : all) {
    SCOPED_TRACE(t.name);
    Owner o;
    t_scala* x = o.x();
    apply(x, t);
    for (const Glide& g : glides) {
      std::vector<double> in(static_cast<size_t>(g.count));
      for (size_t i = 0; i < in.size(); ++i)
        in[i] = g.from + static_cast<double>(i) * g.step;
      std::vector<double> out(in.size());
      scala_clear_cache(x);
      for (size_t start = 0; start < in.size(); start += 300) {
        const long n = static_cast<long>(std::min<size_t>(300, in.size() - start));
        scala_notehz_block(x, in.data() + start, out.data() + start, n);
      }
      int differences = 0;
      for (size_t i = 0; i < in.size(); ++i) {
        const double want = reference_notehz(x, in[i]);
        if (!same_bits(out[i], want) && ++differences <= 5)
          ADD_FAILURE() << "glide from " << g.from << ", note " << in[i] << ": " << out[i]
                        << " != " << want;
      }
      EXPECT_EQ(differences, 0) << "glide from " << g.from;
    }
  }
}

TEST(NoteToHz, BlockEqualsOneCallPerSample) {
  std::vector<double> block;
  for (int i = 0; i < 200; ++i)
    block.push_back(40.0 + i * 0.173); // gliding
  for (int i = 0; i < 600; ++i)
    block.push_back(64.0); // held across whole chunks of the block routine
  for (const double v : {kNaN, kNaN, 61.0, 61.0, -0.0, 0.0, -5.5, kInf, 1e300, 64.0})
    block.push_back(v);
  for (const Tuning& t : tunings()) {
    SCOPED_TRACE(t.name);
    Owner one, many, inplace;
    apply(one.x(), t);
    apply(many.x(), t);
    apply(inplace.x(), t);
    std::vector<double> out(block.size());
    scala_notehz_block(one.x(), block.data(), out.data(), static_cast<long>(block.size()));
    std::vector<double> buffer = block;
    scala_notehz_block(inplace.x(), buffer.data(), buffer.data(), static_cast<long>(buffer.size()));
    for (size_t i = 0; i < block.size(); ++i) {
      const double single = scala_notehz(many.x(), block[i]);
      EXPECT_TRUE(same_bits(out[i], single)) << i << ": " << out[i] << " != " << single;
      EXPECT_TRUE(same_bits(buffer[i], single)) << i;
    }
    // The cache is left as the calls leave it.
    EXPECT_EQ(one.x()->last_valid, many.x()->last_valid);
    EXPECT_TRUE(same_bits(one.x()->last_midi, many.x()->last_midi));
    EXPECT_TRUE(same_bits(one.x()->last_hz, many.x()->last_hz));
  }
}

TEST(NoteToHz, BlockStartsFromTheCache) {
  Owner o;
  t_scala* x = o.x();
  scala_updateLast(x, 64.0, 1234.5);
  const std::vector<double> in = {64.0, 64.0, 65.0, 64.0};
  std::vector<double> out(in.size());
  scala_notehz_block(x, in.data(), out.data(), static_cast<long>(in.size()));
  EXPECT_EQ(out[0], 1234.5);
  EXPECT_EQ(out[1], 1234.5);
  EXPECT_EQ(out[2], reference_notehz(x, 65.0));
  EXPECT_EQ(out[3], reference_notehz(x, 64.0));
  EXPECT_EQ(x->last_midi, 64.0);
  EXPECT_EQ(x->last_hz, out[3]);
  // An empty block changes nothing.
  scala_notehz_block(x, in.data(), out.data(), 0);
  EXPECT_EQ(x->last_hz, out[3]);
  // A long block held on the cached note repeats the cached frequency.
  scala_updateLast(x, 70.0, 4321.0);
  const std::vector<double> held(1000, 70.0);
  std::vector<double> held_out(held.size());
  scala_notehz_block(x, held.data(), held_out.data(), static_cast<long>(held.size()));
  for (const double hz : held_out)
    ASSERT_EQ(hz, 4321.0);
}

TEST(NoteToHz, OneEntryCache) {
  Owner o;
  t_scala* x = o.x();
  const double hz = scala_notehz(x, 62.0);
  EXPECT_EQ(x->last_valid, 1);
  EXPECT_EQ(x->last_midi, 62.0);
  EXPECT_EQ(x->last_hz, hz);
  // A stored pair answers its note, whatever its frequency.
  scala_updateLast(x, 64.0, 1234.5);
  EXPECT_EQ(scala_notehz(x, 64.0), 1234.5);
  // 0 and −0 are the same note.
  scala_updateLast(x, 0.0, 7.0);
  EXPECT_EQ(scala_notehz(x, -0.0), 7.0);
  // A note that is not a number never matches, not even a cached NaN.
  scala_updateLast(x, kNaN, 5.0);
  EXPECT_EQ(scala_notehz(x, kNaN), -1.0);
  EXPECT_EQ(scala_notehz(x, kNaN), -1.0);
  // Any installation clears it.
  scala_updateLast(x, 64.0, 1234.5);
  scala_set_base(x, 440.0);
  EXPECT_EQ(x->last_valid, 0);
  EXPECT_EQ(scala_notehz(x, 64.0), reference_notehz(x, 64.0));
  // −1.0 is cached like any result.
  install_map(x, {0, 60, 72, 60, 69, 440.0});
  EXPECT_EQ(scala_notehz(x, 80.0), -1.0);
  EXPECT_EQ(x->last_valid, 1);
  EXPECT_EQ(x->last_midi, 80.0);
  EXPECT_EQ(x->last_hz, -1.0);
}

TEST(NoteToHz, NotesBeyondAnyKeyHaveNoFrequency) {
  Owner o;
  t_scala* x = o.x();
  const double mid = 60.0;
  const double two31 = 2147483648.0;
  for (const double note :
       {kNaN, kInf, -kInf, 1e300, -1e300, mid + two31, mid - two31 - 0.5, mid + 1e10, mid - 1e10})
    EXPECT_EQ(scala_notehz(x, note), -1.0) << note;
  // The extreme keys that do fit in 32 bits still sound.
  int32_t result[2];
  scala_applyKBM(x, result, mid - two31);
  EXPECT_EQ(result[0], INT32_MIN);
  EXPECT_EQ(result[1], 1);
  scala_applyKBM(x, result, mid + two31 - 0.5);
  EXPECT_EQ(result[0], INT32_MAX);
  EXPECT_EQ(result[1], 1);
  // Degree INT32_MIN is octave −178956971, index 4.
  EXPECT_EQ(scala_notehz(x, mid - two31), exp2_(-178956971.0 * 1.0 + 400 / 1200.0) * x->tonic_hz);
  EXPECT_EQ(scala_notehz(x, mid + two31 - 0.5),
            exp2_(178956970.0 * 1.0 + (700 / 1200.0 + (800 / 1200.0 - 700 / 1200.0) * 0.5)) *
                x->tonic_hz);
}

TEST(NoteToHz, DegreesBeyond32BitsAreUnmapped) {
  Owner o;
  t_scala* x = o.x();
  // One key a repetition, each repetition 2^30 degrees up.
  ASSERT_EQ(install_map(x, {1, 0, 0, 60, 60, 440.0, 1073741824, 0}), 1);
  struct Case {
    double note;
    int32_t degree; // meaningful when mapped
    int32_t mapped;
  };
  for (const Case& c : {Case{61.0, 1073741824, 1}, Case{62.0, -1, 0}, Case{59.0, -1073741824, 1},
                        Case{58.0, INT32_MIN, 1}, Case{57.0, -1, 0}, Case{1e9, -1, 0}}) {
    SCOPED_TRACE(c.note);
    int32_t result[2];
    scala_applyKBM(x, result, c.note);
    EXPECT_EQ(result[0], c.degree);
    EXPECT_EQ(result[1], c.mapped);
    if (c.mapped == 0) {
      EXPECT_EQ(scala_notehz(x, c.note), -1.0);
    }
  }
}

TEST(ApplyKBM, DegreeAndMappedFlag) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_EQ(install_map(x, {4, 50, 80, 60, 60, 440.0, 7, 0, "x", 2, 5}), 1);
  struct Case {
    double note;
    int32_t degree;
    int32_t mapped;
  };
  const std::vector<Case> cases = {
      {60.0, 0, 1},   {60.9, 0, 1},  {61.0, -1, 0},    {62.0, 2, 1},  {63.5, 5, 1},
      {64.0, 7, 1},   {59.0, -2, 1}, {57.0, -1, 0},    {56.0, -7, 1}, {50.0, -19, 1},
      {49.99, -1, 0}, {80.5, -1, 0}, {80.0, 7 * 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    int32_t result[2] = {99, 99};
    scala_applyKBM(x, result, c.note);
    EXPECT_EQ(result[0], c.degree);
    EXPECT_EQ(result[1], c.mapped);
  }
}

TEST(ApplySCL, DegreesOctavesAndFolding) {
  Owner o;
  t_scala* x = o.x();
  const auto d = [](int k) { return 100.0 * k / 1200.0; };
  struct Case {
    const char* what;
    double got;
    double expected;
  };
  const std::vector<Case> cases = {
      {"index 3, 2 octaves, +0.25", scala_applySCLOctIndex(x, 3, 2.0, 0.25, 100.0),
       exp2_(2.0 * 1.0 + (d(3) + (d(4) - d(3)) * 0.25)) * 100.0},
      {"index 3, −1 octave, −0.25", scala_applySCLOctIndex(x, 3, -1.0, -0.25, 100.0),
       exp2_(-1.0 * 1.0 + (d(4) - (d(3) - d(4)) * -0.25)) * 100.0},
      {"index 0, fraction not a number", scala_applySCLOctIndex(x, 0, 0.0, kNaN, 100.0),
       exp2_(0.0 * 1.0 + 0.0) * 100.0},
      {"index 11 reaches the period", scala_applySCLOctIndex(x, 11, 0.0, 0.5, 100.0),
       exp2_(0.0 * 1.0 + (d(11) + (1.0 - d(11)) * 0.5)) * 100.0},
      // Outside 0..N − 1 the index is floor-split into the scale.
      {"index 13 of octave 0", scala_applySCLOctIndex(x, 13, 0.0, 0.5, 100.0),
       scala_applySCLOctIndex(x, 1, 1.0, 0.5, 100.0)},
      {"index 12 of octave 2", scala_applySCLOctIndex(x, 12, 2.0, 0.0, 100.0),
       exp2_(3.0 * 1.0 + 0.0) * 100.0},
      {"index −1 of octave 0", scala_applySCLOctIndex(x, -1, 0.0, 0.0, 100.0),
       exp2_(-1.0 * 1.0 + d(11)) * 100.0},
      {"index INT32_MIN", scala_applySCLOctIndex(x, INT32_MIN, 0.0, 0.0, 100.0),
       exp2_(-178956971.0 * 1.0 + d(4)) * 100.0},
      {"degree −13, +0.5", scala_applySCL(x, -13, 0.5, 100.0),
       exp2_(-2.0 * 1.0 + (d(11) + (1.0 - d(11)) * 0.5)) * 100.0},
      {"degree 25", scala_applySCL(x, 25, 0.0, 50.0), exp2_(2.0 * 1.0 + d(1)) * 50.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(OctDegree, FloorSplit) {
  struct Case {
    int32_t degree;
    int32_t size;
    int32_t q;
    int32_t i;
  };
  const std::vector<Case> cases = {
      {-61, 3, -21, 2},
      {-1, 12, -1, 11},
      {0, 12, 0, 0},
      {11, 12, 0, 11},
      {12, 12, 1, 0},
      {-12, 12, -1, 0},
      {-13, 12, -2, 11},
      {INT32_MIN, 12, -178956971, 4},
      {INT32_MAX, 12, 178956970, 7},
      {INT32_MAX, 1, INT32_MAX, 0},
      {INT32_MIN, INT32_MAX, -2, INT32_MAX - 1},
      // A size of 0 or below splits nothing off.
      {17, 0, 0, 17},
      {-17, -5, 0, -17},
      {INT32_MIN, INT32_MIN, 0, INT32_MIN},
  };
  for (const Case& c : cases) {
    int32_t result[2] = {99, 99};
    scala_octdegree(nullptr, c.degree, c.size, result); // the tuning object is not read
    EXPECT_EQ(result[0], c.q) << c.degree << " / " << c.size;
    EXPECT_EQ(result[1], c.i) << c.degree << " / " << c.size;
  }
}

TEST(LinearInterp, WeightTimesSpanPlusStart) {
  struct Case {
    double weight, start, end;
  };
  for (const Case& c : {Case{0.5, 1.0, 3.0}, Case{0.1, 0.3, 0.7}, Case{-0.6, 5.0 / 12, 1.0},
                        Case{1.0, 1e16, 1.0}, Case{0.0, 2.0, kInf}}) {
    // Computed as weight·(end − start) + start, in that order.
    const double expected = c.weight * (c.end - c.start) + c.start;
    EXPECT_TRUE(same_bits(linearinterp(c.weight, c.start, c.end), expected)) << c.weight;
  }
  EXPECT_EQ(linearinterp(0.25, 10.0, 20.0), 12.5);
}

} // namespace
