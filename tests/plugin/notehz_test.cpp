// The notehz~ object as the host drives it: loading, creation, the
// descriptions and the block routine on both paths.
//
// Exact comparisons: the fast path is defined as one multiplication, one
// addition, exp and one multiplication in 64-bit floating point, and the
// tuned path as scala_notehz followed by the cleaning; both are computed
// here the same way and compared bit for bit.
#include <dlfcn.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "scala/convert.h"
#include "support.h"

namespace {

using namespace plugin_test;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class Notehz : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(load_module(), ""); }
};

// A spread of note numbers: whole, fractional, negative, far out.
std::vector<double> sample_notes(size_t n) {
  std::vector<double> notes;
  for (size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(i);
    notes.push_back(std::fmod(k * 7.37, 140.0) - 10.0 +
                    (i % 5 == 0 ? 0.0 : 0.125 * static_cast<double>(i % 3)));
  }
  return notes;
}

TEST_F(Notehz, ModuleExportsOnlyItsEntryPoint) {
  EXPECT_EQ(std::filesystem::path(WIRROW_NOTEHZ_MODULE).filename().string(),
            wirrow::plugin_file_name("notehz~"));
  void* handle = dlopen(WIRROW_NOTEHZ_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the module is not loaded";
  EXPECT_NE(dlsym(handle, "ext_main"), nullptr);
  // The module's own copy of the tuning library stays private.
  for (const char* name : {"scala_new", "scala_notehz", "scala_classinit", "scala_getattr_base",
                           "scala_updateMap", "notehz_new", "notehz_perform64", "s_notehz_class",
                           "ps_base", "ps_getscala", "s_scala_class", "s_common_symbols"}) {
    EXPECT_EQ(dlsym(handle, name), nullptr) << name << " is exported";
  }
  dlclose(handle); // only drops the reference RTLD_NOLOAD took
  EXPECT_NE(class_findbyname(gensym("box"), gensym("notehz~")), nullptr);
  // Loading again changes nothing.
  std::string error;
  EXPECT_TRUE(wirrow::plugin_load(WIRROW_NOTEHZ_MODULE, &error)) << error;
}

TEST_F(Notehz, ClassCarriesTheTuningAttributesInOrder) {
  const t_common_symbols* common = common_symbols_gettable();
  struct Row {
    const char* name;
    t_symbol* type;
    const char* label;
    const char* style;
  };
  const Row rows[] = {
      {"scale", common->s_atom, "Scale Data", "text_large"},
      {"mid", common->s_long, "Middle Note Number", nullptr},
      {"ref", common->s_long, "Reference Note Number", nullptr},
      {"base", common->s_float64, "Base Frequency", nullptr},
      {"map", common->s_atom, "Keyboard Map", nullptr},
      {"scalename", common->s_symbol, "Scale Name", nullptr},
      {"mapname", common->s_symbol, "Keyboard Map File", "filename"},
  };
  const t_class* c = class_findbyname(gensym("box"), gensym("notehz~"));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(class_attr_count(c), static_cast<t_count>(std::size(rows)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    void* attr = class_attr_at(c, static_cast<t_count>(i));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr_name(attr), gensym(row.name)) << i;
    EXPECT_EQ(attr_type(attr), row.type) << row.name;
    EXPECT_EQ(class_attr_getproperty(c, gensym(row.name), gensym("label")), gensym(row.label))
        << row.name;
    EXPECT_EQ(class_attr_getproperty(c, gensym(row.name), gensym("style")),
              row.style != nullptr ? gensym(row.style) : nullptr)
        << row.name;
  }
}

TEST_F(Notehz, GetscalaYieldsTheTuningObjectOfEachObject) {
  Box a = make_notehz();
  Box b = make_notehz();
  ASSERT_TRUE(a && b);
  t_scala* ta = tuning_of(a.get());
  t_scala* tb = tuning_of(b.get());
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_NE(ta, tb);
  EXPECT_EQ(ta->owner, a.get());
  EXPECT_EQ(tb->owner, b.get());
}

TEST_F(Notehz, DescribesItsInletAndOutlet) {
  struct Case {
    long selector;
    long index;
    const char* text;
  };
  const Case cases[] = {
      {ASSIST_INLET, 0, "(signal) Floating-point MIDI Value"},
      {ASSIST_INLET, 3, "(signal) Floating-point MIDI Value"},
      {ASSIST_OUTLET, 0, "(signal) Frequency in Hz"},
      {ASSIST_OUTLET, 1, "(signal) Frequency in Hz"},
      {0, 0, "(signal) Frequency in Hz"},
      {7, 0, "(signal) Frequency in Hz"},
  };
  Box box = make_notehz();
  ASSERT_TRUE(box);
  for (const Case& c : cases) {
    char text[ASSIST_MAX];
    std::memset(text, 'Z', sizeof text);
    object_method_imp(box.get(), gensym("assist"), nullptr, reinterpret_cast<void*>(c.selector),
                      reinterpret_cast<void*>(c.index), text, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(text, c.text) << "selector " << c.selector << " index " << c.index;
  }
}

// ---- creation -------------------------------------------------------------

TEST_F(Notehz, AppliesCreationArgumentsAfterTheNamedScale) {
  struct Case {
    const char* what;
    Atoms atoms;
    long mid, ref;
    double base;
    const char* scalename;
    bool tuned;
    std::vector<std::string> touches;
    std::vector<std::string> console;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 60, 69, 440.0, "none", false, {}, {}},
      {"attributes",
       {S("@mid"), L(62), S("@base"), L(432)},
       62,
       69,
       432.0,
       "none",
       true,
       {"map", "map"},
       {}},
      {"named scale, then attributes",
       {S("nine_mixed"), S("@mid"), L(62), S("@base"), L(432)},
       62,
       69,
       432.0,
       "nine_mixed",
       true,
       {"scale", "map", "map"},
       {}},
      {"a number first loads nothing",
       {L(7), S("@base"), F(432.5)},
       60,
       69,
       432.5,
       "none",
       false,
       {"map"},
       {}},
      {"unknown scale name",
       {S("no_such_scale"), S("@ref"), L(200)},
       60,
       127,
       440.0,
       "none",
       true,
       {"map"},
       {"notehz~: no_such_scale: no named scale"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wirrow::ConsoleCapture console;
    wirrow::TouchLog touches;
    Box box = make_notehz(c.atoms);
    ASSERT_TRUE(box);
    EXPECT_EQ(touches.names(), c.touches);
    EXPECT_EQ(console.lines(), c.console);
    EXPECT_TRUE(same_atoms(get_attr(box.get(), "mid"), {L(c.mid)}));
    EXPECT_TRUE(same_atoms(get_attr(box.get(), "ref"), {L(c.ref)}));
    EXPECT_TRUE(same_atoms(get_attr(box.get(), "base"), {F(c.base)}));
    EXPECT_TRUE(same_atoms(get_attr(box.get(), "scalename"), {S(c.scalename)}));

    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    const std::vector<double> in = sample_notes(33);
    const std::vector<double> want =
        c.tuned ? tuned_block(tuning_of(box.get()), in) : fast_block(in, c.base);
    std::string why;
    EXPECT_TRUE(same_bits(run_block(chain, in), want, &why)) << why;
  }
}

TEST_F(Notehz, NamedScaleAtCreationIsInstalled) {
  Box box = make_notehz({S("nine_mixed")});
  ASSERT_TRUE(box);
  const Atoms scale = get_attr(box.get(), "scale");
  const double want[] = {9, 133.0, 0, 9, 8, 316.0, 0, 5, 4, 498.0, 0, 3, 2, 835.0, 0, 15, 8, 2, 1};
  ASSERT_EQ(scale.size(), std::size(want)) << describe(scale);
  for (size_t i = 0; i < scale.size(); ++i) {
    EXPECT_EQ(atom_getfloat(&scale[i]), want[i]) << i;
  }
  EXPECT_EQ(tuning_of(box.get())->scale_size, 9);
}

TEST_F(Notehz, CreationCountBeyondSixteenBitsIsCut) {
  // 40000 leading numbers: the host's argument calls see the first 32767,
  // so the trailing setting is never applied, and nothing wraps around.
  Atoms atoms(40000, L(1));
  atoms.push_back(S("@mid"));
  atoms.push_back(L(62));
  Box box = make_notehz(atoms);
  ASSERT_TRUE(box);
  EXPECT_TRUE(same_atoms(get_attr(box.get(), "mid"), {L(60)}));

  // Within the count the setting applies.
  Atoms fits(32765, L(1));
  fits.push_back(S("@mid"));
  fits.push_back(L(62));
  Box applied = make_notehz(fits);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(same_atoms(get_attr(applied.get(), "mid"), {L(62)}));
}

// ---- the fast path --------------------------------------------------------

TEST_F(Notehz, FastPathIsTheExponentialFormula) {
  const std::vector<double> notes = {69,    57,    81,     60,      0,    127,  69.5,
                                     -0.25, -69,   1e-300, -1e-300, 0.5,  1000, -1000,
                                     3.75,  -12.5, 200,    -200,    kNaN, kInf, -kInf};
  for (double base : {440.0, 432.0, 99.5, 1e-3}) {
    SCOPED_TRACE(base);
    Box box = make_notehz({S("@base"), F(base)});
    ASSERT_TRUE(box);
    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    std::string why;
    EXPECT_TRUE(same_bits(run_block(chain, notes), fast_block(notes, base), &why)) << why;
  }
}

TEST_F(Notehz, FastPathEdgeValues) {
  const double c = 0.057762265;
  const double c0 = -3.985596285;
  // A note whose raw result is subnormal, and one whose raw result is 0.
  const double subnormal_note = -12569.0;
  ASSERT_EQ(std::fpclassify(std::exp(subnormal_note * c + c0) * 440.0), FP_SUBNORMAL);
  const double zero_note = -20000.0;
  ASSERT_EQ(std::exp(zero_note * c + c0) * 440.0, 0.0);
  const double overflow_note = 20000.0;
  ASSERT_TRUE(std::isinf(std::exp(overflow_note * c + c0) * 440.0));

  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  const std::vector<double> out = run_block(
      chain, {69, 57, 81, subnormal_note, zero_note, overflow_note, kNaN, -kNaN, kInf, -kInf});
  EXPECT_EQ(out[0], 440.0); // note 69 is base exactly
  EXPECT_GT(out[1], 220.0);
  EXPECT_LT(out[2], 880.0);
  for (size_t i = 3; i < out.size(); ++i) {
    EXPECT_EQ(bits(out[i]), bits(0.0)) << i << ": " << out[i];
  }
}

TEST_F(Notehz, FastPathFollowsBaseAtTheNextBlock) {
  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  const std::vector<double> in = sample_notes(17);
  for (double base : {440.0, 415.3, 0.0 /* becomes 440 */, 1234.5}) {
    set_attr(box.get(), "base", {F(base)});
    std::string why;
    EXPECT_TRUE(same_bits(run_block(chain, in), fast_block(in, base > 0 ? base : 440.0), &why))
        << base << ": " << why;
  }
}

TEST_F(Notehz, FastPathCleansAroundTheLimitsForAnyBase) {
  // Single-sample blocks over a coarse range and finely around the notes
  // where the result turns subnormal or infinite: whatever the block
  // routine decides about a block beforehand, each result is the formula's
  // cleaned. Bases that the base setter refuses come in through a map list.
  const double bases[] = {440.0,   1e-300, 1e300, 4.9406564584124654e-324,
                          DBL_MAX, -440.0, 0.0,   kNaN};
  for (double base : bases) {
    SCOPED_TRACE(base);
    Box box = make_notehz();
    ASSERT_TRUE(box);
    set_attr(box.get(), "map", {L(0), L(0), L(0), L(60), L(69), F(base)});
    ASSERT_EQ(bits(tuning_of(box.get())->base), bits(base));
    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    std::vector<double> notes;
    for (double note = -15000.0; note <= 15000.0; note += 7.3) {
      notes.push_back(note);
    }
    // Where the raw result leaves the normal range, found by stepping.
    const double usable_low = -12000.0 - std::log(std::fabs(base) + 1e-320) / 0.057762265;
    const double usable_high = 12350.0 - std::log(std::fabs(base) + 1e-320) / 0.057762265;
    for (double edge : {usable_low, usable_high, -12195.0, 12357.0}) {
      for (double note = edge - 400.0; note <= edge + 400.0; note += 0.25) {
        notes.push_back(note);
      }
    }
    size_t wrong = 0;
    for (double note : notes) {
      const std::vector<double> out = run_block(chain, {note});
      if (bits(out[0]) != bits(fast_reference(note, base)) && wrong++ < 5) {
        ADD_FAILURE() << "note " << note << " gives " << out[0];
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(Notehz, UnusableResultIsCleanedAtEveryPositionOfABlock) {
  Box box = make_notehz({S("@mid"), L(62)});
  ASSERT_TRUE(box);
  // Key 2 (note 64) plays nothing.
  set_attr(box.get(), "map",
           {L(12), L(0), L(0), L(62), L(69), F(440.0), L(12), L(0), L(1), S("x"), L(3), L(4), L(5),
            L(6), L(7), L(8), L(9), L(10), L(11)});
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  for (size_t n : {1u, 2u, 7u, 8u, 9u}) {
    for (size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(testing::Message() << n << " samples, unusable at " << at);
      for (double bad : {64.0, kNaN, 20000.0}) {
        std::vector<double> in(n, 67.25);
        in[at] = bad;
        const std::vector<double> out = run_block(chain, in);
        std::string why;
        EXPECT_TRUE(same_bits(out, tuned_block(tuning_of(box.get()), in), &why)) << why;
        EXPECT_EQ(bits(out[at]), bits(0.0)) << bad;
      }
    }
  }
  Box fast = make_notehz();
  ASSERT_TRUE(fast);
  wirrow::SignalChain fast_chain(fast.get());
  ASSERT_TRUE(fast_chain.compile());
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 9u}) {
    for (size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(testing::Message() << "fast path, " << n << " samples, unusable at " << at);
      for (double bad : {kNaN, 20000.0, -12569.0, kInf}) {
        std::vector<double> in(n, 67.25);
        in[at] = bad;
        const std::vector<double> out = run_block(fast_chain, in);
        std::string why;
        EXPECT_TRUE(same_bits(out, fast_block(in, 440.0), &why)) << why;
        EXPECT_EQ(bits(out[at]), bits(0.0)) << bad;
      }
    }
  }
}

// ---- both paths: block lengths, in place, overlapping buffers --------------

struct PathCase {
  const char* what;
  Atoms creation;
  bool tuned;
};

const PathCase kPaths[] = {
    {"fast path, base 432", {S("@base"), L(432)}, false},
    {"tuned path, mid 62 base 432", {S("@mid"), L(62), S("@base"), L(432)}, true},
    {"tuned path, named scale", {S("nine_mixed"), S("@ref"), L(67)}, true},
};

std::vector<double> expected_block(void* box, bool tuned, const std::vector<double>& in) {
  return tuned ? tuned_block(tuning_of(box), in)
               : fast_block(in, object_attr_getfloat(box, gensym("base")));
}

TEST_F(Notehz, EveryBlockLengthGivesThePerSampleResults) {
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.what);
    Box box = make_notehz(path.creation);
    ASSERT_TRUE(box);
    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    for (size_t n : {1, 2, 3, 5, 8, 63, 64, 1023, 4096}) {
      SCOPED_TRACE(n);
      const std::vector<double> in = sample_notes(n);
      const std::vector<double> want = expected_block(box.get(), path.tuned, in);
      std::string why;
      EXPECT_TRUE(same_bits(run_block(chain, in), want, &why)) << "separate: " << why;
      std::vector<double> buffer = in;
      chain.run_in_place(buffer);
      EXPECT_TRUE(same_bits(buffer, want, &why)) << "in place: " << why;
    }
  }
}

TEST_F(Notehz, EmptyBlockWritesNothing) {
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.what);
    Box box = make_notehz(path.creation);
    ASSERT_TRUE(box);
    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    std::vector<double> in = {60.0, 61.0};
    std::vector<double> out = {-7.0, -7.0};
    chain.run(std::span<const double>(in.data(), 0), std::span<double>(out.data(), 0));
    EXPECT_EQ(out, (std::vector<double>{-7.0, -7.0}));
  }
}

TEST_F(Notehz, OverlappingBuffersBehaveAsSampleBySample) {
  // The output starts k samples after the input within one buffer: each
  // sample's input is then what earlier samples wrote, as if converted one
  // at a time in order.
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.what);
    Box box = make_notehz(path.creation);
    ASSERT_TRUE(box);
    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    const double base = object_attr_getfloat(box.get(), gensym("base"));
    t_scala* x = tuning_of(box.get());
    auto convert = [&](double note) {
      return path.tuned ? clean_tuned_reference(scala_notehz(x, note)) : fast_reference(note, base);
    };
    for (long k : {-2L, -1L, 1L, 2L, 3L}) {
      for (long n : {1L, 2L, 5L, 9L}) {
        SCOPED_TRACE(testing::Message() << "offset " << k << ", " << n << " samples");
        const long in_at = 3;
        const long out_at = in_at + k;
        std::vector<double> buffer = sample_notes(static_cast<size_t>(n + 8));
        std::vector<double> want = buffer;
        for (long i = 0; i < n; ++i) {
          want[static_cast<size_t>(out_at + i)] = convert(want[static_cast<size_t>(in_at + i)]);
        }
        chain.run(std::span<const double>(buffer.data() + in_at, static_cast<size_t>(n)),
                  std::span<double>(buffer.data() + out_at, static_cast<size_t>(n)));
        std::string why;
        EXPECT_TRUE(same_bits(buffer, want, &why)) << why;
      }
    }
  }
}

