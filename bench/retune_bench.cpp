// The event-by-event retuner's cost per event, as a live host pays it: a
// note-on and its note-off in each mode, the bend mode's note-on taking a
// channel last used by another source (the most it does for one event),
// and a tuning published while it runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <scala/retune_engine.h>

namespace {

using namespace wirrow;

tuningfiles::KeyTable table(double cents) {
  tuningfiles::KeyTable t;
  for (int k = 0; k < 128; ++k)
    t.hz[static_cast<std::size_t>(k)] = 440.0 * std::exp2((k - 69) / 12.0 + cents / 1200.0);
  return t;
}

// A note-on and its note-off on alternating source channels, each with a
// controller set, so that every note's channel is brought to its source.
void BM_RetuneNote(benchmark::State& state) {
  retune::Settings s;
  s.mode = state.range(0) == 0 ? retune::Mode::mts : retune::Mode::bend;
  retune::Engine engine(s, table(13));
  std::vector<retune::Message> sink(retune::Engine::max_messages);
  engine.start(0, sink);
  for (int c = 0; c < 2; ++c)
    for (int cc : {1, 7, 10, 11, 91}) {
      const unsigned char m[] = {static_cast<unsigned char>(0xB0 | c),
                                 static_cast<unsigned char>(cc),
                                 static_cast<unsigned char>(40 + 20 * c)};
      engine.process(0, m, sink);
    }
  unsigned key = 40;
  for (auto _ : state) {
    const unsigned char c = static_cast<unsigned char>(key & 1);
    const unsigned char on[] = {static_cast<unsigned char>(0x90 | c),
                                static_cast<unsigned char>(key), 100};
    const unsigned char off[] = {static_cast<unsigned char>(0x80 | c),
                                 static_cast<unsigned char>(key), 0};
    benchmark::DoNotOptimize(engine.process(0, on, sink));
    benchmark::DoNotOptimize(engine.process(0, off, sink));
    key = key == 90 ? 40 : key + 1;
  }
  state.SetItemsProcessed(2 * state.iterations());
  state.SetLabel(s.mode == retune::Mode::mts ? "mts" : "bend");
}
BENCHMARK(BM_RetuneNote)->Arg(0)->Arg(1);

// Publishing a tuning (main thread): the snapshot built, the one let go freed.
void BM_RetunePublish(benchmark::State& state) {
  retune::Engine engine({}, table(0));
  const tuningfiles::KeyTable t = table(7);
  for (auto _ : state)
    engine.publish(t);
}
BENCHMARK(BM_RetunePublish);

} // namespace

BENCHMARK_MAIN();
