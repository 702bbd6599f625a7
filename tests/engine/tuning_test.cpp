// The tuning object: creation, scale installation, the tonic, the setters,
// the in-effect test and the atom-array utilities.
//
// Offsets, periods and tonics are compared bit for bit (EXPECT_EQ on
// doubles, or same_bits where -0 or NaN may occur): the arithmetic is
// defined exactly, and each expected value is computed here from its
// definition. Where an offset is NaN, any NaN is right (same_or_both_nan):
// which NaN the logarithm of a negative ratio gives is the maths library's
// business.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <wirrow/runtime.h>

#include "support.h"

namespace {

using namespace engine_test;

// NaN as an expected value has two uses in the tables below. In ScaleCase::offsets it is matched
// by any NaN, and in TonicCase::expected it marks a tonic that must stay as it was.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A scale list is a count N followed by N pairs, 2N + 1 atoms in all, so this one has 25. A pair
// with denominator 0 is in cents: {100, 0} is 100/1200 of an octave.
std::vector<t_atom> default_scale_atoms() {
  std::vector<t_atom> atoms = atoms_of({12});
  for (int k = 1; k <= 11; ++k) {
    const auto more = atoms_of({100 * k, 0});
    atoms.insert(atoms.end(), more.begin(), more.end());
  }
  // The last degree is written as the ratio 2/1 and not as 1200 cents. The two give the same
  // offset but different atoms, and the tests compare the stored list atom by atom.
  const auto octave = atoms_of({2, 1});
  atoms.insert(atoms.end(), octave.begin(), octave.end());
  return atoms;
}

// Index 0 of the result is degree 1: degree 0 has the implied offset 0 and no atom in the record,
// which is why record_offset reads index k − 1.
std::vector<double> degree_values(t_scala* x) {
  std::vector<double> out;
  for (const t_atom& a : contents(x->degrees)) {
    EXPECT_EQ(a.a_type, A_FLOAT);
    out.push_back(atom_getfloat(&a));
  }
  return out;
}

// The tonic from its definition, without a map: d = ref − mid split by N.
double tonic_without_map(t_scala* x) {
  // Taken in 64 bits because ref and mid are 32-bit fields whose difference can overflow.
  const int64_t d = int64_t{x->ref} - x->mid;
  // With ref on mid the tonic is the base itself, bit for bit, with no logarithm or division to
  // round it.
  if (d == 0)
    return x->base;
  const int64_t n = x->scale_size;
  // Floor, and not the truncation of an integer division, keeps r within 0..n − 1 when ref lies
  // below mid. With ref 69, mid 70 and 12 degrees, d = −1 gives q = −1 and r = 11; truncation
  // would give q = 0 and r = −1, which is no degree.
  const auto q = static_cast<int64_t>(std::floor(static_cast<double>(d) / static_cast<double>(n)));
  const int64_t r = d - q * n;
  // The reference note sounds at base, so the tonic lies below it by q periods and the offset of
  // degree r. For the default tuning, d = 9 gives 440 / 2^0.75, about 261.6256. The period and
  // offset come from the record itself, so this checks the tonic's arithmetic only; the offsets
  // need a check of their own.
  return x->base /
         exp2_(static_cast<double>(q) * x->period + record_offset(x, static_cast<int32_t>(r)));
}

// Everything is read before any setter or conversion runs, since those change the cache fields and
// the tonic.
TEST(TuningObject, FreshObjectHoldsTheDefaults) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(scala_get(o.object()), x);
  EXPECT_EQ(x->owner, o.object());
  EXPECT_EQ(object_class(x), s_scala_class);
  EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("scala")), s_scala_class);
  EXPECT_EQ(x->last_valid, 0);
  EXPECT_EQ(x->last_midi, 0.0);
  EXPECT_EQ(x->last_hz, 0.0);
  EXPECT_EQ(x->scale_size, 12);
  EXPECT_EQ(x->period, 1.0);
  std::vector<double> offsets;
  for (int k = 1; k <= 11; ++k)
    offsets.push_back(100.0 * k / 1200.0);
  offsets.push_back(1.0); // 2/1 in single precision is exactly 1
  EXPECT_EQ(degree_values(x), offsets);
  EXPECT_TRUE(same_atoms(contents(x->scale_atoms), default_scale_atoms()));
  EXPECT_TRUE(same_atoms(contents(x->map_atoms), atoms_of({0, 0, 0, 60, 69, 440.0})));
  EXPECT_EQ(x->mid, 60);
  EXPECT_EQ(x->ref, 69);
  EXPECT_EQ(x->base, 440.0);
  EXPECT_EQ(x->map_size, 0);
  EXPECT_EQ(x->first_note, 0);
  EXPECT_EQ(x->last_note, 0);
  EXPECT_EQ(x->octave_degree, 12);
  EXPECT_EQ(x->map_entries, 0);
  // This is the rounded constant and not the tonic computed from base 440, which would be about
  // 261.6256. It stays until something recomputes the tonic.
  EXPECT_EQ(x->tonic_hz, 261.63);
  EXPECT_EQ(x->scale_name, common_symbols_gettable()->s_empty);
  EXPECT_EQ(x->map_name, common_symbols_gettable()->s_empty);
  EXPECT_EQ(x->custom_scale, 0);
  EXPECT_EQ(x->touching_map, 0);
  EXPECT_EQ(scala_ineffect(x), 0);
  EXPECT_EQ(scala_published_base(x), 440.0);
}

