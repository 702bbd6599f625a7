// Keyboard maps: installing map lists, "x" to −1 and back, the default map.
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace engine_test;

// The parsed values an installed map leaves in the object, gathered so that one comparison covers
// them together.
struct Fields {
  int32_t map_size, first, last, mid, ref;
  double base;
  // `entries` counts the atoms after the seven header atoms, whatever the map size: a list of size
  // 2 with three entries gives 3, one of size 5 with two entries gives 2.
  int32_t octave, entries;
};

// Aggregate initialization goes by position, so the order here must stay that of the members of
// Fields.
Fields fields_of(const t_scala* x) {
  return {x->map_size, x->first_note, x->last_note,     x->mid,
          x->ref,      x->base,       x->octave_degree, x->map_entries};
}

::testing::AssertionResult same_fields(const Fields& got, const Fields& want) {
  // The base frequency is compared by its bits, the integers by value.
  if (got.map_size == want.map_size && got.first == want.first && got.last == want.last &&
      got.mid == want.mid && got.ref == want.ref && same_bits(got.base, want.base) &&
      got.octave == want.octave && got.entries == want.entries)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got.map_size << " " << got.first << " " << got.last << " " << got.mid << " "
         << got.ref << " " << got.base << " " << got.octave << " " << got.entries;
}

// The map installed before each case, so that "unchanged" shows.
std::vector<t_atom> previous_map() {
  return atoms_of({3, 10, 100, 62, 67, 415.0, 5, 0, 2, 4});
}
// The parsed form of previous_map(): ten atoms less a header of seven leave 3 entries. Change the
// two together, since a case without expected fields falls back on this one.
const Fields kPrevious = {3, 10, 100, 62, 67, 415.0, 5, 3};

struct MapCase {
  const char* name;
  std::vector<t_atom> list;
  int result;
  // Not the same as a refusal: a list with too few atoms to be a map keeps the cached note, while
  // a negative size, or a size without a formal octave, is refused with the cache already cleared.
  bool cache_kept;
  std::optional<Fields> fields;              // none: unchanged
  std::optional<std::vector<t_atom>> stored; // none: unchanged
};