// ---- the tuned path ---------------------------------------------------------

TEST_F(Notehz, TunedPathIsTheConversionCleaned) {
  Box box = make_notehz({S("@mid"), L(62), S("@base"), L(432)});
  ASSERT_TRUE(box);
  // Keys 2 and 6 of each repetition play nothing (68 is key 6).
  ASSERT_EQ(set_attr(box.get(), "map",
                     {L(12), L(0), L(0), L(62), L(69), F(432.0), L(12), L(0), L(1), S("x"), L(3),
                      L(4), L(5), S("X"), L(7), L(8), L(9), L(10), L(11)}),
            0);
  t_scala* x = tuning_of(box.get());
  const double unmapped = 64.0, subnormal = -12418.0, overflow = 12398.0, vanishing = -30000.0;
  ASSERT_EQ(scala_notehz(x, unmapped), -1.0);
  ASSERT_EQ(std::fpclassify(scala_notehz(x, subnormal)), FP_SUBNORMAL);
  ASSERT_TRUE(std::isinf(scala_notehz(x, overflow)));
  ASSERT_EQ(scala_notehz(x, vanishing), 0.0);

  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  const std::vector<double> in = {69,   62,   61.5,  unmapped,  64.5,      68.0,
                                  -0.6, -1.0, -3.0,  127,       subnormal, overflow,
                                  kNaN, kInf, -kInf, vanishing, unmapped};
  const std::vector<double> out = run_block(chain, in);
  std::string why;
  EXPECT_TRUE(same_bits(out, tuned_block(x, in), &why)) << why;
  for (size_t i : {3u, 4u, 5u, 10u, 11u, 16u}) {
    EXPECT_EQ(bits(out[i]), bits(0.0)) << i;
  }
  EXPECT_EQ(bits(out[15]), bits(0.0)); // a zero result passes as it is
  EXPECT_GT(out[0], 0.0);
}