// Interned symbols with equal text are the same pointer, so comparing pointers is enough to show
// that each global holds the right name.
TEST(TuningObject, ClassGlobalsAreInterned) {
  Owner o;
  ASSERT_NE(o.x(), nullptr);
  EXPECT_EQ(ps_getscala, gensym("getscala"));
  EXPECT_EQ(ps_superscala, gensym("superscala"));
  EXPECT_EQ(ps_x, gensym("x"));
  EXPECT_EQ(ps_X, gensym("X"));
  EXPECT_EQ(ps_setindex, gensym("setindex"));
  t_class* before = s_scala_class;
  scala_initclass(); // registers once only
  EXPECT_EQ(s_scala_class, before);
}

TEST(TuningObject, OwnerWithoutTuningObjectGivesNull) {
  Owner o; // makes sure the key exists
  // Allocated directly, so nothing attaches a tuning object to it and no Owner frees it; the test
  // has to free it itself.
  t_object* bare = static_cast<t_object*>(object_alloc(owner_class()));
  EXPECT_EQ(scala_get(bare), nullptr);
  object_free(bare);
}

TEST(TuningObject, StoredTonicUntilRecomputed) {
  Owner o;
  t_scala* x = o.x();
  // Note 69 is degree 9 of octave 0 above the stored 261.63.
  const double fresh = scala_notehz(x, 69.0);
  EXPECT_EQ(fresh, exp2_(0.0 * 1.0 + 900.0 / 1200.0) * 261.63);
  // The rounded tonic is slightly sharp: 261.63 · 2^0.75 is about 440.0075.
  EXPECT_GT(fresh, 440.0);
  // The base is 440 already, yet setting it again recomputes the tonic and so replaces the stored
  // 261.63.
  scala_set_base(x, 440.0);
  const double tonic = 440.0 / exp2_(0.0 * 1.0 + 900.0 / 1200.0);
  EXPECT_EQ(x->tonic_hz, tonic);
  EXPECT_EQ(scala_notehz(x, 69.0), exp2_(0.0 * 1.0 + 900.0 / 1200.0) * tonic);
  // Only near, because the division that gives the tonic and the multiplication that undoes it
  // each round.
  EXPECT_NEAR(scala_notehz(x, 69.0), 440.0, 1e-12);
}

