// The vector exp and exp2 against the C library's scalar calls of this
// process, bit for bit (the results are defined exactly by those calls, so
// every comparison is of the bits), and the load-time check that decides
// whether they are used.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/check_random.h"
#include "audio/install.h"
#include "audio/kernel_types.h"
#include "audio/libm_check.h"
#include "audio/simd/dispatch.h"
#include "audio/simd/exp_steps.h"
#include "audio/simd/variants.h"
#include "audio/vexp.h"
#include "support/atoms.h"

namespace {

using namespace scala_detail;
// Results are compared by their bit patterns, the one comparison of the
// tests: the kernels must give exactly the C library's bits.
using test_support::bits;

std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> b(v.size());
  if (!v.empty()) // an empty vector's data() may be null, which memcpy may not see
    std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
  return b;
}

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Whether the vector paths are on here: the target the load-time choice
// took has exp kernels (not the scalar one, which the suite also runs at:
// WIRROW_SIMD=scalar).
bool cpu_has_lanes() {
  return !default_exp_candidates().empty();
}

// The targets this processor runs whose kernels have a multiply-add, for
// the tests of every variant of fused steps.
std::vector<SimdTarget> fma_targets() {
  std::vector<SimdTarget> targets;
  for (const SimdTarget t : runnable_targets())
    if (!exp_variants(t).empty())
      targets.push_back(t);
  return targets;
}

// Puts a target in effect for a scope.
struct Target {
  explicit Target(SimdTarget t) { EXPECT_TRUE(use_target(t)); }
  ~Target() { use_target(chosen_target()); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
};

// Whether the C library of this process was told to leave out its FMA
// variants (the CI also runs these tests so).
bool libm_told_no_fma() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::string(tunables).find("-FMA") != std::string::npos;
}

// Whether x86's C library runs its FMA variants in this process: where the
// processor has FMA and AVX2 (what it asks for, and what the library's
// AVX2 target needs: the library's own list of the targets it runs says
// so), unless told otherwise. An older processor (Nehalem) runs the
// variants that fuse nothing.
bool libm_uses_fma() {
#if defined(__x86_64__)
  return runs(SimdTarget::kAvx2) && !libm_told_no_fma();
#else
  return !libm_told_no_fma();
#endif
}

// exp2 at AVX2 where the load-time choice took AVX-512, so that the
// four-lane kernel serves on a processor with AVX-512 too.
struct FourLanesAtMost {
  FourLanesAtMost() : before(dispatch().target) {
    if (before == SimdTarget::kAvx512)
      use_target(SimdTarget::kAvx2);
  }
  ~FourLanesAtMost() { use_target(before); }
  FourLanesAtMost(const FourLanesAtMost&) = delete;
  FourLanesAtMost& operator=(const FourLanesAtMost&) = delete;
  SimdTarget before;
};
void exp2_span_four(std::span<const double> in, std::span<double> out) {
  FourLanesAtMost narrow;
  exp2_span(in, out);
}
void exp2_4_four(const double* in, double* out) {
  FourLanesAtMost narrow;
  exp2_4(in, out);
}

struct Function {
  const char* name;
  bool binary; // exp2
  void (*span)(std::span<const double>, std::span<double>);
  void (*four)(const double*, double*);
  double (*reference)(double);
  bool (*on)();
};
const Function kExp{"exp", false, exp_span, exp4, libm_exp, vector_exp_on};
const Function kExp2{"exp2", true, exp2_span, exp2_4, libm_exp2, vector_exp2_on};
const Function kExp2Four{"exp2_four_lanes", true,      exp2_span_four,
                         exp2_4_four,       libm_exp2, vector_exp2_on};

