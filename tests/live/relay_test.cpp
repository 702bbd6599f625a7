// The relay's choice of tuning: a program change on the select channel
// chooses among the tunings and goes no further, one beyond the list is
// ignored, one on another channel is the engine's; the choice takes effect
// when the main thread publishes it, and survives a shorter list only
// where it still exists.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "relay.h"

using namespace wirrow;

namespace {

tuningfiles::KeyTable equal(int steps) {
  tuningfiles::KeyTable t;
  for (int k = 0; k < 128; ++k)
    t.hz[static_cast<std::size_t>(k)] = 440.0 * std::exp2((k - 69) / static_cast<double>(steps));
  return t;
}

using Messages = std::array<retune::Message, retune::Engine::max_messages>;

std::vector<std::vector<unsigned char>> played(live::Relay& relay, int key) {
  Messages m{};
  std::vector<std::vector<unsigned char>> out;
  const unsigned char on[] = {0x90, static_cast<unsigned char>(key), 100};
  const unsigned char off[] = {0x80, static_cast<unsigned char>(key), 0};
  for (const auto* e : {on, off}) {
    const std::size_t n = relay.process(0, std::span<const unsigned char>(e, 3), m);
    for (std::size_t i = 0; i < n; ++i)
      out.emplace_back(m[i].bytes().begin(), m[i].bytes().end());
  }
  return out;
}

struct Case {
  const char* name;
  unsigned char status, program;
  std::size_t chosen; // after it
  bool consumed;      // the relay's own, not the engine's
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RelayChoice : public ::testing::TestWithParam<Case> {};

TEST_P(RelayChoice, ProgramChangeOnTheSelectChannel) {
  const Case& c = GetParam();
  retune::Settings s;
  live::Relay relay(s, {equal(12), equal(19), equal(31)}, 15);
  live::Relay same(s, {equal(12), equal(19), equal(31)}, 15);
  Messages m{};
  relay.start(0, m);
  same.start(0, m);
  const unsigned char change[] = {c.status, c.program};
  const std::size_t n = relay.process(0, change, m);
  if (c.consumed)
    EXPECT_EQ(n, 0u);
  else
    same.process(0, change, m); // the engine's, for both
  EXPECT_EQ(relay.chosen(), c.chosen);
  EXPECT_EQ(relay.update(), c.chosen != 0);
  // The next note is in the tuning chosen: the same as a relay whose list
  // starts with that tuning's place chosen by hand.
  if (c.chosen != 0) {
    const unsigned char pick[] = {0xCF, static_cast<unsigned char>(c.chosen)};
    same.process(0, pick, m);
    same.update();
  }
  EXPECT_EQ(played(relay, 64), played(same, 64));
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayChoice,
                         ::testing::Values(Case{"Second", 0xCF, 1, 1, true},
                                           Case{"Third", 0xCF, 2, 2, true},
                                           Case{"BeyondTheList", 0xCF, 3, 0, true},
                                           Case{"OtherChannel", 0xC0, 1, 0, false}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

TEST(RelayChoice, TuningsChangeTheNotes) {
  retune::Settings s;
  live::Relay a(s, {equal(12), equal(19)}, 15);
  live::Relay b(s, {equal(19)}, -1);
  Messages m{};
  a.start(0, m);
  b.start(0, m);
  EXPECT_NE(played(a, 64), played(b, 64)) << "12 and 19 steps play key 64 alike";
  const unsigned char pick[] = {0xCF, 1};
  a.process(0, pick, m);
  a.update();
  EXPECT_EQ(played(a, 64), played(b, 64));
}

TEST(RelayChoice, AShorterListKeepsOnlyWhatItHolds) {
  retune::Settings s;
  live::Relay relay(s, {equal(12), equal(19), equal(31)}, 15);
  Messages m{};
  relay.start(0, m);
  const unsigned char pick[] = {0xCF, 2};
  relay.process(0, pick, m);
  relay.update();
  relay.replace({equal(12), equal(19), equal(22)});
  EXPECT_EQ(relay.chosen(), 2u);
  relay.replace({equal(12)});
  EXPECT_EQ(relay.chosen(), 0u);
  EXPECT_EQ(relay.size(), 1u);
  // A program number of the old list is now beyond it.
  const unsigned char old[] = {0xCF, 1};
  EXPECT_EQ(relay.process(0, old, m), 0u);
  EXPECT_EQ(relay.chosen(), 0u);
}

} // namespace