// The offsets are in octaves, one for each degree from 1 up. Their number is the expected scale
// size and the last of them the expected period.
struct ScaleCase {
  const char* name;
  std::vector<t_atom> list;
  std::vector<double> offsets;
};

// A denominator of 0 or below selects cents, value / 1200, so {702, −1} gives 0.585. Any other
// pair is a ratio whose logarithm is taken in single precision. A NaN denominator takes the ratio
// route and gives NaN, and numerator 0 gives minus infinity; both are installed and not refused.
TEST(ScaleInstallation, OffsetsPeriodAndTonic) {
  const float l = log2f_(1.5f);
  const std::vector<ScaleCase> cases = {
      {"cents", atoms_of({3, 200, 0, 500, 0, 1200, 0}), {200 / 1200.0, 500 / 1200.0, 1.0}},
      {"ratios in single precision", atoms_of({2, 3, 2, 2, 1}), {static_cast<double>(l), 1.0}},
      {"cents with a negative denominator",
       atoms_of({2, 702, -1, 702, 0}),
       {702 / 1200.0, 702 / 1200.0}},
      {"float atoms",
       atoms_of({3, 150.5, 0.0, 5.0, 4.0, 1901.955, 0.0}),
       {150.5 / 1200.0, ratio_offset(5.0, 4.0), 1901.955 / 1200.0}},
      {"integer count as a float", atoms_of({1.0, 3, 1}), {ratio_offset(3.0, 1.0)}},
      {"descending degrees", atoms_of({3, 700, 0, 300, 0, 2, 1}), {700 / 1200.0, 0.25, 1.0}},
      {"numerator 0", atoms_of({2, 0, 1, 2, 1}), {-std::numeric_limits<double>::infinity(), 1.0}},
      {"negative ratio", atoms_of({2, -3, 2, 2, 1}), {kNaN, 1.0}},
      {"denominator not a number", atoms_of({2, 100, 0, 3.0, kNaN}), {100 / 1200.0, kNaN}},
      {"many degrees",
       atoms_of({5, 9, 8, 5, 4, 4, 3, 3, 2, 2, 1}),
       {ratio_offset(9, 8), ratio_offset(5, 4), ratio_offset(4, 3), ratio_offset(3, 2), 1.0}},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    scala_set_base(x, 440.0);
    // Fills the one-note cache, so that finding last_valid at 0 after the installation shows that
    // the installation cleared it.
    scala_notehz(x, 64.0);
    ASSERT_EQ(x->last_valid, 1);
    const Array list = make_array(c.list);
    ASSERT_EQ(scala_updateScale(x, list.get()), 1);
    EXPECT_EQ(x->scale_size, static_cast<int32_t>(c.offsets.size()));
    const std::vector<double> got = degree_values(x);
    // Fatal on a mismatch, because the loop below indexes the expected offsets by the size of the
    // list it got.
    ASSERT_EQ(got.size(), c.offsets.size());
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_TRUE(same_or_both_nan(got[k], c.offsets[k])) << "degree " << k + 1 << ": " << got[k];
    // The period is the last degree's offset, whatever the order of the others: in the descending
    // case it is 1.0 after 700 and 300 cents.
    EXPECT_TRUE(same_or_both_nan(x->period, c.offsets.back()));
    EXPECT_TRUE(same_atoms(contents(x->scale_atoms), c.list));
    EXPECT_NE(x->scale_atoms, list.get()); // a copy of its own
    // Compared by bits because some tonics here are NaN, which EXPECT_EQ never finds equal. With
    // the negative ratio, d = 9 over 2 degrees gives r = 1, the degree whose offset is NaN.
    EXPECT_TRUE(same_bits(x->tonic_hz, tonic_without_map(x))) << x->tonic_hz;
    EXPECT_EQ(x->last_valid, 0);
    EXPECT_EQ(x->custom_scale, 0);
    EXPECT_EQ(scala_ineffect(x), 0);
  }
}