// Each case installs a known map, fills the note cache, then installs its own list and compares
// the result code, the cache flag, the parsed fields and the stored atoms.
TEST(MapInstallation, Cases) {
  const auto as_stored = [](std::initializer_list<Item> items) {
    return std::optional<std::vector<t_atom>>(atoms_of(items));
  };
  // Six atoms suffice only for map size 0, and the formal octave is then 12; other sizes need the
  // seventh atom. The stored atoms keep their types although the fields are integers: 3.7 stays
  // 3.7 in the list and gives map size 3.
  const std::vector<MapCase> cases = {
      {"empty", {}, 0, true, {}, {}},
      {"one atom 0: the default map", atoms_of({0}), 1, false,
       Fields{0, 0, 0, 60, 69, 440.0, 12, 0}, as_stored({0, 0, 0, 60, 69, 440.0})},
      {"one atom 7", atoms_of({7}), 0, true, {}, {}},
      {"two atoms", atoms_of({0, 0}), 0, true, {}, {}},
      {"five atoms", atoms_of({0, 0, 0, 60, 69}), 0, true, {}, {}},
      {"six atoms", atoms_of({0, 0, 0, 60, 69, 440.0}), 1, false,
       Fields{0, 0, 0, 60, 69, 440.0, 12, 0}, as_stored({0, 0, 0, 60, 69, 440.0})},
      {"a size without formal octave", atoms_of({12, 0, 127, 60, 69, 440.0}), 0, false, {}, {}},
      {"negative size", atoms_of({-1, 0, 0, 60, 69, 440.0, 12}), 0, false, {}, {}},
      // Header values are held in 32 bits: 2^31 is negative there.
      {"size negative in 32 bits",
       atoms_of({2147483648L, 0, 0, 60, 69, 440.0, 12}),
       0,
       false,
       {},
       {}},
      {"size 12, no entries", atoms_of({12, 0, 127, 60, 69, 440.0, 12}), 1, false,
       Fields{12, 0, 127, 60, 69, 440.0, 12, 0}, as_stored({12, 0, 127, 60, 69, 440.0, 12})},
      {"x and X become −1",
       atoms_of({12, 0, 127, 60, 69, 440.0, 12, 0, 1, "x", 3, "X", 5, 6, 7, 8, 9, 10, 11}), 1,
       false, Fields{12, 0, 127, 60, 69, 440.0, 12, 12},
       as_stored({12, 0, 127, 60, 69, 440.0, 12, 0, 1, -1, 3, -1, 5, 6, 7, 8, 9, 10, 11})},
      {"an x beyond the map size stays", atoms_of({2, 0, 0, 60, 69, 440.0, 2, 0, "x", "x"}), 1,
       false, Fields{2, 0, 0, 60, 69, 440.0, 2, 3},
       as_stored({2, 0, 0, 60, 69, 440.0, 2, 0, -1, "x"})},
      {"fewer entries than keys", atoms_of({5, 0, 0, 60, 69, 440.0, 12, 0, "x"}), 1, false,
       Fields{5, 0, 0, 60, 69, 440.0, 12, 2}, as_stored({5, 0, 0, 60, 69, 440.0, 12, 0, -1})},
      {"linear with a formal octave", atoms_of({0, 0, 0, 60, 69, 440.0, 7}), 1, false,
       Fields{0, 0, 0, 60, 69, 440.0, 7, 0}, as_stored({0, 0, 0, 60, 69, 440.0, 7})},
      {"integer reference frequency", atoms_of({0, 0, 0, 60, 69, 440}), 1, false,
       Fields{0, 0, 0, 60, 69, 440.0, 12, 0}, as_stored({0, 0, 0, 60, 69, 440})},
      {"other symbols stay symbols", atoms_of({3, 0, 0, 60, 69, 440.0, 12, 0, "y", "X"}), 1, false,
       Fields{3, 0, 0, 60, 69, 440.0, 12, 3}, as_stored({3, 0, 0, 60, 69, 440.0, 12, 0, "y", -1})},
      {"floats read as integers", atoms_of({3.7, 1.2, 99.9, 61.5, 70.2, 300, 6.9, 0, 1.5, 2}), 1,
       false, Fields{3, 1, 99, 61, 70, 300.0, 6, 3},
       as_stored({3.7, 1.2, 99.9, 61.5, 70.2, 300, 6.9, 0, 1.5, 2})},
      {"notes outside 0..127, any frequency", atoms_of({0, -10, 300, -20, 500, -5.0}), 1, false,
       Fields{0, -10, 300, -20, 500, -5.0, 12, 0}, as_stored({0, -10, 300, -20, 500, -5.0})},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that no map or cached note carries over from the case before.
    Owner o;
    t_scala* x = o.x();
    ASSERT_EQ(install_map(x, previous_map()), 1);
    const double tonic = x->tonic_hz;
    // Converting a note makes the cache valid; without this the check of the cache flag after the
    // update would prove nothing.
    scala_notehz(x, 70.0);
    ASSERT_EQ(x->last_valid, 1);
    const Array list = make_array(c.list);
    EXPECT_EQ(scala_updateMap(x, list.get()), c.result);
    EXPECT_EQ(x->last_valid, c.cache_kept ? 1 : 0);
    EXPECT_TRUE(same_fields(fields_of(x), c.fields.value_or(kPrevious)));
    EXPECT_TRUE(same_atoms(contents(x->map_atoms), c.stored.value_or(previous_map())));
    EXPECT_TRUE(same_atoms(contents(list.get()), c.list)); // the caller's list is untouched
    // A refused map must leave the tonic exactly as it was. An accepted one may move it, so it is
    // compared only here.
    if (c.result == 0) {
      EXPECT_EQ(x->tonic_hz, tonic);
    }
  }
}

TEST(MapInstallation, SizeWithoutEntriesSilencesEveryNote) {
  Owner o;
  t_scala* x = o.x();
  ASSERT_EQ(install_map(x, {12, 0, 127, 60, 69, 440.0, 12}), 1);
  // The range runs past both ends of 0 to 127, so notes outside the retuned range must be silent
  // too.
  for (int note = -20; note <= 150; ++note)
    EXPECT_EQ(scala_notehz(x, note + 0.5), -1.0) << note;
}

TEST(MapInstallation, InstalledMapDrivesTheConversion) {
  Owner o;
  t_scala* x = o.x();
  // Middle and reference note are both 62, so the tonic is the reference frequency itself, 300.
  ASSERT_EQ(install_map(x, {7, 0, 127, 62, 62, 300.0, 12, 0, 2, 4, 5, 7, 9, "x"}), 1);
  EXPECT_EQ(x->tonic_hz, 300.0);
  EXPECT_EQ(scala_notehz(x, 62.0), 300.0 * exp2_(0.0 * 1.0 + 0.0));
  // Note 64 is key 2, whose entry is degree 4: 400 cents in the default scale.
  EXPECT_EQ(scala_notehz(x, 64.0), exp2_(0.0 * 1.0 + 400 / 1200.0) * 300.0);
  // Note 69 is seven keys above 62, so it is key 0 again, one period of 1200 cents higher.
  EXPECT_EQ(scala_notehz(x, 69.0), exp2_(1.0 * 1.0 + 0.0) * 300.0);
  // Note 68 is key 6, the "x".
  EXPECT_EQ(scala_notehz(x, 68.0), -1.0);
  // Note 61 lies one key below the middle and wraps to key 6 of the period below, also the "x".
  EXPECT_EQ(scala_notehz(x, 61.0), -1.0);
}