// A large deterministic sample: the conversions' arguments, the whole
// range, the points halfway between table entries and their neighbours,
// and random bit patterns (NaNs, infinities, subnormals among them).
std::vector<double> sample(bool binary, size_t n) {
  std::mt19937_64 random(binary ? 2 : 1);
  std::uniform_real_distribution<double> note(-24.0, 152.0);
  std::uniform_real_distribution<double> offset(-12.0, 12.0);
  std::uniform_real_distribution<double> broad(binary ? -1100.0 : -760.0, binary ? 1100.0 : 720.0);
  std::uniform_int_distribution<int> halfway(-60000, 60000);
  std::uniform_int_distribution<int> ulps(-3, 3);
  std::vector<double> v(n);
  for (size_t k = 0; k < n; ++k) {
    switch (k % 5) {
    case 0:
      v[k] = binary ? offset(random) : note(random) * 0.057762265 + -3.985596285;
      break;
    case 1:
      v[k] = binary ? std::floor(offset(random) * 1200.0) / 1200.0
                    : (note(random) - 69.0) * 0.05776226504666211;
      break;
    case 2:
      v[k] = broad(random);
      break;
    case 3: {
      const double j = halfway(random) + 0.5;
      v[k] = from_bits(bits(binary ? j / 128.0 : j / 0x1.71547652b82fep7) + ulps(random));
      break;
    }
    default:
      v[k] = from_bits(random());
    }
  }
  return v;
}

// The first index where out differs from the reference, or -1.
long first_mismatch(const Function& f, const std::vector<double>& in,
                    const std::vector<double>& out) {
  for (size_t k = 0; k < in.size(); ++k)
    if (bits(out[k]) != bits(f.reference(in[k])))
      return static_cast<long>(k);
  return -1;
}

class VexpTest : public ::testing::TestWithParam<const Function*> {
protected:
  void TearDown() override {
    use_target(chosen_target());
    install_exp(default_exp_candidates());
    install_exp2(default_exp2_candidates());
  }
};

INSTANTIATE_TEST_SUITE_P(Functions, VexpTest, ::testing::Values(&kExp, &kExp2, &kExp2Four),
                         [](const auto& param_info) {
                           return std::string(param_info.param->name);
                         });

// On the CI machine (x86-64 with AVX2, FMA and AVX-512, glibc 2.36) the
// check passes: a C library whose results the kernels no longer give shows
// up here rather than as a silent slowdown.
// The variants the C libraries met so far run: x86's fuses every step of
// exp where the processor has FMA and none otherwise (or when told to
// leave out FMA), and none of exp2; aarch64's fuses every step of both and
// rounds exp's k halfway away from zero.
TEST_P(VexpTest, VectorPathIsOnWithTheCLibrarysVariant) {
  if (!cpu_has_lanes())
    GTEST_SKIP() << "no vector paths here (the scalar target)";
  const Function& f = *GetParam();
  const SimdTarget target = dispatch().target;
  const bool fma = !lanes_without_fma(target) && libm_uses_fma();
  if (!f.binary && lanes_without_fma(target) && libm_uses_fma()) {
    // Two lanes without FMA: no variant of the C library's that uses FMA.
    EXPECT_FALSE(f.on());
    return;
  }
  EXPECT_TRUE(f.on());
  if (!f.binary) {
    EXPECT_EQ(exp_variant_in_use(), target == SimdTarget::kNeon ? int{kExpRoundAway | 255}
                                    : fma                       ? 255
                                                                : 0);
    return;
  }
  EXPECT_EQ(exp2_variant_in_use(), target == SimdTarget::kNeon ? 63 : 0);
  FourLanesAtMost narrow;
  EXPECT_TRUE(vector_exp2_on());
  EXPECT_EQ(dispatch().target, target == SimdTarget::kAvx512 ? SimdTarget::kAvx2 : target);
}

TEST_P(VexpTest, SpanGivesTheCLibrarysBitsOnALargeSample) {
  const Function& f = *GetParam();
  const std::vector<double> in = sample(f.binary, 1 << 20);
  std::vector<double> out(in.size());
  f.span(in, out);
  EXPECT_EQ(first_mismatch(f, in, out), -1);

  // In place, and with the vector path forced off.
  std::vector<double> same = in;
  f.span(same, same);
  EXPECT_EQ(bits(same), bits(out));
  use_target(SimdTarget::kScalar);
  EXPECT_FALSE(f.on());
  std::fill(out.begin(), out.end(), 0.0);
  f.span(in, out);
  EXPECT_EQ(first_mismatch(f, in, out), -1);
}