TEST(ScaleInstallation, TonicExamples) {
  Owner o;
  t_scala* x = o.x();
  scala_set_base(x, 440.0);
  // d = 9 = 3·3 + 0: the tonic is exactly three periods below 440.
  ASSERT_EQ(install_scale(x, {3, 200, 0, 500, 0, 1200, 0}), 1);
  // Exact, since the exponent is the whole number 3 and 440 / 8 has no rounding.
  EXPECT_EQ(x->tonic_hz, 55.0);
  // d = 9 = 4·2 + 1: degree 1 of the fourth period.
  ASSERT_EQ(install_scale(x, {2, 3, 2, 2, 1}), 1);
  const double l = static_cast<double>(log2f_(1.5f));
  EXPECT_EQ(x->tonic_hz, 440.0 / exp2_(4.0 * 1.0 + l));
  // In exact arithmetic the result would be 440 / (16 · 1.5) = 55/3. The single-precision
  // logarithm of 1.5 moves it slightly, and this line fails if the offset is ever computed in
  // double.
  EXPECT_NE(x->tonic_hz, 55.0 / 3.0);
  EXPECT_NEAR(x->tonic_hz, 55.0 / 3.0, 1e-5);
}

// A list is accepted only if its count N is at least 1 and its length is exactly 2N + 1: {1, 100,
// 0, 5} has four atoms where three are needed, and {2, 100, 0} three where five are.
TEST(ScaleInstallation, RefusedListsChangeNothing) {
  const std::vector<std::pair<const char*, std::vector<t_atom>>> cases = {
      {"empty", {}},
      {"one atom", atoms_of({5})},
      {"one atom 0", atoms_of({0})},
      {"two atoms", atoms_of({1, 100})},
      {"four atoms", atoms_of({1, 100, 0, 5})},
      {"five expected", atoms_of({2, 100, 0})},
      {"count 0", atoms_of({0, 100, 0})},
      {"negative count", atoms_of({-1, 100, 0})},
      // 2N + 1 wraps to 3 in 64-bit arithmetic for this N.
      {"count that wraps", atoms_of({LONG_MIN + 1, 100, 0})},
      {"symbol count", atoms_of({"three", 100, 0})},
  };
  for (const auto& [name, atoms] : cases) {
    SCOPED_TRACE(name);
    Owner o;
    t_scala* x = o.x();
    // Starts from three degrees and not the default twelve, so that a refusal which fell back to
    // the default scale would show.
    ASSERT_EQ(install_scale(x, {3, 200, 0, 500, 0, 1200, 0}), 1);
    const std::vector<t_atom> scale_before = contents(x->scale_atoms);
    const std::vector<double> degrees_before = degree_values(x);
    const double tonic_before = x->tonic_hz;
    // Fills the cache with a known note and result. A refusal must leave even these alone, unlike
    // an accepted list, which clears last_valid.
    const double hz = scala_notehz(x, 64.5);
    ASSERT_EQ(x->last_valid, 1);
    const Array list = make_array(atoms);
    EXPECT_EQ(scala_updateScale(x, list.get()), 0);
    EXPECT_TRUE(same_atoms(contents(x->scale_atoms), scale_before));
    EXPECT_EQ(degree_values(x), degrees_before);
    EXPECT_EQ(x->scale_size, 3);
    EXPECT_EQ(x->period, 1.0);
    EXPECT_EQ(x->tonic_hz, tonic_before);
    EXPECT_EQ(x->last_valid, 1);
    EXPECT_EQ(x->last_midi, 64.5);
    EXPECT_EQ(x->last_hz, hz);
  }
  Owner o;
  EXPECT_EQ(scala_updateScale(o.x(), nullptr), 0);
}

