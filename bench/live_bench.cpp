// The live relay's speed, as wirrow-live's process callback pays it:
// events a second through the relay on one core for a played stream
// (notes, chords, the song's bends and controllers), and the time of one
// 64-frame cycle holding 128 events, its worst over the run, with the
// messages written to an output buffer as the callback writes them. Run
// by bench/run, which prints the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <scala/retune_engine.h>

#include "relay.h"

namespace {

using namespace wirrow;

tuningfiles::KeyTable table(int steps) {
  tuningfiles::KeyTable t;
  for (int k = 0; k < 128; ++k)
    t.hz[static_cast<std::size_t>(k)] = 440.0 * std::exp2((k - 69) / static_cast<double>(steps));
  return t;
}

retune::Settings settings(int mode) {
  retune::Settings s;
  s.mode = mode == 0 ? retune::Mode::mts : retune::Mode::bend;
  return s;
}

// A played stream, 128 events: sixteen three-note chords alternating
// between two source channels, a bend and a controller under each, every
// note ended.
std::vector<std::array<unsigned char, 3>> stream() {
  std::vector<std::array<unsigned char, 3>> s;
  for (int g = 0; g < 16; ++g) {
    const auto c = static_cast<unsigned char>(g & 1);
    const int root = 48 + (g * 5) % 24;
    for (int n = 0; n < 3; ++n)
      s.push_back(
          {static_cast<unsigned char>(0x90 | c), static_cast<unsigned char>(root + 4 * n), 100});
    s.push_back({static_cast<unsigned char>(0xE0 | c), 0, static_cast<unsigned char>(0x30 + g)});
    s.push_back({static_cast<unsigned char>(0xB0 | c), 1, static_cast<unsigned char>(8 * g)});
    for (int n = 0; n < 3; ++n)
      s.push_back(
          {static_cast<unsigned char>(0x80 | c), static_cast<unsigned char>(root + 4 * n), 0});
  }
  return s;
}

// The output buffer a cycle writes into, as JACK's MIDI buffer takes it.
struct Output {
  std::array<unsigned char, 1 << 16> bytes{};
  std::size_t used = 0, events = 0;
  void write(const retune::Message& m) {
    const auto b = m.bytes();
    if (used + b.size() > bytes.size())
      return;
    std::memcpy(bytes.data() + used, b.data(), b.size());
    used += b.size();
    ++events;
  }
};

void BM_LiveEvents(benchmark::State& state) {
  live::Relay relay(settings(static_cast<int>(state.range(0))), {table(19)}, -1);
  std::array<retune::Message, retune::Engine::max_messages> m{};
  relay.start(0, m);
  const auto events = stream();
  for (auto _ : state)
    for (const auto& e : events)
      benchmark::DoNotOptimize(relay.process(0, e, m));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(events.size()));
  state.SetLabel(state.range(0) == 0 ? "mts" : "bend");
}
BENCHMARK(BM_LiveEvents)->Arg(0)->Arg(1);

// One cycle: 128 events spread over 64 frames, each relayed and its
// messages written. The counters: worst_us, the longest cycle of the
// run, and p999_us.
void BM_LiveCycle(benchmark::State& state) {
  live::Relay relay(settings(static_cast<int>(state.range(0))), {table(19)}, -1);
  std::array<retune::Message, retune::Engine::max_messages> m{};
  relay.start(0, m);
  const auto events = stream();
  auto output = std::make_unique<Output>();
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    output->used = output->events = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::size_t n = relay.process(static_cast<std::int64_t>(i / 2), events[i], m);
      for (std::size_t k = 0; k < n; ++k)
        output->write(m[k]);
    }
    benchmark::DoNotOptimize(output->used);
    const double took =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    times.push_back(took);
  }
  // The longest cycle, and the one that 999 in 1000 stay within. Why both:
  // on a machine busy with other work the longest is a cycle the system
  // took the processor from, which a realtime thread is spared.
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["worst_us"] = times.back();
    state.counters["p999_us"] = times[times.size() * 999 / 1000];
  }
  state.SetLabel(state.range(0) == 0 ? "mts" : "bend");
}
BENCHMARK(BM_LiveCycle)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
