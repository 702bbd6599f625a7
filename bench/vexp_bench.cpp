// The cost of the vector exp and exp2 against the scalar calls, a value
// at a time over a block, and the cost of the load-time check that chooses
// them. Run by itself (wirrow_vexp_bench); bench/run runs the conversion's
// figures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "audio/install.h"
#include "audio/simd/dispatch.h"
#include "audio/vexp.h"

namespace {

using namespace scala_detail;

constexpr size_t kValues = 4096;

// Exponents as the conversions make them: notes through the frequency
// expression, and octave offsets of scale degrees.
const std::vector<double>& note_exponents() {
  static const std::vector<double> v = [] {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> note(0.0, 127.0);
    std::vector<double> x(kValues);
    for (double& e : x)
      e = note(random) * 0.057762265 + -3.985596285;
    return x;
  }();
  return v;
}

const std::vector<double>& octave_offsets() {
  static const std::vector<double> v = [] {
    std::mt19937_64 random(8);
    std::uniform_real_distribution<double> offset(-6.0, 6.0);
    std::vector<double> x(kValues);
    for (double& e : x)
      e = offset(random);
    return x;
  }();
  return v;
}

void set_values(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

void BM_ScalarExp(benchmark::State& state) {
  const auto& in = note_exponents();
  std::vector<double> out(kValues);
  for (auto _ : state) {
    for (size_t k = 0; k < kValues; ++k)
      out[k] = std::exp(in[k]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_values(state);
}
BENCHMARK(BM_ScalarExp);

void BM_ScalarExp2(benchmark::State& state) {
  const auto& in = octave_offsets();
  std::vector<double> out(kValues);
  for (auto _ : state) {
    for (size_t k = 0; k < kValues; ++k)
      out[k] = std::exp2(in[k]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_values(state);
}
BENCHMARK(BM_ScalarExp2);

// The span call over the whole buffer, vector path on or forced off
// (argument 1: off).
void BM_SpanExp(benchmark::State& state) {
  use_target(state.range(0) != 0 ? SimdTarget::kScalar : chosen_target());
  const auto& in = note_exponents();
  std::vector<double> out(kValues);
  for (auto _ : state) {
    exp_span(in, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  use_target(chosen_target());
  set_values(state);
}
BENCHMARK(BM_SpanExp)->Arg(0)->Arg(1);

// exp2 also at AVX2 where the load-time choice took AVX-512 (argument 2).
void BM_SpanExp2(benchmark::State& state) {
  const SimdTarget chosen = chosen_target();
  const SimdTarget narrow = chosen == SimdTarget::kAvx512 ? SimdTarget::kAvx2 : chosen;
  use_target(state.range(0) == 1 ? SimdTarget::kScalar : state.range(0) == 2 ? narrow : chosen);
  const auto& in = octave_offsets();
  std::vector<double> out(kValues);
  for (auto _ : state) {
    exp2_span(in, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  use_target(chosen);
  set_values(state);
}
BENCHMARK(BM_SpanExp2)->Arg(0)->Arg(1)->Arg(2);

// Four values a call, as a pass that makes four exponents at a time would.
void BM_FourExp(benchmark::State& state) {
  const auto& in = note_exponents();
  std::vector<double> out(kValues);
  for (auto _ : state) {
    for (size_t k = 0; k < kValues; k += 4)
      exp4(in.data() + k, out.data() + k);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_values(state);
}
BENCHMARK(BM_FourExp);

void BM_FourExp2(benchmark::State& state) {
  const auto& in = octave_offsets();
  std::vector<double> out(kValues);
  for (auto _ : state) {
    for (size_t k = 0; k < kValues; k += 4)
      exp2_4(in.data() + k, out.data() + k);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_values(state);
}
BENCHMARK(BM_FourExp2);

// The load-time check of both functions, as the library runs it.
void BM_LoadTimeCheck(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(install_exp(default_exp_candidates()));
    benchmark::DoNotOptimize(install_exp2(default_exp2_candidates()));
  }
}
BENCHMARK(BM_LoadTimeCheck)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