TEST(ScaleInstallation, OwnListCanBeReinstalled) {
  Owner o;
  t_scala* x = o.x();
  Array list = make_list({3, 200, 0, 5, 4, 1200, 0});
  ASSERT_EQ(scala_updateScale(x, list.get()), 1);
  const std::vector<double> before = degree_values(x);
  // The object's own copy, which installation replaces: copied before
  // anything is freed.
  EXPECT_EQ(scala_updateScale(x, x->scale_atoms), 1);
  // Compared with the caller's list, which is separate from the object's copy. The array passed in
  // the second installation has been replaced by now and must not be read through an old pointer.
  EXPECT_TRUE(same_atoms(contents(x->scale_atoms), contents(list.get())));
  EXPECT_EQ(degree_values(x), before);
}

// A caller that returns to the default scale has to clear scale_name itself. While a name remains,
// the tuning still counts as in effect.
TEST(ScaleInstallation, DefaultScaleClearsCustomScaleOnly) {
  Owner o;
  t_scala* x = o.x();
  install_scale(x, {3, 200, 0, 500, 0, 1200, 0});
  x->custom_scale = 1;
  t_symbol* name = gensym("engine test scale");
  x->scale_name = name;
  scala_notehz(x, 62.0);
  scala_initscale(x);
  EXPECT_EQ(x->custom_scale, 0);
  EXPECT_EQ(x->scale_name, name);
  EXPECT_TRUE(same_atoms(contents(x->scale_atoms), default_scale_atoms()));
  EXPECT_EQ(x->scale_size, 12);
  EXPECT_EQ(x->last_valid, 0);
  EXPECT_EQ(x->tonic_hz, tonic_without_map(x));
}

// The map list runs: size, first note, last note, mid, ref, base, formal octave degree, then the
// entries from index 7. A symbol such as "x" stands for an unmapped key.
struct TonicCase {
  const char* name;
  std::vector<t_atom> scale; // empty: the default scale
  std::vector<t_atom> map;
  double expected; // NaN: unchanged
};

// With a map, d = ref − mid is split by the map size into q and r; entry r names the degree, and q
// counts whole periods. With size 2, mid 60 and ref 65, d = 5 gives q = 2, r = 1 and degree 1, so
// the tonic is 440 / 2^(2 + 1/12). The formal octave 5 in that list plays no part, though it does
// in the conversion of notes. If no degree can be found, the previous tonic stays.
TEST(Tonic, FromMidRefBaseScaleAndMap) {
  const auto off = [](int k) { return 100.0 * k / 1200.0; }; // default degree k
  const std::vector<TonicCase> cases = {
      {"ref below mid: q = −1, r = 11",
       {},
       atoms_of({0, 0, 0, 70, 69, 440.0}),
       440.0 / exp2_(-1.0 * 1.0 + off(11))},
      {"ref equals mid, first entry unmapped",
       {},
       atoms_of({12, 0, 127, 64, 64, 300.0, 12, "x", 1, 2}),
       300.0},
      {"map repetitions count as periods, whatever the formal octave",
       {},
       atoms_of({2, 0, 0, 60, 65, 440.0, 5, 0, 1}),
       440.0 / exp2_(2.0 * 1.0 + off(1))},
      {"ref below mid with a map",
       {},
       atoms_of({3, 0, 0, 64, 60, 440.0, 12, 0, 1, 2}),
       440.0 / exp2_(-2.0 * 1.0 + off(2))},
      {"reference entry equal to the number of degrees", atoms_of({3, 200, 0, 500, 0, 1200, 0}),
       atoms_of({4, 0, 0, 60, 61, 440.0, 3, 0, 3}), 440.0 / exp2_(0.0 * 1.0 + 1.0)},
      {"reference entry above the number of degrees", atoms_of({3, 200, 0, 500, 0, 1200, 0}),
       atoms_of({4, 0, 0, 60, 61, 440.0, 3, 0, 4}), kNaN},
      {"reference key unmapped", {}, atoms_of({12, 0, 127, 60, 62, 440.0, 12, 0, 1, "x"}), kNaN},
      {"reference key beyond the entries",
       {},
       atoms_of({12, 0, 127, 60, 69, 440.0, 12, 0, 1, 2}),
       kNaN},
      // ref − mid = 2^32 − 1 does not fit in 32 bits; taken in 64 bits it
      // splits into q = 2, r = 1 over a map size of 2^31 − 1.
      {"distance beyond 32 bits",
       {},
       atoms_of({INT32_MAX, 0, 0, INT32_MIN, INT32_MAX, 440.0, 12, 0, 5}),
       440.0 / exp2_(2.0 * 1.0 + off(5))},
  };
  for (const TonicCase& c : cases) {
    SCOPED_TRACE(c.name);
    Owner o;
    t_scala* x = o.x();
    if (!c.scale.empty()) {
      ASSERT_EQ(install_scale(x, c.scale), 1);
    }
    // Read after the scale is installed, because that recomputes the tonic, and before the map,
    // whose effect is under test.
    const double before = x->tonic_hz;
    // The map is accepted, with result 1, even when its reference key gives no tonic.
    ASSERT_EQ(install_map(x, c.map), 1);
    if (std::isnan(c.expected)) {
      EXPECT_EQ(x->tonic_hz, before);
    } else {
      EXPECT_EQ(x->tonic_hz, c.expected);
    }
  }
}