// Every length of a short span (the last vector is padded) at every
// alignment, with nothing written past its end.
TEST_P(VexpTest, ShortSpansWriteExactlyTheirValues) {
  const Function& f = *GetParam();
  const std::vector<double> in = sample(f.binary, 64);
  for (size_t start = 0; start < 4; ++start)
    for (size_t n = 0; n <= 13; ++n) {
      std::vector<double> out(start + n + 4, -1.0);
      f.span({in.data() + start, n}, {out.data() + start, n});
      for (size_t k = 0; k < out.size(); ++k) {
        const bool inside = k >= start && k < start + n;
        ASSERT_EQ(bits(out[k]), bits(inside ? f.reference(in[k]) : -1.0))
            << "start " << start << " n " << n << " at " << k;
      }
    }
}

// The values the lanes leave to the scalar call, each alone among ordinary
// values in a vector (so the others must stay the lanes' results)
// and all four at once.
TEST_P(VexpTest, ValuesOutsideTheLanesRangeGetTheScalarCall) {
  const Function& f = *GetParam();
  const double specials[] = {
      0.0,
      -0.0,
      HUGE_VAL,
      -HUGE_VAL,
      NAN,
      -NAN,
      0x1p-1074,
      0x1p-1022,
      0x1p-55,
      -0x1p-55,
      0x1p-54,
      -0x1p-54,
      0x1.fffffffffffffp-55,
      -0x1.fffffffffffffp-55,
      512.0,
      -512.0,
      0x1.fffffffffffffp8,
      -0x1.fffffffffffffp8,
      709.78,
      709.79,
      -708.4,
      -745.13,
      -745.14,
      1023.9,
      1024.0,
      -1022.5,
      -1074.5,
      -1075.0,
      2000.0,
      -2000.0,
      0x1.fffffffffffffp1023,
      -0x1.fffffffffffffp1023,
  };
  const double ordinary[4] = {0.3, -2.5, 7.0 / 3.0, 100.125};
  for (double s : specials)
    for (int lane = 0; lane < 4; ++lane) {
      double in[4];
      std::copy(ordinary, ordinary + 4, in);
      in[lane] = s;
      double out[4];
      f.four(in, out);
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(bits(out[k]), bits(f.reference(in[k])))
            << "input " << in[k] << " in lane " << k << " next to " << s;
    }
  const std::vector<double> in(std::begin(specials), std::end(specials));
  std::vector<double> out(in.size());
  f.span(in, out);
  EXPECT_EQ(first_mismatch(f, in, out), -1);
}

// A kernel that is wrong leaves the scalar path on and every result right;
// the right kernels then install again. At every target with a
// multiply-add.
TEST_P(VexpTest, AWrongKernelLeavesTheScalarPathOn) {
  const Function& f = *GetParam();
  for (const SimdTarget target : fma_targets()) {
    Target in_effect(target);
    SCOPED_TRACE(name_of(target));
    const bool exp = !f.binary;
    const int truth = exp ? exp_variant_in_use() : exp2_variant_in_use();
    ASSERT_GE(truth, 0);
    const auto exps = exp_variants(target);
    const auto exp2s = exp2_variants(target);
    const VexpCandidate wrong[] = {
        {exp ? exp2s[0] : exps[0], 0},
        {exp ? (truth == 255 ? exps[127] : exps[128])
             : exp2s[static_cast<unsigned>(truth) ^ kExp2Scale],
         0},
    };
    for (const VexpCandidate& w : wrong) {
      EXPECT_FALSE(exp ? install_exp({&w, 1}) : install_exp2({&w, 1}));
      EXPECT_FALSE(f.on());
      EXPECT_EQ(exp ? exp_variant_in_use() : exp2_variant_in_use(), -1);
      const std::vector<double> in = sample(!exp, 1 << 14);
      std::vector<double> out(in.size());
      f.span(in, out);
      EXPECT_EQ(first_mismatch(f, in, out), -1);
    }
    std::vector<VexpCandidate> candidates(std::begin(wrong), std::end(wrong));
    for (const VexpCandidate& c : exp ? default_exp_candidates() : default_exp2_candidates())
      candidates.push_back(c);
    EXPECT_TRUE(exp ? install_exp(candidates) : install_exp2(candidates));
    EXPECT_TRUE(f.on());
    EXPECT_EQ(exp ? exp_variant_in_use() : exp2_variant_in_use(), truth);
  }
}

