// notehz~ takes every scale of the shipped archive by name, with no other
// setting, and sounds the frequencies that the scale's .scl file defines.
//
// The expected frequencies are computed here from the pitches of the .scl
// file with the tuning library's own arithmetic: a cents degree's offset is
// cents / 1200 in double precision, a ratio's is log2f of the quotient
// rounded to a float; the tonic (degree 0 at note 60) is 440 Hz divided by
// 2 to the offset of note 69; a note sounds tonic · 2^(octaves · period +
// offset). That arithmetic is defined exactly, so the frequencies are
// compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include <scala/scl.h>

#include "../shared_data.h"

namespace fs = std::filesystem;
using namespace wirrow;

namespace {

const fs::path shared_data = WIRROW_SHARED_DATA;

// offset(0) = 0, offset(k) for k = 1..N, computed as the library does.
std::vector<double> offsets(const scl::Scale& scale) {
  std::vector<double> o{0.0};
  for (const scl::Pitch& p : scale.pitches) {
    if (p.kind == scl::Pitch::Kind::cents) {
      o.push_back(p.cents / 1200.0);
    } else {
      const double ratio = p.numerator.as_double() / p.denominator.as_double();
      o.push_back(static_cast<double>(std::log2f(static_cast<float>(ratio))));
    }
  }
  return o;
}

long floor_div(long a, long b) {
  long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

// The frequency of note x with mid 60, ref 69, base 440 and no map, as the
// converter sends it (unusable results as 0 Hz).
double expected_hz(const std::vector<double>& o, double x) {
  const long n = static_cast<long>(o.size()) - 1;
  const double period = o[static_cast<std::size_t>(n)];
  const long tq = floor_div(9, n);
  const long tr = 9 - tq * n;
  const double tonic =
      440.0 / std::exp2(static_cast<double>(tq) * period + o[static_cast<std::size_t>(tr)]);
  const long k = static_cast<long>(std::floor(x - 60.0));
  const long q = floor_div(k, n);
  const std::size_t i = static_cast<std::size_t>(k - q * n);
  double fraction_int = 0;
  const double f = std::modf(x, &fraction_int);
  const double lo = o[i];
  double off = lo;
  if (f > 0)
    off = lo + (o[i + 1] - lo) * f;
  else if (f < 0)
    off = o[i + 1] - (lo - o[i + 1]) * f;
  const double hz = std::exp2(static_cast<double>(q) * period + off) * tonic;
  if (std::isinf(hz) || std::isnan(hz) || std::fpclassify(hz) == FP_SUBNORMAL || hz == -1.0)
    return 0.0;
  return hz;
}

class NotehzArchive : public testing::Test {
protected:
  static void SetUpTestSuite() {
    search_path_clear();
    search_path_add(WIRROW_DATA_DIR);
    std::string error;
    ASSERT_TRUE(plugin_load_class("notehz~", {WIRROW_PLUGIN_DIR}, &error)) << error;
  }
};

} // namespace

TEST_F(NotehzArchive, EveryScaleByNameSoundsItsFile) {
  REQUIRE_SHARED_DATA();
  // Every key of the MIDI range, a few below it, and fractions on both
  // sides of zero (each branch of the interpolation).
  std::vector<double> notes;
  for (int k = -3; k <= 127; ++k)
    notes.push_back(k);
  for (double x : {60.5, 61.25, 68.75, 59.5, 0.5, -0.6, -1.5})
    notes.push_back(x);

  ConsoleCapture console;
  long scales = 0;
  for (const auto& file : fs::directory_iterator(shared_data / "scl" / "archive")) {
    if (file.path().extension() != ".scl")
      continue;
    ++scales;
    const std::string name = file.path().stem().string();
    SCOPED_TRACE(name);
    const scl::Scale scale = scl::read_scl_file(file.path());
    ASSERT_TRUE(scale.ok());
    const std::vector<double> o = offsets(scale);

    t_atom argument{};
    atom_setsym(&argument, gensym(name.c_str()));
    void* object = object_new_box("notehz~", std::span<const t_atom>(&argument, 1));
    ASSERT_NE(object, nullptr);
    std::vector<double> out(notes.size());
    {
      SignalChain chain(object);
      ASSERT_TRUE(chain.compile());
      chain.run(notes, out);
    }
    for (std::size_t j = 0; j < notes.size(); ++j) {
      const double want = expected_hz(o, notes[j]);
      if (out[j] != want) {
        ADD_FAILURE() << "note " << notes[j] << ": " << out[j] << " != " << want;
        break;
      }
    }
    object_free(object);
  }
  EXPECT_EQ(scales, 5354);
  // No scale was missing or refused: nothing was posted.
  EXPECT_EQ(console.lines(), std::vector<std::string>{});
}