TEST(Tonic, UnmappedReferenceKeyStillClearsTheCache) {
  Owner o;
  t_scala* x = o.x();
  // Ref − mid is 2, which lands on the entry "x", so no tonic can be derived from this map.
  ASSERT_EQ(install_map(x, {12, 0, 127, 60, 62, 440.0, 12, 0, 1, "x", 3}), 1);
  const double tonic = x->tonic_hz;
  // Key 60 is mapped, to degree 0, so this conversion succeeds and fills the cache although the
  // reference key is unmapped.
  scala_notehz(x, 60.0);
  ASSERT_EQ(x->last_valid, 1);
  scala_set_base(x, 500.0);
  EXPECT_EQ(x->base, 500.0);
  // The new base is stored but does not reach the tonic, so conversions keep their old pitch.
  EXPECT_EQ(x->tonic_hz, tonic);
  EXPECT_EQ(x->last_valid, 0);
}

TEST(Setters, ClampNotesStoreBase) {
  const std::vector<std::pair<int32_t, int32_t>> notes = {
      {-5, 0},    {0, 0},     {61, 61},       {127, 127},
      {128, 127}, {200, 127}, {INT32_MIN, 0}, {INT32_MAX, 127},
  };
  for (const auto& [given, stored] : notes) {
    SCOPED_TRACE(given);
    Owner o;
    t_scala* x = o.x();
    const std::vector<t_atom> map = contents(x->map_atoms);
    scala_notehz(x, 70.0);
    scala_set_mid(x, given);
    EXPECT_EQ(x->mid, stored);
    // Ref is still 69 here, so a mid clamped to 127 puts it far below: d = −58 splits into q = −5
    // and r = 2.
    EXPECT_EQ(x->tonic_hz, tonic_without_map(x));
    EXPECT_EQ(x->last_valid, 0);
    scala_set_ref(x, given);
    EXPECT_EQ(x->ref, stored);
    EXPECT_EQ(x->tonic_hz, 440.0); // ref = mid now
    // The library setters leave the stored map list alone.
    EXPECT_TRUE(same_atoms(contents(x->map_atoms), map));
  }
  // Unlike the notes, the base has no range: negative, zero and NaN values are stored as given and
  // flow into the tonic. The checks compare bits so that NaN can match itself.
  for (const double hz : {-1.0, 0.0, 1e-300, 880.0, kNaN}) {
    Owner o;
    t_scala* x = o.x();
    scala_set_base(x, hz);
    EXPECT_TRUE(same_bits(x->base, hz));
    EXPECT_TRUE(same_bits(x->tonic_hz, tonic_without_map(x)));
    EXPECT_TRUE(same_bits(scala_published_base(x), hz));
  }
}

