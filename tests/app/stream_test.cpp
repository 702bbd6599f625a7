// Stream mode: numbers on standard input, one output sample a line.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "run.h"

namespace wirrow::test {
namespace {

std::string join(const std::vector<double>& notes, const char* separator) {
  std::string text;
  for (double n : notes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", n);
    text += buffer;
    text += separator;
  }
  return text;
}

// Each output line is the expected sample, compared bit for bit.
void expect_samples(const Result& r, const std::vector<double>& expected) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), expected.size()) << r.out;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(prints_as(out[i], expected[i])) << "sample " << i;
}

const std::vector<double> notes = {69, 57, 81, 60, 0, 127, 60.5, -12.25, 200, 69.001, 1e-9};

struct Blocking {
  int block;
  bool in_place;
};

class StreamBlocks : public ::testing::TestWithParam<Blocking> {};

// The fast path, exactly: note 69 gives 440, every other note the
// converter's exponential, whatever the block size and buffering.
TEST_P(StreamBlocks, EqualTemperamentToTheLastBit) {
  std::vector<std::string> args = {"-b", std::to_string(GetParam().block)};
  if (GetParam().in_place)
    args.push_back("--in-place");
  args.push_back("notehz~");
  // Enough samples for several blocks of every size, and a short last one.
  std::vector<double> input;
  for (int round = 0; round < 420; ++round)
    for (double n : notes)
      input.push_back(n + round % 3);
  std::vector<double> expected;
  for (double n : input)
    expected.push_back(fast(n));
  expect_samples(wirrow(args, join(input, "\n")), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamBlocks,
                         ::testing::Values(Blocking{1, false}, Blocking{3, false},
                                           Blocking{64, false}, Blocking{4096, false},
                                           Blocking{1, true}, Blocking{3, true}, Blocking{64, true},
                                           Blocking{4096, true}),
                         [](const auto& test) {
                           return "block" + std::to_string(test.param.block) +
                                  (test.param.in_place ? "_in_place" : "");
                         });

TEST(Stream, NoteSixtyNineIsExactlyTheBase) {
  Result r = wirrow({"notehz~"}, "69\n");
  EXPECT_EQ(r.out, "440.0\n");
  r = wirrow({"notehz~", "@base", "432"}, "69 57\n");
  expect_samples(r, {432.0, fast(57, 432.0)});
}

TEST(Stream, WhiteSpaceOfAnyKindSeparatesNumbers) {
  Result r = wirrow({"notehz~"}, "  69\t57\r\n\n81 60.5\f0\v-1");
  expect_samples(r, {fast(69), fast(57), fast(81), fast(60.5), fast(0), fast(-1)});
}

TEST(Stream, UnusableFrequenciesLeaveAsZero) {
  const double inf = std::numeric_limits<double>::infinity();
  // far below: subnormal or zero; far above: overflow; nan, inf: no number.
  Result r = wirrow({"notehz~"}, "-12500 -13000 20000 nan inf -inf");
  expect_samples(r, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(r.out, "0.0\n0.0\n0.0\n0.0\n0.0\n0.0\n");
  ASSERT_EQ(fast_raw(20000), inf); // the case is what it claims to be
  ASSERT_EQ(std::fpclassify(fast_raw(-12500)), FP_SUBNORMAL);
}

TEST(Stream, EmptyInputGivesNothing) {
  for (const char* input : {"", "\n", "  \n\t "}) {
    Result r = wirrow({"notehz~"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Stream, ANonNumberStopsAfterTheSamplesBeforeIt) {
  struct Case {
    std::vector<std::string> options;
    const char* input;
    std::vector<double> before;
    const char* token;
    const char* where;
  };
  const Case cases[] = {
      {{}, "69 57 abc 81", {fast(69), fast(57)}, "abc", "line 1, column 7"},
      {{"-b", "1"}, "69 57 1.5x 81", {fast(69), fast(57)}, "1.5x", "line 1, column 7"},
      {{"-b", "4096"}, "69\n57\n\"81\"\n", {fast(69), fast(57)}, "\"81\"", "line 3, column 1"},
      {{}, "x", {}, "x", "line 1, column 1"},
      {{"-b", "2"},
       "69 57 81 60 --",
       {fast(69), fast(57), fast(81), fast(60)},
       "--",
       "line 1, column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = c.options;
    args.push_back("notehz~");
    Result r = wirrow(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("wirrow: input: ") + c.where + ": not a number: " + c.token + "\n");
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), c.before.size()) << r.out;
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_TRUE(prints_as(out[i], c.before[i]));
  }
}

TEST(Stream, AnEndlessWordIsCutShort) {
  const std::string word(10000, 'z');
  Result r = wirrow({"notehz~"}, "69 " + word + " 57");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "440.0\n");
  EXPECT_EQ(r.err,
            "wirrow: input: line 1, column 4: not a number: " + word.substr(0, 4096) + "...\n");
}

TEST(Stream, OutputComesWhileTheInputIsStillOpen) {
  // The default block is 64 samples: wirrow must answer a short block as
  // soon as the pipe pauses, not wait for a full block or the end.
  Piped wirrow_process({"notehz~"});
  bool ok = false;
  wirrow_process.write("69\n");
  EXPECT_EQ(wirrow_process.read_line(&ok), "440.0");
  ASSERT_TRUE(ok);
  wirrow_process.write("81 57\n");
  EXPECT_TRUE(prints_as(wirrow_process.read_line(&ok), fast(81)));
  EXPECT_TRUE(prints_as(wirrow_process.read_line(&ok), fast(57)));
  ASSERT_TRUE(ok);
  // A number split across two writes is read whole.
  wirrow_process.write("6");
  wirrow_process.write("9 ");
  EXPECT_EQ(wirrow_process.read_line(&ok), "440.0");
  EXPECT_EQ(wirrow_process.finish(), 0);
}

TEST(Stream, CreationArgumentsSetAttributes) {
  // "-3" looks like an option but belongs to the object: mid is clamped
  // to 0, which takes the tuned path (--lenient: a clamped value stops the
  // run otherwise).
  Tuning t = twelve();
  t.mid = 0;
  t.tune(69, 440.0);
  Result r = wirrow({"--lenient", "notehz~", "@mid", "-3"}, "69 12.5 -1");
  expect_samples(r, {t.note_hz(69), t.note_hz(12.5), t.note_hz(-1)});

  Tuning s = tri();
  s.tune(69, 440.0);
  ASSERT_EQ(s.tonic, 55.0);
  r = wirrow({"notehz~", "@scale", "3", "200", "0", "500", "0", "1200", "0"},
             "69 61.5 59.5 -0.6 -1");
  expect_samples(r, {440.0, s.note_hz(61.5), s.note_hz(59.5), s.note_hz(-0.6), s.note_hz(-1.0)});
}

TEST(Stream, AnUnmappedKeyGivesZeroHertz) {
  // A map whose middle note is 61 (so the tuned path runs) and whose
  // second key is unmapped.
  Tuning t = twelve();
  t.mid = 61;
  t.tune(69, 440.0);
  Result r = wirrow({"notehz~", "@map", "12", "0", "127", "61", "69", "440.0", "12", "0", "x",
                     "2",       "3",    "4",  "5", "6",   "7",  "8",  "9",     "10", "11"},
                    "61 62 63 74");
  expect_samples(r, {t.note_hz(61), 0.0, t.note_hz(63), 0.0});
}

TEST(Stream, NamedScaleFromAnArchiveOnThePath) {
  Tuning s = tri();
  s.tune(69, 440.0);
  for (const char* name : {"tri", "two words"}) {
    Result r = wirrow({"-p", (test_data() / "archive").string(), "notehz~", name}, "69 61.5");
    expect_samples(r, {440.0, s.note_hz(61.5)});
  }
}

TEST(Stream, NotifyPrintsAnnouncementsBeforeTheSamples) {
  Result r = wirrow({"--notify", "notehz~", "@mid", "62"}, "62");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0], "notify map 0 0 0 62 69 440.0");
  Tuning t = twelve();
  t.mid = 62;
  t.tune(69, 440.0);
  EXPECT_TRUE(prints_as(out[1], t.note_hz(62)));
}

TEST(Stream, ConsoleErrorsGoToStandardError) {
  Result r =
      wirrow({"--lenient", "-p", (test_data() / "archive").string(), "notehz~", "nosuch"}, "69");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "440.0\n");
  EXPECT_EQ(r.err, "notehz~: nosuch: no named scale\n");
}

} // namespace
} // namespace wirrow::test
