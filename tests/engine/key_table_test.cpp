// The forward conversion reads the keys around the middle note from a
// table worked out at publication. Blocks of random notes, notes at and
// beside the table's ends and notes far beyond it must convert bit for bit
// as the literal reference of the conversion does (support.h), under
// scales and maps of every kind; and the table must follow every change of
// the scale or the map, and only those.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/key_table.h"
#include "audio/passes.h"
#include "reverse_index.h"
#include "shared_tables.h"
#include "support.h"

namespace {

using namespace engine_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Tuning {
  std::string name;
  std::vector<t_atom> scale; // empty: the default scale
  std::vector<t_atom> map;   // empty: no map
};

std::vector<Tuning> tunings() {
  return {
      {"default", {}, {}},
      {"three degrees", atoms_of({3, 200, 0, 500, 0, 1200, 0}), {}},
      {"ratios", atoms_of({5, 9, 8, 5, 4, 3, 2, 5, 3, 2, 1}), {}},
      {"one degree, a tritave", atoms_of({1, 3, 1}), {}},
      {"unordered degrees", atoms_of({4, 700, 0, 100, 0, 1100, 0, 1200, 0}), {}},
      {"twelve keys, octave 7",
       {},
       atoms_of({12, 0, 127, 60, 60, 440.0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
      {"seven keys with holes",
       {},
       atoms_of({7, 0, 127, 60, 69, 440.0, 12, 0, "x", 4, 5, 7, "X", 11})},
      {"keys beyond the entries", {}, atoms_of({5, 0, 0, 60, 69, 440.0, 12, 0, 2})},
      {"negative formal octave", atoms_of({3, 200, 0, 500, 0, 1200, 0}),
       atoms_of({3, 0, 0, 60, 60, 440.0, -2, 0, 1, 2})},
      {"linear map, octave 19", {}, atoms_of({0, 0, 0, 60, 69, 440.0, 19})},
      {"mid 0", {}, atoms_of({0, 0, 0, 0, 9, 440.0})},
      {"mid 127", {}, atoms_of({0, 0, 0, 127, 100, 440.0})},
      {"mid far below", {}, atoms_of({0, 0, 0, -1000, 69, 440.0})},
      {"mid far above", {}, atoms_of({0, 0, 0, 5000, 69, 440.0})},
      {"retuned range",
       {},
       atoms_of({12, 40, 80, 60, 69, 440.0, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
  };
}

void apply(t_scala* x, const Tuning& t) {
  if (!t.scale.empty()) {
    const Array list = make_array(t.scale);
    ASSERT_EQ(scala_updateScale(x, list.get()), 1) << t.name;
  }
  if (!t.map.empty()) {
    const Array list = make_array(t.map);
    ASSERT_EQ(scala_updateMap(x, list.get()), 1) << t.name;
  }
}

// Random notes over the playable range and beyond the table, with notes at
// and beside its ends (256 keys each side of mid) and odd values.
std::vector<double> notes_for(t_scala* x, std::mt19937_64& random) {
  std::vector<double> notes;
  std::uniform_real_distribution<double> playable(-10.0, 138.0);
  std::uniform_real_distribution<double> wide(-5000.0, 5000.0);
  for (int i = 0; i < 20000; ++i)
    notes.push_back(i % 4 == 3 ? wide(random) : playable(random));
  for (int i = 0; i < 200; ++i)
    notes.push_back(std::floor(playable(random))); // whole notes: a zero fraction
  const double mid = x->mid;
  for (const double edge : {-256.0, 256.0, -257.0, 255.0, 0.0}) {
    const double at = mid + edge;
    for (const double v : {at, std::nextafter(at, -kInf), std::nextafter(at, kInf), at + 0.5,
                           at - 0.5, at + 0.999999, at - 1e-9})
      notes.push_back(v);
  }
  for (const double v : {kNaN, kInf, -kInf, 0.0, -0.0, 1e300, -1e300, 2147483647.5, -2147483649.0})
    notes.push_back(v);
  std::shuffle(notes.begin(), notes.end(), random);
  return notes;
}

TEST(KeyTable, RandomNotesInBlocksMatchTheLiteralReference) {
  std::mt19937_64 random(31);
  for (const Tuning& t : tunings()) {
    SCOPED_TRACE(t.name);
    Owner o;
    t_scala* x = o.x();
    apply(x, t);
    const std::vector<double> in = notes_for(x, random);
    std::vector<double> out(in.size());
    for (size_t start = 0; start < in.size(); start += 64) {
      const long n = static_cast<long>(std::min<size_t>(64, in.size() - start));
      scala_notehz_block(x, in.data() + start, out.data() + start, n);
    }
    int differences = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      const double want = reference_notehz(x, in[i]);
      if (!same_bits(out[i], want) && ++differences <= 5)
        ADD_FAILURE() << "note " << in[i] << ": " << out[i] << " != " << want;
      // One note at a time too (the cache is cleared: the note is converted).
      scala_clear_cache(x);
      const double single = scala_notehz(x, in[i]);
      if (!same_bits(single, want) && ++differences <= 5)
        ADD_FAILURE() << "single note " << in[i] << ": " << single << " != " << want;
    }
    EXPECT_EQ(differences, 0);
  }
}

// Tunings whose keys test the pass for leaping notes at its limits: zero
// offsets of either sign under a negative period (the pass may give the
// other zero where the reference adds a zero), offsets that are not
// finite (keys it leaves to the exact way), and middle notes on either
// side of the largest it serves.
std::vector<Tuning> leaping_tunings() {
  std::vector<Tuning> all = tunings();
  const auto mid_at = [](const char* name, long mid) {
    // The reference note beside mid, so that frequencies stay finite.
    return Tuning{name, {}, atoms_of({0, 0, 0, mid, mid - 3, 440.0})};
  };
  all.push_back({"zeros, negative period", atoms_of({3, -0.0, 0, 0.0, 0, -1200.0, 0}), {}});
  all.push_back({"infinite degree", atoms_of({3, 200, 0, kInf, 0, 1200, 0}), {}});
  all.push_back({"degree not a number", atoms_of({3, 200, 0, kNaN, 0, 1200, 0}), {}});
  all.push_back(mid_at("mid 2^30", 1L << 30));
  all.push_back(mid_at("mid 2^30 + 1", (1L << 30) + 1));
  all.push_back(mid_at("mid -2^30 - 1", -(1L << 30) - 1));
  all.push_back(mid_at("mid 2^31 - 1", 2147483647L));
  return all;
}

// Notes of another kind, for one place in a block: beyond the table, on
// its ends, not numbers, zeros, whole, just below a key, at and beside the
// ends of a retuned range.
std::vector<double> odd_notes(t_scala* x) {
  const double mid = x->mid;
  const double first = x->first_note;
  const double last = x->last_note;
  return {kNaN,
          kInf,
          -kInf,
          0.0,
          -0.0,
          -3.0,
          -2.75,
          mid + 7.0,
          std::nextafter(mid + 3.0, -kInf),
          mid - 256.0,
          std::nextafter(mid - 256.0, -kInf),
          mid + 255.75,
          mid + 256.0,
          mid + 4000.5,
          mid - 4000.5,
          1e300,
          first,
          std::nextafter(first, -kInf),
          last,
          std::nextafter(last, kInf),
          last + 0.5};
}

// Converts 600 blocks that `fill` writes (given the block's number and the
// generator) under every tuning of leaping_tunings(), and compares each
// note with what one call per note gives: the note converted by the
// literal reference, or the cached frequency for a note equal to the one
// before it. Some blocks start with a run of the note converted last, some
// with a pair the conversion did not compute, and half are converted in
// place.
template <class Fill> void expect_blocks_match_reference_now(Fill fill) {
  std::mt19937_64 random(47);
  std::uniform_real_distribution<double> anywhere(-0.5, 0.5);
  for (const Tuning& t : leaping_tunings()) {
    SCOPED_TRACE(t.name);
    Owner o;
    t_scala* x = o.x();
    apply(x, t);
    const std::vector<double> odd = odd_notes(x);
    double last_note = kNaN; // the note and frequency of the cache
    double last_hz = 0.0;
    int differences = 0;
    for (int block = 0; block < 600; ++block) {
      const long n = block % 10 == 9 ? 300 : 3 + static_cast<long>(random() % 68);
      std::vector<double> in(static_cast<size_t>(n));
      fill(x, block, random, in);
      if (block % 2 == 1)
        in[static_cast<size_t>(random() % in.size())] =
            odd[static_cast<size_t>(random() % odd.size())];
      if (block % 7 == 3 && !std::isnan(last_note)) {
        const size_t run = 1 + static_cast<size_t>(random() % 3);
        for (size_t k = 0; k < run && k < in.size(); ++k)
          in[k] = last_note;
      }
      if (block % 11 == 5) {
        last_hz = 1234.5;
        in[0] = in[1] = last_note = 61.0 + anywhere(random);
        scala_updateLast(x, last_note, last_hz);
      }
      std::vector<double> want(in.size());
      for (size_t k = 0; k < in.size(); ++k) {
        if (!(in[k] == last_note)) {
          last_hz = reference_notehz(x, in[k]);
          last_note = in[k];
        }
        want[k] = last_hz;
      }
      std::vector<double> out = in;
      scala_notehz_block(x, block % 2 == 0 ? in.data() : out.data(), out.data(), n);
      // Bit for bit, but a not-a-number matches any other. Why: IEEE 754
      // leaves open which sign an operation's NaN result has, the order of
      // the operands the compiler picks decides it, and the 32-bit ARM
      // build's block route gives the other sign than its single route.
      for (size_t k = 0; k < in.size(); ++k)
        if (!same_bits(out[k], want[k]) && !(std::isnan(out[k]) && std::isnan(want[k])) &&
            ++differences <= 5)
          ADD_FAILURE() << "block " << block << ", note " << k << " (" << in[k] << "): " << out[k]
                        << " != " << want[k];
    }
    EXPECT_EQ(differences, 0);
  }
}

// The blocks at every vector target this processor runs, each with the
// passes its record holds (with exp2 in their lanes wherever the check
// installed exp2).
template <class Fill> void expect_blocks_match_reference(Fill fill) {
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    SCOPED_TRACE(scala_detail::dispatch().report);
    const scala_detail::Dispatch& d = scala_detail::dispatch();
    EXPECT_NE(d.passes[0], nullptr);
    EXPECT_EQ(d.exp2 != nullptr, target != scala_detail::SimdTarget::kScalar);
    expect_blocks_match_reference_now(fill);
  }
}

// Notes that leap from key to key, mostly within the key table, the first
// three of a block at least a key apart.
TEST(KeyTable, LeapingNotesInBlocksMatchTheLiteralReference) {
  expect_blocks_match_reference(
      [](t_scala* x, int, std::mt19937_64& random, std::vector<double>& in) {
        const double mid = x->mid;
        std::uniform_real_distribution<double> on_table(mid - 256.0, mid + 256.0);
        for (double& note : in)
          note = on_table(random);
        in[1] = in[0] + (in[0] < mid ? 2.5 : -2.5);
        in[2] = in[1] + (in[1] < mid ? 3.5 : -3.5);
      });
}

// Glides and vibratos of every pace, up and down, on keys either side of
// mid and across key boundaries, some starting exactly on a boundary.
TEST(KeyTable, GlidingNotesInBlocksMatchTheLiteralReference) {
  expect_blocks_match_reference(
      [](t_scala* x, int block, std::mt19937_64& random, std::vector<double>& in) {
        const double mid = x->mid;
        std::uniform_real_distribution<double> around(-70.0, 70.0);
        const double paces[] = {1e-12, 1e-6, 0.0007, 0.01, 0.05, 0.3};
        const double pace = paces[random() % 6] * (random() % 2 == 0 ? 1.0 : -1.0);
        double note = mid + around(random);
        if (block % 3 == 0)
          note = std::floor(note); // a key boundary
        if (block % 5 == 0)
          note = std::nextafter(std::floor(note) + 1.0, -kInf);
        for (size_t k = 0; k < in.size(); ++k)
          in[k] = note + pace * static_cast<double>(k) +
                  (block % 4 == 1 ? 0.1 * std::sin(0.3 * static_cast<double>(k)) : 0.0);
      });
}

// The current table, kept alive by the copy (so that a later table cannot
// take its address).
std::shared_ptr<const scala_detail::KeyTable> table_of(t_scala* x) {
  const scala_detail::ReadGuard guard(x->rt);
  return guard.snapshot().keys;
}

TEST(KeyTable, FollowsTheScaleAndTheMapOnly) {
  Owner o;
  t_scala* x = o.x();
  const auto first = table_of(x);
  ASSERT_NE(first, nullptr);
  // Settings that leave every key as it was share the table.
  scala_set_mid(x, 62);
  scala_set_ref(x, 70);
  scala_set_base(x, 415.0);
  EXPECT_EQ(table_of(x), first);
  const Array same = make_list({12,  100, 0,   200, 0,   300, 0,    400, 0,    500, 0, 600, 0,
                                700, 0,   800, 0,   900, 0,   1000, 0,   1100, 0,   2, 1});
  ASSERT_EQ(scala_updateScale(x, same.get()), 1);
  EXPECT_EQ(table_of(x), first);
  // A new scale or a new map makes a new table, and the notes follow it.
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    for (double note = -40.0; note < 170.0; note += 0.37) {
      scala_clear_cache(x);
      EXPECT_TRUE(same_bits(scala_notehz(x, note), reference_notehz(x, note))) << note;
    }
  };
  ASSERT_EQ(install_scale(x, {3, 200, 0, 500, 0, 1200, 0}), 1);
  const auto second = table_of(x);
  EXPECT_NE(second, first);
  check("new scale");
  const Array map = make_list({3, 0, 127, 60, 60, 440.0, 3, 2, 1, "x"});
  ASSERT_EQ(scala_updateMap(x, map.get()), 1);
  EXPECT_NE(table_of(x), second);
  check("new map");
  const Array octave = make_list({3, 0, 127, 60, 60, 440.0, 4, 2, 1, "x"});
  const auto third = table_of(x);
  ASSERT_EQ(scala_updateMap(x, octave.get()), 1);
  EXPECT_NE(table_of(x), third);
  check("new formal octave");
}

std::shared_ptr<const scala_detail::DegreeSearch> search_of(t_scala* x) {
  const scala_detail::ReadGuard guard(x->rt);
  return guard.snapshot().search;
}

// Objects whose scale and map are the same, bit for bit, share one key
// table and one degree index in the process, whatever else differs (the
// middle note, the reference, the base); the tables leave with the last
// snapshot that uses them.
TEST(KeyTable, ObjectsOfOneScaleShareOneTableInTheProcess) {
  const std::size_t tables_before = scala_detail::key_tables().size();
  const std::size_t searches_before = scala_detail::degree_searches().size();
  {
    Owner a;
    Owner b;
    Owner c;
    ASSERT_EQ(install_scale(a.x(), {3, 200, 0, 500, 0, 1200, 0}), 1);
    scala_set_mid(b.x(), 62);
    scala_set_ref(b.x(), 70);
    scala_set_base(b.x(), 415.0);
    ASSERT_EQ(install_scale(b.x(), {3, 200, 0, 500, 0, 1200, 0}), 1);
    ASSERT_EQ(install_scale(c.x(), {3, 200, 0, 500.001, 0, 1200, 0}), 1);
    EXPECT_EQ(table_of(a.x()), table_of(b.x()));
    EXPECT_EQ(search_of(a.x()), search_of(b.x()));
    EXPECT_NE(table_of(a.x()), table_of(c.x()));
    EXPECT_NE(search_of(a.x()), search_of(c.x()));
    // Away and back: a finds the table b still uses.
    const auto shared = table_of(b.x());
    ASSERT_EQ(install_scale(a.x(), {5, 200, 0, 400, 0, 700, 0, 900, 0, 1200, 0}), 1);
    EXPECT_NE(table_of(a.x()), shared);
    ASSERT_EQ(install_scale(a.x(), {3, 200, 0, 500, 0, 1200, 0}), 1);
    EXPECT_EQ(table_of(a.x()), shared);
    // A map of its own: a table of its own, the same degree index.
    const Array map = make_list({3, 0, 127, 60, 60, 440.0, 3, 2, 1, "x"});
    ASSERT_EQ(scala_updateMap(b.x(), map.get()), 1);
    EXPECT_NE(table_of(b.x()), shared);
    EXPECT_EQ(search_of(b.x()), search_of(a.x()));
    // The shared table gives each object its own notes, bit for bit those
    // of the conversion's definition.
    for (t_scala* x : {a.x(), b.x(), c.x()})
      for (double note = -40.0; note < 170.0; note += 0.37) {
        scala_clear_cache(x);
        EXPECT_TRUE(same_bits(scala_notehz(x, note), reference_notehz(x, note))) << note;
      }
  }
  EXPECT_EQ(scala_detail::key_tables().size(), tables_before);
  EXPECT_EQ(scala_detail::degree_searches().size(), searches_before);
}

} // namespace