TEST(ProcessKBM, OnlyTheFirstMapSizeEntriesWithinTheList) {
  Owner o;
  t_scala* x = o.x();
  // Installed only to give the object map size 3. The lists below start with 9 or "x", which shows
  // that the size comes from the object and not from the list passed in.
  Array map = make_list({3, 0, 0, 60, 69, 440.0, 12, 0, 1, 2});
  ASSERT_EQ(scala_updateMap(x, map.get()), 1);
  struct Case {
    const char* name;
    std::vector<t_atom> list, processed;
  };
  // With size 3 only positions 7 to 9 may change: of four x's the last, at position 10, stays, and
  // a shorter list ends the work early.
  const std::vector<Case> cases = {
      {"x X x then one more", atoms_of({9, 9, 9, 9, 9, 9, 9, "x", "X", "x", "x"}),
       atoms_of({9, 9, 9, 9, 9, 9, 9, -1, -1, -1, "x"})},
      {"shorter than the map size", atoms_of({9, 9, 9, 9, 9, 9, 9, "X"}),
       atoms_of({9, 9, 9, 9, 9, 9, 9, -1})},
      {"header symbols untouched", atoms_of({"x", "x", "x", "x", "x", "x", "x", 1, "y"}),
       atoms_of({"x", "x", "x", "x", "x", "x", "x", 1, "y"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Array list = make_array(c.list);
    scala_processKBM(x, list.get());
    EXPECT_TRUE(same_atoms(contents(list.get()), c.processed));
  }
}

TEST(UnprocessKBM, MinusOneBecomesXUpToTheVectorsEnd) {
  Owner o;
  t_scala* x = o.x();
  Array map = make_list({3, 0, 0, 60, 69, 440.0, 12, 0, 1, 2});
  ASSERT_EQ(scala_updateMap(x, map.get()), 1);
  struct Case {
    const char* name;
    std::vector<t_atom> atoms;
    long count; // −1: the vector's length
    std::vector<t_atom> expected;
  };
  // The count includes the header: 9 reaches positions 7 and 8 and leaves the -1 at position 9.
  // Since entries are read as integers, -1.5 truncates to -1 and becomes "x" as well.
  const std::vector<Case> cases = {
      {"one unmapped key", atoms_of({3, 0, 0, 60, 69, 440.0, 12, 0, -1, 2}), -1,
       atoms_of({3, 0, 0, 60, 69, 440.0, 12, 0, "x", 2})},
      {"entries beyond the map size stay", atoms_of({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}),
       -1, atoms_of({-1, -1, -1, -1, -1, -1, -1, "x", "x", "x", -1})},
      {"read as integers", atoms_of({0, 0, 0, 0, 0, 0, 0, -1.0, -1.5, "X"}), -1,
       atoms_of({0, 0, 0, 0, 0, 0, 0, "x", "x", "X"})},
      {"stops at the count", atoms_of({0, 0, 0, 0, 0, 0, 0, -1, -1, -1}), 9,
       atoms_of({0, 0, 0, 0, 0, 0, 0, "x", "x", -1})},
      {"count 0", atoms_of({0, 0, 0, 0, 0, 0, 0, -1}), 0, atoms_of({0, 0, 0, 0, 0, 0, 0, -1})},
      {"negative count", atoms_of({0, 0, 0, 0, 0, 0, 0, -1}), -5,
       atoms_of({0, 0, 0, 0, 0, 0, 0, -1})},
  };
  // Taken by value because the conversion writes into the atoms.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // As -1 stands for the whole length here, the case of a negative count has to use another
    // value, -5.
    const long count = c.count == -1 ? static_cast<long>(c.atoms.size()) : c.count;
    scala_unprocessKBM(x, count, c.atoms.data());
    EXPECT_TRUE(same_atoms(c.atoms, c.expected));
  }
  scala_unprocessKBM(x, 10, nullptr); // no vector: nothing happens
}

TEST(DefaultKBM, SixAtomsOwnedByTheCaller) {
  t_atomarray* a = scala_makedefaultKBM();
  t_atomarray* b = scala_makedefaultKBM();
  ASSERT_NE(a, nullptr);
  // Each call makes a new array rather than handing out a shared one, so both are freed below.
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_atoms(contents(a), atoms_of({0, 0, 0, 60, 69, 440.0})));
  object_free(a);
  object_free(b);
}

} // namespace