// The steps of exp2 whose choice no input shows, for the C library's
// variant: kExp2SameBits, and where it fuses every step (aarch64's) also
// the last partial sum, s + r⁴·q: no input that tells fusing it apart is
// known there (the inputs searched so far leave both), so the check
// takes both for the same.
unsigned exp2_same_bits() {
  return exp2_variant_in_use() == 63 ? kExp2SameBits | kExp2Sum45 : kExp2SameBits;
}

// Whether some of `inputs` gives other bits through `kernel` than through
// the C library.
bool tells_apart(VexpKernel kernel, const Function& f, std::span<const double> inputs) {
  std::vector<double> out(inputs.size());
  kernel(inputs.data(), out.data(), inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k)
    if (bits(out[k]) != bits(f.reference(inputs[k])))
      return true;
  return false;
}

// Every variant of fused steps other than the C library's fails the check,
// and the inputs chosen for telling variants apart suffice on their own.
// Variants that differ from it only in the steps no input shows
// (kExpSameBits, kExp2SameBits) pass, and give its bits on a large sample.
// At every target with a multiply-add.
TEST(VexpCheck, EveryOtherVariantOfFusedStepsFails) {
  for (const SimdTarget target : fma_targets()) {
    Target in_effect(target);
    struct Case {
      const Function* f;
      std::vector<VexpKernel> variants;
      int truth;
      unsigned same_bits;
      bool (*check)(VexpKernel);
      std::span<const double> telling;
    };
    const std::vector<Case> cases = {
        {&kExp, exp_variants(target), exp_variant_in_use(), kExpSameBits, matches_libm_exp,
         exp_telling_inputs()},
        {&kExp2, exp2_variants(target), exp2_variant_in_use(), exp2_same_bits(), matches_libm_exp2,
         exp2_telling_inputs()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.f->name + std::string(" at ") + name_of(target));
      ASSERT_GE(c.truth, 0);
      const auto truth = static_cast<unsigned>(c.truth);
      const std::vector<double> in = sample(c.f->binary, 1 << 16);
      std::vector<double> want(in.size()), got(in.size());
      for (size_t k = 0; k < in.size(); ++k)
        want[k] = c.f->reference(in[k]);
      for (unsigned v = 0; v < c.variants.size(); ++v) {
        if ((v & ~c.same_bits) == (truth & ~c.same_bits)) {
          EXPECT_TRUE(c.check(c.variants[v])) << "variant 0x" << std::hex << v;
          c.variants[v](in.data(), got.data(), in.size());
          EXPECT_EQ(bits(got), bits(want)) << "variant 0x" << std::hex << v;
          continue;
        }
        EXPECT_FALSE(c.check(c.variants[v])) << "variant 0x" << std::hex << v;
        EXPECT_TRUE(tells_apart(c.variants[v], *c.f, c.telling)) << "variant 0x" << std::hex << v;
      }
    }
  }
}

// Each step that some input shows, fused the other way than the C
// library's, fails the check; the two no input shows pass.
TEST(VexpCheck, FlippingEachFusedStepFailsTheCheck) {
  for (const SimdTarget target : fma_targets()) {
    Target in_effect(target);
    SCOPED_TRACE(name_of(target));
    const auto exp_all = exp_variants(target);
    const auto exp2_all = exp2_variants(target);
    const auto exp_truth = static_cast<unsigned>(exp_variant_in_use());
    const auto exp2_truth = static_cast<unsigned>(exp2_variant_in_use());
    struct Flip {
      bool binary;
      unsigned step;
      bool fails;
    };
    const Flip flips[] = {
        {false, kExpRound, true},
        {false, kExpReduceHigh, false},
        {false, kExpReduceLow, true},
        {false, kExpPoly23, true},
        {false, kExpPoly45, false},
        {false, kExpSum23, true},
        {false, kExpSum45, true},
        {false, kExpScale, true},
        {true, kExp2Poly1, true},
        {true, kExp2Poly23, true},
        {true, kExp2Sum23, true},
        {true, kExp2Poly45, false},
        {true, kExp2Sum45, (exp2_same_bits() & kExp2Sum45) == 0},
        {true, kExp2Scale, true},
    };
    for (const Flip& flip : flips) {
      if (!flip.binary && exp_truth >= kExpVariants)
        continue; // rounded away from zero: no variant of the list is the C library's
      const bool passes = flip.binary ? matches_libm_exp2(exp2_all[exp2_truth ^ flip.step])
                                      : matches_libm_exp(exp_all[exp_truth ^ flip.step]);
      EXPECT_EQ(passes, !flip.fails) << (flip.binary ? "exp2" : "exp") << " step " << flip.step;
    }
  }
}

