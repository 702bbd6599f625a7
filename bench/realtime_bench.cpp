// The main thread's cost of publishing while a reader stays inside a
// conversion (a stalled audio thread): N changes of base with one reader
// holding its snapshot throughout, then the reader leaves and one more
// publication frees what waited. The time per publication should not grow
// with N.
#include <benchmark/benchmark.h>

#include <wirrow/ext.h>

#include "realtime.h"
#include "scala/scala.h"

namespace {

t_class* bare_owner_class() {
  static t_class* const c =
      class_new("bench_rt_owner", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  return c;
}

void BM_PublishWhileStalled(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto* owner = static_cast<t_object*>(object_alloc(bare_owner_class()));
    t_scala* x = scala_new(owner, 0, nullptr);
    {
      const scala_detail::ReadGuard stalled(x->rt);
      for (int i = 0; i < n; ++i)
        scala_set_base(x, 400.0 + 0.001 * i);
      benchmark::DoNotOptimize(stalled.snapshot().base);
    }
    scala_set_base(x, 440.0);
    object_free(owner);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_PublishWhileStalled)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
