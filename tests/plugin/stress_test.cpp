// Blocks run on one thread while the main thread sets every tuning
// attribute at random. Each block must be, bit for bit, the block that one
// of the reachable settings gives when nothing runs concurrently. Run under
// ThreadSanitizer as well (label concurrency).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace plugin_test;

struct Setting {
  const char* attribute;
  Atoms value;
};

Atoms scale_pentatonic() {
  return {L(5), F(200.0), L(0), F(400.0), L(0), F(700.0), L(0), F(900.0), L(0), L(2), L(1)};
}
Atoms scale_just() {
  return {L(7), L(9), L(8), L(5),  L(4), L(4), L(3), L(3),
          L(2), L(5), L(3), L(15), L(8), L(2), L(1)};
}
// Its header uses only values the mid, ref and base settings use too, and
// every reference key that those settings can make is mapped to a degree
// that every scale here has, so that the tonic never depends on history.
Atoms map_twelve() {
  return {L(12), L(0), L(127), L(62),  L(67), F(432.0), L(12), L(0), L(1), S("x"),
          L(2),  L(3), L(4),   S("x"), L(5),  S("x"),   L(3),  L(2), L(1)};
}

// Every setting the main thread picks from.
std::vector<Setting> all_settings() {
  return {
      {"scale", default_scale_list()},
      {"scale", scale_pentatonic()},
      {"scale", scale_just()},
      {"scalename", {S("nine_mixed")}},
      {"scalename", {S("none")}},
      {"mid", {L(60)}},
      {"mid", {L(62)}},
      {"ref", {L(69)}},
      {"ref", {L(67)}},
      {"base", {F(440.0)}},
      {"base", {F(432.0)}},
      {"map", {L(0), L(0), L(0), L(60), L(69), F(440.0)}},
      {"map", map_twelve()},
      {"mapname", {S("stress.kbm")}},
      {"mapname", {S("none")}},
  };
}

void apply(void* object, const Setting& s) {
  set_attr(object, s.attribute, s.value);
}

// The input block: held notes (cache hits, also across blocks: the first
// sample equals the last), fractions, negatives, notes outside 10..100.
std::vector<double> stress_input() {
  std::vector<double> in;
  for (int i = 0; i < 128; ++i) {
    const double k = static_cast<double>(i);
    in.push_back(i % 8 < 2 ? 64.5 : std::fmod(k * 3.71, 130.0) - 5.0);
  }
  in.front() = 64.5;
  in.back() = 64.5;
  return in;
}

// The blocks that the reachable settings give, computed one after another
// on an object of its own: the tuned path under every combination of scale,
// map, mid, ref and base, and the fast path under each base.
std::vector<std::vector<double>> reachable_blocks(const std::vector<double>& in) {
  Box box = make_notehz({S("@base"), L(440)});
  wirrow::SignalChain chain(box.get());
  EXPECT_TRUE(chain.compile());
  const std::vector<Setting> scales = {{"scale", default_scale_list()},
                                       {"scale", scale_pentatonic()},
                                       {"scale", scale_just()},
                                       {"scalename", {S("nine_mixed")}}};
  const std::vector<Setting> maps = {
      {"mapname", {S("none")}}, {"map", map_twelve()}, {"mapname", {S("stress.kbm")}}};
  std::vector<std::vector<double>> blocks;
  for (const Setting& scale : scales) {
    for (const Setting& map : maps) {
      for (long mid : {60, 62}) {
        for (long ref : {69, 67}) {
          for (double base : {440.0, 432.0}) {
            apply(box.get(), {"scalename", {S("none")}});
            apply(box.get(), scale);
            apply(box.get(), map);
            apply(box.get(), {"mid", {L(mid)}});
            apply(box.get(), {"ref", {L(ref)}});
            apply(box.get(), {"base", {F(base)}});
            EXPECT_NE(scala_ineffect(tuning_of(box.get())), 0);
            blocks.push_back(run_block(chain, in));
          }
        }
      }
    }
  }
  for (double base : {440.0, 432.0}) {
    apply(box.get(), {"scalename", {S("none")}});
    apply(box.get(), {"mapname", {S("none")}});
    apply(box.get(), {"base", {F(base)}});
    EXPECT_EQ(scala_ineffect(tuning_of(box.get())), 0);
    blocks.push_back(run_block(chain, in));
    std::string why;
    EXPECT_TRUE(same_bits(blocks.back(), fast_block(in, base), &why)) << why;
  }
  return blocks;
}

TEST(Stress, BlocksSeeWholeSettingsWhileAttributesChange) {
  ASSERT_EQ(load_module(), "");
  const std::vector<double> in = stress_input();
  const std::vector<std::vector<double>> expected = reachable_blocks(in);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const size_t fast_first = expected.size() - 2;

  Box box = make_notehz({S("@base"), L(440)});
  ASSERT_TRUE(box);
  wirrow::SignalChain chain(box.get());
  ASSERT_TRUE(chain.compile());

  std::atomic<bool> stop{false};
  long blocks = 0;
  long mismatches = 0;
  std::vector<double> first_bad;
  std::vector<long> matched(expected.size(), 0);
  std::thread audio([&] {
    std::vector<double> out(in.size());
    const size_t bytes = in.size() * sizeof(double);
    while (!stop.load(std::memory_order_acquire)) {
      chain.run(in, out);
      ++blocks;
      size_t k = 0;
      while (k < expected.size() && std::memcmp(out.data(), expected[k].data(), bytes) != 0) {
        ++k;
      }
      if (k == expected.size()) {
        if (mismatches++ == 0) {
          first_bad = out;
        }
      } else {
        ++matched[k];
      }
    }
  });

  const std::vector<Setting> settings = all_settings();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, settings.size() - 1);
  long changes = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    apply(box.get(), settings[pick(random)]);
    ++changes;
  }
  stop.store(true, std::memory_order_release);
  audio.join();

  EXPECT_EQ(mismatches, 0) << "of " << blocks << " blocks; first: " << describe([&] {
    Atoms atoms;
    for (double y : first_bad) {
      atoms.push_back(F(y));
    }
    return atoms;
  }());
  long fast = 0;
  long tuned = 0;
  for (size_t k = 0; k < matched.size(); ++k) {
    (k >= fast_first ? fast : tuned) += matched[k];
  }
  std::printf("%ld blocks (%ld fast, %ld tuned) during %ld changes\n", blocks, fast, tuned,
              changes);
  // Both paths ran while the settings changed, or the test proved little.
  EXPECT_GT(changes, 100);
  EXPECT_GT(blocks, 100);
  EXPECT_GT(fast, 0);
  EXPECT_GT(tuned, 0);
}

} // namespace