// What counts is a scale name, a custom_scale flag, a mid other than 60 or a ref other than 69. A
// changed base, a scale list installed without a name, a map that keeps 60 and 69, and a map name
// do not count.
TEST(InEffect, FollowsNameCustomScaleMidAndRef) {
  Owner o;
  t_scala* x = o.x();
  struct Step {
    const char* what;
    void (*apply)(t_scala*);
    int expected;
  };
  // The steps run on one object and build on each other, so their order matters: "mid 60" expects
  // 0 only because it undoes "mid 61". A new step that gives 1 needs one after it that takes it
  // back.
  const std::vector<Step> steps = {
      {"mid 61", [](t_scala* s) { scala_set_mid(s, 61); }, 1},
      {"mid 60", [](t_scala* s) { scala_set_mid(s, 60); }, 0},
      {"ref 70", [](t_scala* s) { scala_set_ref(s, 70); }, 1},
      {"ref 69", [](t_scala* s) { scala_set_ref(s, 69); }, 0},
      {"base 300", [](t_scala* s) { scala_set_base(s, 300.0); }, 0},
      {"a scale list",
       [](t_scala* s) {
         install_scale(s, {3, 200, 0, 500, 0, 1200, 0});
       },
       0},
      {"map at 60 and 69",
       [](t_scala* s) {
         // Twelve keys in their natural order, with mid 60 and ref 69: a map of nonzero size is
         // not in itself a change from the default.
         Array m = make_list({12, 0, 127, 60, 69, 440.0, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
         scala_updateMap(s, m.get());
       },
       0},
      {"map at 61",
       [](t_scala* s) {
         Array m = make_list({0, 0, 0, 61, 69, 440.0});
         scala_updateMap(s, m.get());
       },
       1},
      {"default map", [](t_scala* s) { install_map(s, {0}); }, 0},
      {"custom scale",
       [](t_scala* s) {
         s->custom_scale = 1;
         // A field written directly, without a setter, has to be published before readers of the
         // tuning can be expected to see it.
         scala_publish(s);
       },
       1},
      {"default scale", [](t_scala* s) { scala_initscale(s); }, 0},
      {"scale name",
       [](t_scala* s) {
         s->scale_name = gensym("some scale");
         scala_publish(s);
       },
       1},
      {"no scale name",
       [](t_scala* s) {
         s->scale_name = common_symbols_gettable()->s_empty;
         scala_publish(s);
       },
       0},
      {"map name",
       [](t_scala* s) {
         s->map_name = gensym("some.kbm");
         scala_publish(s);
       },
       0},
  };
  EXPECT_EQ(scala_ineffect(x), 0);
  for (const Step& step : steps) {
    step.apply(x);
    EXPECT_EQ(scala_ineffect(x), step.expected) << step.what;
  }
}

TEST(Creation, ArgumentsThatLoadNoScale) {
  // With no folder to search, the name in the cases below cannot be found, whatever is installed
  // on the machine.
  wirrow::search_path_clear();
  // Each Case keeps a bare pointer into these vectors, so they have to outlive the loop.
  std::vector<t_atom> number = atoms_of({60});
  std::vector<t_atom> name = atoms_of({"no such scale"});
  struct Case {
    const char* what;
    long argc;
    t_atom* argv;
  };
  for (const Case& c : {Case{"a number", 1, number.data()}, Case{"an unknown name", 1, name.data()},
                        Case{"a name not counted", 0, name.data()}, Case{"no atoms", 1, nullptr}}) {
    SCOPED_TRACE(c.what);
    Owner o(c.argc, c.argv);
    ASSERT_NE(o.x(), nullptr);
    EXPECT_EQ(o.x()->scale_size, 12);
    // A name that was not found is not stored, so the object does not count as in effect.
    EXPECT_EQ(o.x()->scale_name, common_symbols_gettable()->s_empty);
    EXPECT_EQ(scala_ineffect(o.x()), 0);
  }
}

// One process per test: the archive is read once per process.
TEST(Creation, NamedScaleIsLoadedAndInstalled) {
  wirrow::search_path_clear();
  wirrow::search_path_add(std::string(WIRROW_ENGINE_DATA));
  // Only one atom is counted in the call below, so "@mid" lies beyond the arguments and must not
  // affect the result.
  std::vector<t_atom> args = atoms_of({"tri", "@mid"});
  Owner o(1, args.data());
  t_scala* x = o.x();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->scale_name, gensym("tri"));
  EXPECT_EQ(x->scale_size, 3);
  EXPECT_EQ(degree_values(x), (std::vector<double>{200 / 1200.0, 500 / 1200.0, 1.0}));
  // The default base 440 and d = 9 over three degrees give 440 / 2^3. Installing the named scale
  // has therefore replaced the stored 261.63.
  EXPECT_EQ(x->tonic_hz, 55.0);
  EXPECT_EQ(scala_ineffect(x), 1);
}

// The name is found but its list is refused: the name is kept while the scale stays the default.
// An unknown name, by contrast, leaves the name empty.
TEST(Creation, RefusedNamedListStillCountsAsNamed) {
  wirrow::search_path_clear();
  wirrow::search_path_add(std::string(WIRROW_ENGINE_DATA));
  std::vector<t_atom> args = atoms_of({"short"});
  Owner o(1, args.data());
  t_scala* x = o.x();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->scale_name, gensym("short"));
  EXPECT_EQ(x->scale_size, 12);
  // Still the constant of a fresh object, since a refused list does not recompute the tonic.
  EXPECT_EQ(x->tonic_hz, 261.63);
  // The name alone makes the tuning non-default, also for the audio thread.
  EXPECT_EQ(scala_ineffect(x), 1);
}

