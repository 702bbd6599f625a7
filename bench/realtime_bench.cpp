// The reader guard's costs: entering and leaving a snapshot, by the path
// taken; and the main thread's cost of publishing while a reader stays
// inside a conversion (a stalled audio thread).
#include <benchmark/benchmark.h>

#include <memory>

#include <wirrow/ext.h>

#include "realtime.h"
#include "scala/scala.h"

namespace {

t_class* bare_owner_class() {
  static t_class* const c =
      class_new("bench_rt_owner", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  return c;
}

// N changes of base with one reader holding its snapshot throughout, then
// the reader leaves and one more publication frees what waited. The time
// per publication should not grow with N.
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

// One entry and exit of the reader guard with N slots taken by readers
// that stay inside (8: every slot, so the counted path), no publication
// between entries.
void BM_ReaderEntry(benchmark::State& state) {
  const auto taken = static_cast<std::size_t>(state.range(0));
  auto* owner = static_cast<t_object*>(object_alloc(bare_owner_class()));
  t_scala* x = scala_new(owner, 0, nullptr);
  std::unique_ptr<scala_detail::ReadGuard> inside[scala_detail::kReaderSlots];
  for (std::size_t i = 0; i < taken; ++i)
    inside[i] = std::make_unique<scala_detail::ReadGuard>(x->rt);
  for (auto _ : state) {
    const scala_detail::ReadGuard guard(x->rt);
    benchmark::DoNotOptimize(&guard.snapshot());
  }
  for (auto& g : inside)
    g.reset();
  object_free(owner);
}

// A block's entry in the steady state: the resident slot this thread
// keeps, no publication between entries.
void BM_ReaderEntryResident(benchmark::State& state) {
  auto* owner = static_cast<t_object*>(object_alloc(bare_owner_class()));
  t_scala* x = scala_new(owner, 0, nullptr);
  for (auto _ : state) {
    const scala_detail::ReadGuard guard(x->rt, scala_detail::ReadGuard::kResident);
    benchmark::DoNotOptimize(&guard.snapshot());
  }
  object_free(owner);
}

} // namespace

BENCHMARK(BM_PublishWhileStalled)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ReaderEntry)->Arg(0)->Arg(7)->Arg(8);
BENCHMARK(BM_ReaderEntryResident);