TEST_F(Notehz, PathIsChosenAnewForEveryBlock) {
  struct Case {
    const char* attribute;
    Atoms value;
    bool tuned;
  };
  const std::vector<Case> cases = {
      {"mid", {L(61)}, true},
      {"ref", {L(70)}, true},
      {"scale", {L(5), L(200), L(0), L(400), L(0), L(700), L(0), L(900), L(0), L(2), L(1)}, true},
      {"scale", {L(2), L(100), L(0)}, true}, // refused, yet the owner counts as retuned
      {"scalename", {S("nine_mixed")}, true},
      {"scalename", {S("wrong_length")}, true}, // named, though its list is refused
      {"base", {F(432.0)}, false},
      {"map",
       {L(12), L(0), L(127), L(60), L(69), F(415.0), L(12), L(0), L(1), S("x"), L(3), L(4), L(5),
        L(6), L(7), L(8), L(9), L(10), L(11)},
       false},
      {"mapname", {S("stress.kbm")}, false},
      {"mid", {L(60)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attribute << " " << describe(c.value));
    Box box = make_notehz();
    ASSERT_TRUE(box);
    wirrow::SignalChain chain(box.get());
    ASSERT_TRUE(chain.compile());
    const std::vector<double> in = sample_notes(21);
    std::string why;
    ASSERT_TRUE(same_bits(run_block(chain, in), fast_block(in, 440.0), &why)) << why;
    set_attr(box.get(), c.attribute, c.value);
    const std::vector<double> want = expected_block(box.get(), c.tuned, in);
    EXPECT_TRUE(same_bits(run_block(chain, in), want, &why)) << why;
    // The two paths differ on these notes, so the comparison tells them apart.
    EXPECT_FALSE(same_bits(want, expected_block(box.get(), !c.tuned, in)));
  }
}

TEST_F(Notehz, MidBackTo60ReturnsToTheFastPath) {
  Box box = make_notehz();
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());
  const std::vector<double> in = sample_notes(9);
  set_attr(box.get(), "mid", {L(61)});
  std::string why;
  EXPECT_TRUE(same_bits(run_block(chain, in), tuned_block(tuning_of(box.get()), in), &why)) << why;
  set_attr(box.get(), "mid", {L(60)});
  EXPECT_TRUE(same_bits(run_block(chain, in), fast_block(in, 440.0), &why)) << why;
}

} // namespace