// Reading a float as a long truncates towards zero, so −3.75 gives −3 and not −4. A symbol reads
// as 0, the same as an index outside the array, so a caller cannot tell the two apart by the
// value.
TEST(AtomArrayUtilities, GettersReadNumbersAndGiveZeroOutside) {
  Array a = make_list({7, 2.75, -3.75, "sym"});
  struct Case {
    long index;
    long as_long;
    double as_float;
  };
  for (const Case& c :
       {Case{0, 7, 7.0}, Case{1, 2, 2.75}, Case{2, -3, -3.75}, Case{3, 0, 0.0}, Case{-1, 0, 0.0},
        Case{4, 0, 0.0}, Case{LONG_MAX, 0, 0.0}, Case{LONG_MIN, 0, 0.0}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(atomarray_getlong(a.get(), c.index), c.as_long);
    EXPECT_EQ(atomarray_getfloat(a.get(), c.index), c.as_float);
  }
  EXPECT_EQ(atomarray_getlong(nullptr, 0), 0);
  EXPECT_EQ(atomarray_getfloat(nullptr, 0), 0.0);
}

TEST(AtomArrayUtilities, AppendersAddOneAtomEach) {
  Array a = make_list({});
  EXPECT_EQ(atomarray_appendlong(a.get(), -12), ERR_NONE);
  EXPECT_EQ(atomarray_appendfloat(a.get(), 0.1), ERR_NONE);
  // LONG_MAX has no exact double, so it comes back unchanged only if the atom keeps it as an
  // integer.
  EXPECT_EQ(atomarray_appendlong(a.get(), LONG_MAX), ERR_NONE);
  EXPECT_TRUE(same_atoms(contents(a.get()), atoms_of({-12, 0.1, LONG_MAX})));
  // With no array to append to, the appenders report an error code, where the getters give 0 for a
  // null array.
  EXPECT_NE(atomarray_appendlong(nullptr, 1), ERR_NONE);
  EXPECT_NE(atomarray_appendfloat(nullptr, 1.0), ERR_NONE);
}

} // namespace
