// The block passes at the edges of what their faster reads hold: keys just
// as wide as the window of exp2's table the one-key pass reads from, and
// blocks whose last vector overflows where the passes tell a stretch
// usable. Every target this processor runs; every result bit for bit the
// literal reference (support.h).
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "audio/block.h"
#include "realtime.h"
#include "support.h"

namespace {

using namespace engine_test;

// Notes on the key whose notes lie in [whole, whole + 1), each block a
// glide or vibrato that stays on it (so the one-key pass takes it): across
// the key, along its top (where a key's exponents reach its last table
// point), along its bottom, and swinging between both ends.
std::vector<std::vector<double>> glides_on_key(double whole) {
  std::vector<std::vector<double>> blocks(4, std::vector<double>(64));
  for (int k = 0; k < 64; ++k) {
    const double up = (k + 0.5) / 64.0;
    blocks[0][static_cast<size_t>(k)] = whole + up;
    blocks[1][static_cast<size_t>(k)] = whole + (1.0 - std::ldexp(1.0 + k, -12));
    blocks[2][static_cast<size_t>(k)] = whole + std::ldexp(1.0 + k, -12);
    blocks[3][static_cast<size_t>(k)] =
        whole + (k % 2 == 0 ? std::nextafter(1.0, 0.0) - std::ldexp(k, -20) : std::ldexp(k, -20));
  }
  return blocks;
}

// A key of exactly 15 or 16 of exp2's table points (1/128 octave: 9.375
// cents a point) covers 16 or 17 of them once its ends are rounded to the
// nearest, depending on where it starts: keys of such widths starting at
// sixteen phases of a point (and a little off each width), every block on
// them against the reference.
TEST(PassEdges, KeysAsWideAsTheTableWindowAtEveryPhase) {
  constexpr double kPoint = 1200.0 / 128.0;
  const double widths[] = {15 * kPoint, 16 * kPoint, 15 * kPoint + 0.5, 16 * kPoint - 0.5};
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    for (const double width : widths) {
      for (int phase = 0; phase < 16; ++phase) {
        SCOPED_TRACE(std::string(scala_detail::dispatch().report) + ", keys of " +
                     std::to_string(width) + " cents from " + std::to_string(phase) + "/16 point");
        // Degree i ≥ 1 at start + i·width: keys 1 .. count − 2 are `width`
        // wide (degree 0 and the period close the others).
        const double start = phase * kPoint / 16.0;
        std::vector<double> degrees;
        for (double at = start + width; at < 1200.0 - 1.0; at += width)
          degrees.push_back(at);
        Atoms scale = {L(static_cast<t_atom_long>(degrees.size() + 1))};
        for (const double at : degrees) {
          scale.push_back(F(at));
          scale.push_back(L(0));
        }
        scale.push_back(L(1200));
        scale.push_back(L(0));
        Owner o;
        t_scala* x = o.x();
        ASSERT_EQ(install_scale(x, scale), 1);
        int differences = 0;
        // Keys of the middle note's period and of two below and above it.
        for (const int octave : {-2, 0, 2}) {
          for (size_t key = 1; key + 1 < degrees.size(); ++key) {
            const double whole = x->mid + static_cast<double>(key) +
                                 octave * static_cast<double>(degrees.size() + 1);
            for (const std::vector<double>& in : glides_on_key(whole)) {
              scala_clear_cache(x);
              std::vector<double> out(in.size());
              scala_notehz_block(x, in.data(), out.data(), static_cast<long>(in.size()));
              for (size_t k = 0; k < in.size(); ++k) {
                const double want = reference_notehz(x, in[k]);
                if (!same_bits(out[k], want) && ++differences <= 5)
                  ADD_FAILURE() << "note " << in[k] << ": " << out[k] << " != " << want;
              }
            }
          }
        }
        EXPECT_EQ(differences, 0);
      }
    }
  }
}

bool usable(double hz) {
  return hz >= DBL_MIN && hz <= DBL_MAX;
}

// A tuned block whose frequencies overflow in one lane of its last whole
// vector only, in each lane in turn, through both passes: the block is
// sounded uncleaned when its conversion tells it usable, so a block told
// usable must be, and every output a signal object sounds is 0 or usable.
TEST(PassEdges, AStretchOverflowingInItsLastVectorIsNeverToldUsable) {
  for (const scala_detail::SimdTarget target : test_targets()) {
    TargetSetting setting(target);
    const long lanes = static_cast<long>(scala_detail::dispatch().lanes);
    SCOPED_TRACE(scala_detail::dispatch().report);
    Owner o;
    t_scala* x = o.x();
    // Twelve equal steps from note 60, the reference put so that note 100.5
    // is the last below DBL_MAX: the top half of key 100 overflows.
    const double reference = DBL_MAX / std::exp2((100.5 - 69.0) / 12.0);
    ASSERT_EQ(install_map(x, {0, 0, 0, 60, 69, reference}), 1);
    x->custom_scale = 1; // a tuning in effect, so that blocks convert
    scala_publish(x);
    ASSERT_TRUE(usable(reference_notehz(x, 100.25)));
    ASSERT_FALSE(usable(reference_notehz(x, 100.75)));
    long told_usable = 0;
    for (const bool leaps : {false, true}) {
      // n: the last vector whole, then a few notes after it.
      for (const long n : {8 * lanes, 8 * lanes + 3}) {
        const long last_vector = (n / lanes - 1) * lanes;
        for (long lane = -1; lane < lanes; ++lane) {
          SCOPED_TRACE((leaps ? "leaps, " : "one key, ") + std::to_string(n) + " notes, lane " +
                       std::to_string(lane));
          std::vector<double> in(static_cast<size_t>(n));
          for (long k = 0; k < n; ++k) {
            // Usable notes: on key 100's lower half, or leaping between
            // keys 60 to 99; lane −1: none overflows (the control).
            in[static_cast<size_t>(k)] =
                leaps ? 60.25 + static_cast<double>((k * 7) % 40)
                      : 100.0 + 0.4 * static_cast<double>(k) / static_cast<double>(n);
          }
          if (lane >= 0)
            in[static_cast<size_t>(last_vector + lane)] = 100.875;
          scala_clear_cache(x);
          std::vector<double> out(in.size());
          bool told = false;
          {
            const scala_detail::ReadGuard guard(x->rt);
            told = scala_detail::convert_block(x, guard.snapshot(), in.data(), out.data(), n);
          }
          for (long k = 0; k < n; ++k) {
            const double v = out[static_cast<size_t>(k)];
            EXPECT_TRUE(same_bits(v, reference_notehz(x, in[static_cast<size_t>(k)])))
                << "note " << in[static_cast<size_t>(k)];
            if (told) {
              EXPECT_TRUE(usable(v)) << v << " told usable";
            }
          }
          told_usable += told ? 1 : 0;
          // As a signal object sounds the block: every output 0 or usable.
          scala_clear_cache(x);
          std::vector<double> sounded(in.size());
          ASSERT_NE(scala_sound_block(x, in.data(), sounded.data(), n), SCALA_BLOCK_DEFAULT);
          for (const double v : sounded)
            EXPECT_TRUE(v == 0.0 || usable(v)) << v << " sounded";
        }
      }
    }
    // Where exp2 runs in the passes' lanes, the controls are told usable:
    // the case does reach the passes' own check.
    if (scala_detail::vector_exp2_on()) {
      EXPECT_GT(told_usable, 0);
    }
  }
}

} // namespace