// ---- the fast path's kernel -----------------------------------------------------

constexpr double kPerNote = 0.057762265;
constexpr double kAtNote0 = -3.985596285;

// The note whose argument note·kPerNote + kAtNote0 is nearest x, give or
// take `ulps` representable notes.
double note_for(double x, int ulps) {
  return nudge((x - kAtNote0) / kPerNote, ulps);
}

// Notes for exp(note·per + at)·scale: ordinary ones, those whose argument
// meets the edges of the lanes' range (±512, ±2^-54, where the scalar call
// takes over), note 69 (an argument of about 1e-16), results near overflow
// and underflow, tiny and huge notes, zeros, infinities and NaN.
std::vector<double> affine_notes() {
  std::vector<double> notes;
  std::mt19937_64 random(4242);
  std::uniform_real_distribution<double> ordinary(-20.0, 140.0);
  for (int k = 0; k < 200; ++k)
    notes.push_back(ordinary(random));
  for (const double x : {512.0, -512.0, 0x1p-54, -0x1p-54, 709.78, -708.4, -745.1})
    for (int ulps = -3; ulps <= 3; ++ulps)
      notes.push_back(note_for(x, ulps));
  const double odd[] = {69.0,     -0.0,      0.0,   0x1p-1074, -0x1p-1074, 1e-300,
                        12290.0,  -12190.0,  1e200, -1e200,    DBL_MAX,    -DBL_MAX,
                        HUGE_VAL, -HUGE_VAL, NAN,   -NAN,      1e150,      -3e9};
  for (const double v : odd) {
    notes.push_back(v);
    notes.push_back(ordinary(random));
  }
  return notes;
}

// Restores the load-time choice however the test ends.
struct Restore {
  ~Restore() {
    use_target(chosen_target());
    install_exp(default_exp_candidates());
  }
};

// exp_affine_lanes and exp_affine_scaled against the literal expression
// evaluated one value at a time (one multiplication, one addition, the C
// library's exp, one multiplication: nothing fused in this build), bit for
// bit, in blocks of every length of a last vector and of 64, apart,
// in place and written before the inputs; and the answer of the notes'
// check against sums that lie surely above and surely below the sum of
// their squares. Forced off, exp_affine_lanes writes nothing.
TEST(VexpAffine, BlocksAreTheLiteralExpressionBitForBit) {
  Restore restore;
  struct Constants {
    double per, at, scale;
  };
  const Constants constants[] = {{kPerNote, kAtNote0, 440.0},
                                 {kPerNote, kAtNote0, 1e-300},
                                 {kPerNote, kAtNote0, 1e300},
                                 {kPerNote, kAtNote0, 0.0},
                                 {0.001, 0.5, -3.0}};
  const std::vector<double> notes = affine_notes();
  const size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 64};
  for (const bool off : {false, true}) {
    use_target(off ? SimdTarget::kScalar : chosen_target());
    const bool lanes = vector_exp_on(); // the load-time choice turns on what the check chose
    for (const Constants& c : constants) {
      size_t start = 0;
      for (size_t turn = 0; start < notes.size(); ++turn) {
        const size_t n = std::min(lengths[turn % std::size(lengths)], notes.size() - start);
        const std::vector<double> in(notes.begin() + static_cast<long>(start),
                                     notes.begin() + static_cast<long>(start + n));
        start += n;
        std::string text;
        for (const double v : in)
          text += " " + test_support::number_text(v);
        SCOPED_TRACE(testing::Message()
                     << (off ? "forced off" : "on") << ", scale " << c.scale << ", notes" << text);
        std::vector<double> want(n);
        double sum = 0.0;
        double largest = 0.0;
        for (size_t k = 0; k < n; ++k) {
          want[k] = libm_exp(in[k] * c.per + c.at) * c.scale;
          sum += in[k] * in[k];
          largest = std::max(largest, in[k] * in[k]);
        }
        const bool finite = std::isfinite(sum);
        // Above: the kernel's order of summation rounds differently, but
        // not by a factor of two. Below: no sum of squares lies below its
        // largest term.
        const double above = finite ? 2.0 * sum + 1.0 : HUGE_VAL;
        std::vector<double> apart(n + 1, -7.0);
        const AffineLanes surely =
            exp_affine_lanes(in.data(), apart.data(), n, c.per, c.at, c.scale, above);
        EXPECT_EQ(surely, !lanes   ? AffineLanes::kOff
                          : finite ? AffineLanes::kWithin
                                   : AffineLanes::kBeyond);
        if (!lanes) {
          EXPECT_EQ(bits(apart), bits(std::vector<double>(n + 1, -7.0)));
          apart.resize(n);
          exp_affine_scaled(in.data(), apart.data(), n, c.per, c.at, c.scale);
        } else {
          EXPECT_EQ(bits(apart.back()), bits(-7.0)) << "written past the end";
          apart.resize(n);
          if (n > 0 && !std::isnan(largest)) {
            std::vector<double> again(n);
            EXPECT_EQ(exp_affine_lanes(in.data(), again.data(), n, c.per, c.at, c.scale, largest),
                      AffineLanes::kBeyond);
            EXPECT_EQ(bits(again), bits(apart));
          }
        }
        EXPECT_EQ(bits(apart), bits(want));
        std::vector<double> same = in;
        exp_affine_scaled(same.data(), same.data(), n, c.per, c.at, c.scale);
        EXPECT_EQ(bits(same), bits(want)) << "in place";
        std::vector<double> behind(n + 3);
        std::copy(in.begin(), in.end(), behind.begin() + 3);
        if (lanes)
          exp_affine_lanes(behind.data() + 3, behind.data(), n, c.per, c.at, c.scale, above);
        else
          exp_affine_scaled(behind.data() + 3, behind.data(), n, c.per, c.at, c.scale);
        behind.resize(n);
        EXPECT_EQ(bits(behind), bits(want)) << "written three samples before the inputs";
      }
    }
  }
}

// The check of the fast path's kernel: the kernel on the lanes the C
// library's variant passes, the one with the final scaling of exp fused the
// other way fails; and a candidate whose exp kernel is right but
// whose fast-path kernel is not is refused whole.
TEST(VexpAffine, TheCheckRefusesAWrongFastPathKernel) {
  for (const SimdTarget target : fma_targets()) {
    Target in_effect(target);
    SCOPED_TRACE(name_of(target));
    Restore restore;
    const int truth = exp_variant_in_use();
    if (truth != 255 && truth != 0)
      continue; // rounded away from zero: no fast-path variant of the list is the C library's
    const unsigned lanes = dispatch().lanes;
    const VexpAffineKernel right = exp_affine_variant(target, truth == 255 ? 255 : 0);
    const VexpAffineKernel wrong = exp_affine_variant(target, truth == 255 ? 127 : 128);
    const VexpKernel kernel = exp_variants(target)[static_cast<unsigned>(truth)];
    EXPECT_TRUE(matches_libm_exp_affine(right, lanes));
    EXPECT_FALSE(matches_libm_exp_affine(wrong, lanes));
    const VexpCandidate refused{kernel, static_cast<unsigned>(truth), wrong, nullptr, nullptr,
                                lanes};
    EXPECT_FALSE(install_exp({&refused, 1}));
    EXPECT_FALSE(vector_exp_on());
    double out[4];
    const double in[4] = {60.0, 61.0, 62.0, 63.0};
    EXPECT_EQ(exp_affine_lanes(in, out, 4, kPerNote, kAtNote0, 440.0, 1e9), AffineLanes::kOff);
    const VexpCandidate accepted{kernel, static_cast<unsigned>(truth), right, nullptr, nullptr,
                                 lanes};
    EXPECT_TRUE(install_exp({&accepted, 1}));
    EXPECT_EQ(exp_affine_lanes(in, out, 4, kPerNote, kAtNote0, 440.0, 1e9), AffineLanes::kWithin);
  }
}

} // namespace
