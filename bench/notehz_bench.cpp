// The speed figures of the audio path and of the tuning sources, with the
// bare loops they are measured against, in one binary so that every ratio
// comes from one run. bench/run turns the medians into the figures.
//
// Blocks go through the notehz~ module as the host runs it: loaded with
// dlopen, an object made by name, its block routine called through a
// compiled signal chain. The reverse conversion, the archive and the map
// parser are called in the tuning library linked into this binary.
#include <alloca.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include "audio/simd/dispatch.h"
#include "audio/simd/window_span.h"
#include "audio/vexp.h"
#include "peer_table.h"
#include "scala/scala.h"
#include "support/atoms.h"
#include "support/install.h"
#include "support/notehz.h"
#include "support/owner.h"

namespace {

// Samples per block: 64, or WIRROW_BENCH_BLOCK (a power of two from 8 to
// kSamples; bench/profile runs several to tell a block's fixed cost from
// its cost per sample).
long block_size();
const long kBlock = block_size();
// Notes per input buffer, cycled through. Why this few (16 KiB): a block
// routine's input was just written by the object before it, so it is in
// the first-level cache; a longer buffer would make the first pass over
// each block (the fast path's check of its notes) wait for memory, which
// the bare loop hides behind its exp calls.
constexpr size_t kSamples = 2048;
constexpr double kPerNote = 0.057762265;
constexpr double kAtNote0 = -3.985596285;
constexpr const char* kFirstLoadChild = "--first-load-child";

long block_size() {
  const char* text = std::getenv("WIRROW_BENCH_BLOCK");
  if (text == nullptr || *text == '\0')
    return 64;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < 8 || n > static_cast<long>(kSamples) || (n & (n - 1)) != 0) {
    std::fprintf(stderr, "wirrow_bench: WIRROW_BENCH_BLOCK=%s: not a power of two from 8 to %zu\n",
                 text, kSamples);
    std::exit(2);
  }
  return n;
}

// ---- inputs ----------------------------------------------------------------

// A slow glide up and down across a key boundary, from note 59.6 to 60.35
// and back (0.00073 semitone a sample, about a key per 1,400 samples at
// that pace): every sample a new note.
const std::vector<double>& glide() {
  static const std::vector<double> notes = [] {
    std::vector<double> v(kSamples);
    const size_t half = kSamples / 2;
    for (size_t k = 0; k < kSamples; ++k) {
      const size_t up = k < half ? k : kSamples - 1 - k;
      v[k] = 59.6 + 0.75 * static_cast<double>(up) / static_cast<double>(half);
    }
    return v;
  }();
  return notes;
}

// Notes drawn anywhere in 0..127, fractions included: every sample on
// another key.
const std::vector<double>& random_notes() {
  static const std::vector<double> notes = [] {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> note(0.0, 127.0);
    std::vector<double> v(kSamples);
    for (double& n : v)
      n = note(random);
    return v;
  }();
  return notes;
}

// One note held through every block.
const std::vector<double>& held() {
  static const std::vector<double> notes(kSamples, 61.3);
  return notes;
}

// Frequencies drawn log-uniformly from 20 Hz to 8 kHz, each one new.
const std::vector<double>& frequencies() {
  static const std::vector<double> hz = [] {
    std::mt19937_64 random(54321);
    std::uniform_real_distribution<double> octaves(std::log2(20.0), std::log2(8000.0));
    std::vector<double> v(4096);
    for (double& f : v)
      f = std::exp2(octaves(random));
    return v;
  }();
  return hz;
}

// ---- the module --------------------------------------------------------------

void load_module() {
  const std::string why = test_support::load_plugin(WIRROW_NOTEHZ_MODULE, {});
  if (!why.empty()) {
    std::fprintf(stderr, "wirrow_bench: %s\n", why.c_str());
    std::exit(2);
  }
}

using test_support::F;
using test_support::L;
using test_support::set_attr;

// A notehz~ made by name and its compiled chain.
class Converter {
public:
  Converter() : box_(make()), chain_(box_.get()) { chain_.compile(); }

  void* object() const { return box_.get(); }
  void run(const double* in, double* out) {
    chain_.run(std::span<const double>(in, kBlock), std::span<double>(out, kBlock));
  }

private:
  static test_support::Box make() {
    load_module();
    test_support::Box box = test_support::make_notehz();
    if (box == nullptr) {
      std::fprintf(stderr, "wirrow_bench: cannot make notehz~\n");
      std::exit(2);
    }
    return box;
  }
  test_support::Box box_;
  wirrow::SignalChain chain_;
};

// The default tuning: every block takes the fast path.
Converter& fast_converter() {
  static Converter c;
  return c;
}

// A 12-degree scale set as a list (so a tuning is in effect) and a 12-key
// map retuning notes 0 to 127: every block takes the tuned path.
Converter& tuned_converter() {
  static Converter* const c = [] {
    auto* made = new Converter;
    set_attr(made->object(), "scale", test_support::default_scale_list());
    std::vector<t_atom> map{L(12), L(0), L(127), L(60), L(69), F(440.0), L(12)};
    for (long key = 0; key < 12; ++key)
      map.push_back(L(key));
    set_attr(made->object(), "map", map);
    return made;
  }();
  return *c;
}

// Runs one block of kBlock samples per iteration, walking through `in`.
void run_blocks(benchmark::State& state, Converter& c, const std::vector<double>& in) {
  std::vector<double> out(kBlock);
  size_t at = 0;
  for (auto _ : state) {
    c.run(in.data() + at, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    at = at + kBlock == in.size() ? 0 : at + kBlock;
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// ---- the bare loops ------------------------------------------------------------

// The fast path's expression and nothing else.
[[gnu::noinline]] void bare_exp(const double* in, double* out, long n, double base) {
  for (long k = 0; k < n; ++k)
    out[k] = std::exp(in[k] * kPerNote + kAtNote0) * base;
}

// The same with exp2, for comparison with the tuned path's one exp2 call.
[[gnu::noinline]] void bare_exp2(const double* in, double* out, long n, double base) {
  for (long k = 0; k < n; ++k)
    out[k] = std::exp2(in[k] * (1.0 / 12.0) - 5.75) * base;
}

template <void (*Loop)(const double*, double*, long, double)>
void BM_Bare(benchmark::State& state) {
  const std::vector<double>& in = glide();
  std::vector<double> out(kBlock);
  double base = 440.0;
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    Loop(in.data() + at, out.data(), kBlock, base);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    at = at + kBlock == in.size() ? 0 : at + kBlock;
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_BareExp(benchmark::State& state) {
  BM_Bare<bare_exp>(state);
}
void BM_BareExp2(benchmark::State& state) {
  BM_Bare<bare_exp2>(state);
}

// ---- the block routine -------------------------------------------------------------

void BM_FastPath(benchmark::State& state) {
  run_blocks(state, fast_converter(), glide());
}

void BM_TunedGlide(benchmark::State& state) {
  run_blocks(state, tuned_converter(), glide());
}

void BM_TunedRandom(benchmark::State& state) {
  run_blocks(state, tuned_converter(), random_notes());
}

void BM_TunedHeld(benchmark::State& state) {
  run_blocks(state, tuned_converter(), held());
}

// The host's attribute read of base on a notehz~ (attribute by name, its
// getter, the owner's getscala method, the extension store), for reference.
void BM_AttrGetFloatBase(benchmark::State& state) {
  void* object = fast_converter().object();
  t_symbol* base = gensym("base");
  for (auto _ : state)
    benchmark::DoNotOptimize(object_attr_getfloat(object, base));
}

// ---- the reverse conversion ------------------------------------------------------------

// An owner object with its tuning object (this binary's library copy).
class Tuning : public test_support::Owner {
public:
  Tuning() {
    if (x() == nullptr) {
      std::fprintf(stderr, "wirrow_bench: cannot make a tuning object\n");
      std::exit(2);
    }
  }
};

void find_archive() {
  static const bool added = [] {
    wirrow::search_path_add(WIRROW_BENCH_DATA);
    return true;
  }();
  (void)added;
}

// Installs the named scale of the shipped archive.
void install_named(t_scala* x, const char* name) {
  find_archive();
  if (!test_support::install_named(x, name)) {
    std::fprintf(stderr, "wirrow_bench: cannot load the scale %s\n", name);
    std::exit(2);
  }
}

void hznote_loop(benchmark::State& state, t_scala* x) {
  scala_set_base(x, 440.0); // mid 60, ref 69: degree 9 sounds at 440 Hz
  const std::vector<double>& hz = frequencies();
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scala_hznote(x, hz[at]));
    at = (at + 1) & (hz.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HzNote12(benchmark::State& state) {
  Tuning t;
  hznote_loop(state, t.x()); // the default scale: 12 degrees
}

void BM_HzNote579(benchmark::State& state) {
  Tuning t;
  install_named(t.x(), "gann_wolfe"); // 579 degrees
  hznote_loop(state, t.x());
}

// ---- one conversion per call -------------------------------------------------------------

// scala_notehz called once per note, as an object converting single notes
// would: the same note again (answered from the cache), and every note new.
void BM_NotehzCallHeld(benchmark::State& state) {
  Tuning t;
  for (auto _ : state)
    benchmark::DoNotOptimize(scala_notehz(t.x(), 61.3));
  state.SetItemsProcessed(state.iterations());
}

void BM_NotehzCallNew(benchmark::State& state) {
  Tuning t;
  const std::vector<double>& notes = random_notes();
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scala_notehz(t.x(), notes[at]));
    at = (at + 1) & (notes.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- paired figures ------------------------------------------------------------------

// A figure and its baseline timed in the same breath: each iteration runs
// one of them kRounds times and then the other kRounds times, the order
// alternating, so that the machine's changing speed (other work, clock
// changes) falls on both alike. Reports the ratio of the two totals, and
// the time of one run of each.
//
// Each run is made from a stack lowered by a different amount, 16 in turn.
// Why: on this kind of processor a load whose address matches an earlier
// store's in its low 12 bits waits for that store, so where the stack lies
// relative to the output (a random placement in each process) can make a
// loop of exp calls twice as slow; every figure and baseline is timed over
// the same spread of placements instead of one lucky or unlucky one.
template <class Run> [[gnu::noinline]] void run_lowered(int step, Run& run) {
  volatile unsigned char* pad =
      static_cast<unsigned char*>(alloca(static_cast<size_t>(step) * 272 + 16));
  pad[0] = 0;
  run();
}

template <class Figure, class Baseline>
void paired(benchmark::State& state, Figure&& figure, Baseline&& baseline) {
  constexpr int kRounds = 16;
  using Clock = std::chrono::steady_clock;
  Clock::duration figure_time{};
  Clock::duration baseline_time{};
  bool figure_first = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r)
      figure_first ? run_lowered(r, figure) : run_lowered(r, baseline);
    const auto middle = Clock::now();
    for (int r = 0; r < kRounds; ++r)
      figure_first ? run_lowered(r, baseline) : run_lowered(r, figure);
    const auto end = Clock::now();
    (figure_first ? figure_time : baseline_time) += middle - start;
    (figure_first ? baseline_time : figure_time) += end - middle;
    figure_first = !figure_first;
  }
  const auto ns = [](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  };
  const double runs = static_cast<double>(state.iterations()) * kRounds;
  state.counters["ratio"] = ns(figure_time) / ns(baseline_time);
  state.counters["figure_ns"] = ns(figure_time) / runs;
  state.counters["baseline_ns"] = ns(baseline_time) / runs;
}

// The output blocks of a figure and its baseline: seven places that differ
// in their address within a page, taken in turn by each side.
//
// Why: on this kind of processor a load whose address matches an earlier
// store's in its low 12 bits waits for that store, so where an output block
// lies relative to the input and the stack can more than double a loop of
// exp calls, differently in every process. Both sides see the same places.
class OutputPlaces {
public:
  static constexpr size_t kPlaces = 7;
  OutputPlaces() : memory_(kPlaces * kStride + 2 * 4096) {}
  double* place(size_t turn) {
    auto base = reinterpret_cast<std::uintptr_t>(memory_.data());
    base = (base + 4095) & ~std::uintptr_t{4095};
    return reinterpret_cast<double*>(base + (turn % kPlaces) * kStride);
  }

private:
  // Whole pages that hold a block, plus 592 bytes: 592·place mod 4096
  // differ.
  const size_t kStride = (static_cast<size_t>(kBlock) * sizeof(double) + 4095) / 4096 * 4096 + 592;
  std::vector<unsigned char> memory_;
};

// One block per call through a converter, walking through its input.
class Blocks {
public:
  Blocks(Converter& c, const std::vector<double>& in, OutputPlaces& out)
      : c_(c), in_(in), out_(out) {}
  void operator()() {
    double* out = out_.place(turn_++);
    c_.run(in_.data() + at_, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    at_ = at_ + kBlock == in_.size() ? 0 : at_ + kBlock;
  }

private:
  Converter& c_;
  const std::vector<double>& in_;
  OutputPlaces& out_;
  size_t turn_ = 0;
  size_t at_ = 0;
};

// One block per call of the bare exp loop over the glide.
class BareBlocks {
public:
  explicit BareBlocks(OutputPlaces& out) : out_(out) {}
  void operator()() {
    double* out = out_.place(turn_++);
    benchmark::DoNotOptimize(base_);
    bare_exp(glide().data() + at_, out, kBlock, base_);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    at_ = at_ + kBlock == kSamples ? 0 : at_ + kBlock;
  }

private:
  OutputPlaces& out_;
  size_t turn_ = 0;
  double base_ = 440.0;
  size_t at_ = 0;
};

// 64 reverse conversions per call, each of a new frequency.
class HzCalls {
public:
  explicit HzCalls(t_scala* x) : x_(x) { scala_set_base(x, 440.0); }
  void operator()() {
    const std::vector<double>& hz = frequencies();
    for (int k = 0; k < 64; ++k) {
      benchmark::DoNotOptimize(scala_hznote(x_, hz[at_]));
      at_ = (at_ + 1) & (hz.size() - 1);
    }
  }

private:
  t_scala* x_;
  size_t at_ = 0;
};

void BM_Pair_FastPath_vs_BareExp(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(fast_converter(), glide(), out), BareBlocks(out));
}

void BM_Pair_TunedGlide_vs_FastPath(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), glide(), out), Blocks(fast_converter(), glide(), out));
}

void BM_Pair_TunedRandom_vs_FastPath(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), random_notes(), out),
         Blocks(fast_converter(), glide(), out));
}

void BM_Pair_TunedHeld_vs_FastPath(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), held(), out), Blocks(fast_converter(), glide(), out));
}

// The tuned path against the bare exp loop of the fast path's expression.
void BM_Pair_TunedGlide_vs_BareExp(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), glide(), out), BareBlocks(out));
}

void BM_Pair_TunedRandom_vs_BareExp(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), random_notes(), out), BareBlocks(out));
}

void BM_Pair_TunedHeld_vs_BareExp(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), held(), out), BareBlocks(out));
}

void BM_Pair_HzNote579_vs_12(benchmark::State& state) {
  Tuning large;
  install_named(large.x(), "gann_wolfe");
  Tuning twelve;
  paired(state, HzCalls(large.x()), HzCalls(twelve.x()));
}

// ---- the archive ------------------------------------------------------------------------

// In a process of its own (this binary started anew, so that no archive
// has been read yet): times the first named-scale load, which opens,
// parses and searches the archive, and prints the nanoseconds.
int first_load_child() {
  find_archive();
  Tuning t;
  t_symbol* name = gensym("gann_wolfe");
  t_atomarray* list = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const long result = scala_loadnamedscale(t.x(), name, &list);
  const auto end = std::chrono::steady_clock::now();
  if (result != 0 || list == nullptr)
    return 1;
  std::printf("%lld\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
  return 0;
}

// The time the child reports, in seconds; negative when it failed.
double time_first_load() {
  int fds[2];
  if (pipe(fds) != 0)
    return -1.0;
  const pid_t pid = fork();
  if (pid < 0)
    return -1.0;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "wirrow_bench", kFirstLoadChild, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[64];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
    return -1.0;
  return std::strtod(text.c_str(), nullptr) * 1e-9;
}

void BM_ArchiveFirstLoad(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = time_first_load();
    if (seconds < 0.0) {
      state.SkipWithError("the first-load child failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_ArchiveLaterLoad(benchmark::State& state) {
  Tuning t;
  install_named(t.x(), "gann_wolfe"); // the archive is open from here on
  // Names spread over the archive, looked up in turn.
  std::vector<t_symbol*> names;
  const t_count count = dictionary_getentrycount(s_scala_archive);
  for (t_count i = 0; i < 64; ++i)
    names.push_back(dictionary_getkey(s_scala_archive, i * (count / 64)));
  size_t at = 0;
  for (auto _ : state) {
    t_atomarray* list = nullptr;
    benchmark::DoNotOptimize(scala_loadnamedscale(t.x(), names[at], &list));
    benchmark::DoNotOptimize(list);
    at = (at + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- map files -------------------------------------------------------------------------

// A keyboard-map file of 128 mapping entries, every eighth key unmapped.
std::string map_file_128() {
  std::string text = "! bench.kbm\n!\n! Size of map:\n128\n! First and last note:\n0\n127\n"
                     "! Middle note:\n60\n! Reference note:\n69\n! Reference frequency:\n440.0\n"
                     "! Formal octave degree:\n12\n! Mapping:\n";
  for (int key = 0; key < 128; ++key)
    text += key % 8 == 7 ? std::string("x\n") : std::to_string(key % 12) + "\n";
  return text;
}

void BM_MapFile128(benchmark::State& state) {
  Tuning t;
  const std::string text = map_file_128();
  t_handle handle = sysmem_newhandle(static_cast<t_count>(text.size()));
  std::memcpy(*handle, text.data(), text.size());
  const long length = static_cast<long>(text.size());
  for (auto _ : state) {
    t_atomarray* out = atomarray_new(0, nullptr);
    const long result = scala_parsemapfile(t.x(), "bench.kbm", handle, length, out);
    if (result != 0 || atomarray_getsize(out) != 7 + 128) {
      state.SkipWithError("the map file did not parse");
      object_free(out);
      break;
    }
    object_free(out);
  }
  sysmem_freehandle(handle);
  state.SetItemsProcessed(state.iterations());
}

} // namespace

// ---- side by side with the peers -------------------------------------------------

// The tuned converter's tuning as the peer's table: the base-2 logarithm of
// the frequency the converter gives each key 0 to 127.
const peer::LogTable& peer_table() {
  static const peer::LogTable table = [] {
    // Whole blocks of the converter, of which the first 128 notes count.
    const size_t n = std::max<size_t>(128, static_cast<size_t>(kBlock));
    std::vector<double> keys(n, 0.0);
    std::vector<double> hz(n);
    for (size_t k = 0; k < 128; ++k)
      keys[k] = static_cast<double>(k);
    for (size_t at = 0; at < keys.size(); at += kBlock)
      tuned_converter().run(keys.data() + at, hz.data() + at);
    peer::LogTable t{};
    for (size_t k = 0; k < t.size(); ++k)
      t[k] = std::log2(hz[k]);
    return t;
  }();
  return table;
}

// One block per call of the peer's loop, built one way or the other.
template <void (*Loop)(const peer::LogTable&, const double*, double*, long)> class PeerBlocks {
public:
  PeerBlocks(const std::vector<double>& in, OutputPlaces& out) : in_(in), out_(out) {}
  void operator()() {
    double* out = out_.place(turn_++);
    Loop(peer_table(), in_.data() + at_, out, kBlock);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    at_ = at_ + kBlock == in_.size() ? 0 : at_ + kBlock;
  }

private:
  const std::vector<double>& in_;
  OutputPlaces& out_;
  size_t turn_ = 0;
  size_t at_ = 0;
};
using PeerTable = PeerBlocks<peer::table_block>;
using PeerFastmath = PeerBlocks<peer::table_block_fastmath>;

void BM_Pair_TunedGlide_vs_PeerTable(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), glide(), out), PeerTable(glide(), out));
}

void BM_Pair_TunedRandom_vs_PeerTable(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), random_notes(), out), PeerTable(random_notes(), out));
}

void BM_Pair_TunedGlide_vs_PeerFastmath(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), glide(), out), PeerFastmath(glide(), out));
}

void BM_Pair_TunedRandom_vs_PeerFastmath(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Blocks(tuned_converter(), random_notes(), out), PeerFastmath(random_notes(), out));
}

// The exp2 alone, in the lanes the tuned block uses, over the base-2
// logarithms of the tuned block's own results for the same notes: one
// block of them per call. Every result of a bit-exact block is one such
// exp2 (times the tonic), so the ratio of this to the peer is a floor under
// peer_table_*: no block that keeps the C library's bits runs below it on
// this processor.
//
// `window`: through the window lookup of the AVX-512 one-key pass
// (window_span.h) in place of the installed exp2, each vector of a glide
// read from sixteen table entries in registers: the exp2 that pass itself
// needs, the floor under a glide there.
class Exp2Blocks {
public:
  Exp2Blocks(const std::vector<double>& notes, OutputPlaces& out, bool window = false)
      : exponents_(notes.size()), out_(out),
        window_(window ? scala_detail::exp2_window_kernel(
                             scala_detail::dispatch().target,
                             static_cast<unsigned>(scala_detail::exp2_variant_in_use()))
                       : nullptr) {
    for (size_t at = 0; at < notes.size(); at += kBlock)
      tuned_converter().run(notes.data() + at, exponents_.data() + at);
    for (double& e : exponents_)
      e = std::log2(e);
  }
  void operator()() {
    double* out = out_.place(turn_++);
    if (window_ != nullptr)
      window_(exponents_.data() + at_, out, static_cast<size_t>(kBlock));
    else
      scala_detail::exp2_span(std::span<const double>(exponents_.data() + at_, kBlock),
                              std::span<double>(out, kBlock));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    at_ = at_ + kBlock == exponents_.size() ? 0 : at_ + kBlock;
  }

private:
  std::vector<double> exponents_;
  OutputPlaces& out_;
  scala_detail::VexpKernel window_;
  size_t turn_ = 0;
  size_t at_ = 0;
};

// Registered only where the window lookup exists (AVX-512, exp2 in lanes).
void BM_Pair_Exp2GlideWindow_vs_PeerTable(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Exp2Blocks(glide(), out, true), PeerTable(glide(), out));
}

void BM_Pair_Exp2Glide_vs_PeerTable(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Exp2Blocks(glide(), out), PeerTable(glide(), out));
}

void BM_Pair_Exp2Random_vs_PeerTable(benchmark::State& state) {
  OutputPlaces out;
  paired(state, Exp2Blocks(random_notes(), out), PeerTable(random_notes(), out));
}

// Whether this processor runs the fast-math peer's instructions (built for
// AVX2 with FMA on x86). Why asked: the benchmark binary must still run on
// a processor without them, with those two figures left out.
bool fastmath_peer_runs() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return true;
#endif
}

const bool fastmath_registered = [] {
  if (fastmath_peer_runs()) {
    benchmark::RegisterBenchmark("BM_Pair_TunedGlide_vs_PeerFastmath",
                                 BM_Pair_TunedGlide_vs_PeerFastmath);
    benchmark::RegisterBenchmark("BM_Pair_TunedRandom_vs_PeerFastmath",
                                 BM_Pair_TunedRandom_vs_PeerFastmath);
  }
  return true;
}();

// Objects of one tuning, as a patch with one object per voice, each
// converting one block of random notes in turn, against one object
// converting as many blocks: the ratio is what a voice costs among many
// against alone. And objects of as many tunings (each its own scale, so
// each its own shared tables), against the same one object.
constexpr size_t kVoices = 256;

// A tuned converter whose 12 degrees lie `detune` cents above 12 equal
// steps (0: the tuned converter's own tuning) under its 12-key map.
std::unique_ptr<Converter> voice(double detune) {
  auto made = std::make_unique<Converter>();
  std::vector<t_atom> scale{L(12)};
  for (long k = 1; k <= 12; ++k) {
    scale.push_back(k == 12 ? L(1200) : F(100.0 * static_cast<double>(k) + detune));
    scale.push_back(L(0));
  }
  set_attr(made->object(), "scale", detune == 0.0 ? test_support::default_scale_list() : scale);
  std::vector<t_atom> map{L(12), L(0), L(127), L(60), L(69), F(440.0), L(12)};
  for (long key = 0; key < 12; ++key)
    map.push_back(L(key));
  set_attr(made->object(), "map", map);
  return made;
}

// `count` voices, of one tuning or each of its own.
std::vector<std::unique_ptr<Converter>>& voices(size_t count, bool tunings) {
  static std::map<std::pair<size_t, bool>, std::vector<std::unique_ptr<Converter>>>* const all =
      new std::map<std::pair<size_t, bool>, std::vector<std::unique_ptr<Converter>>>;
  auto& v = (*all)[{count, tunings}];
  for (size_t i = v.size(); i < count; ++i)
    v.push_back(voice(tunings ? 0.01 * static_cast<double>(i + 1) : 0.0));
  return v;
}

class VoiceBlocks {
public:
  // many: each block through the next of `count` voices; otherwise every
  // block through the tuned converter.
  VoiceBlocks(bool many, size_t count, bool tunings, OutputPlaces& out)
      : many_(many), count_(count), voices_(voices(many ? count : 0, tunings)), out_(out) {}
  void operator()() {
    for (size_t v = 0; v < count_; ++v) {
      Converter& c = many_ ? *voices_[v] : tuned_converter();
      double* out = out_.place(turn_++);
      c.run(random_notes().data() + at_, out);
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
      at_ = at_ + kBlock == kSamples ? 0 : at_ + kBlock;
    }
  }

private:
  bool many_;
  size_t count_;
  std::vector<std::unique_ptr<Converter>>& voices_;
  OutputPlaces& out_;
  size_t turn_ = 0;
  size_t at_ = 0;
};

void BM_Pair_Voices256_vs_1_Random(benchmark::State& state) {
  OutputPlaces out;
  paired(state, VoiceBlocks(true, kVoices, false, out), VoiceBlocks(false, kVoices, false, out));
}

void BM_Pair_Voices1024_vs_1_Random(benchmark::State& state) {
  OutputPlaces out;
  paired(state, VoiceBlocks(true, 1024, false, out), VoiceBlocks(false, 1024, false, out));
}

void BM_Pair_Voices256Tunings_vs_1_Random(benchmark::State& state) {
  OutputPlaces out;
  paired(state, VoiceBlocks(true, kVoices, true, out), VoiceBlocks(false, kVoices, true, out));
}

BENCHMARK(BM_BareExp);
BENCHMARK(BM_BareExp2);
BENCHMARK(BM_FastPath);
BENCHMARK(BM_TunedGlide);
BENCHMARK(BM_TunedRandom);
BENCHMARK(BM_TunedHeld);
BENCHMARK(BM_AttrGetFloatBase);
BENCHMARK(BM_HzNote12);
BENCHMARK(BM_HzNote579);
BENCHMARK(BM_NotehzCallHeld);
BENCHMARK(BM_NotehzCallNew);
BENCHMARK(BM_Pair_FastPath_vs_BareExp);
BENCHMARK(BM_Pair_TunedGlide_vs_FastPath);
BENCHMARK(BM_Pair_TunedRandom_vs_FastPath);
BENCHMARK(BM_Pair_TunedHeld_vs_FastPath);
BENCHMARK(BM_Pair_TunedGlide_vs_BareExp);
BENCHMARK(BM_Pair_TunedRandom_vs_BareExp);
BENCHMARK(BM_Pair_TunedHeld_vs_BareExp);
BENCHMARK(BM_Pair_HzNote579_vs_12);
BENCHMARK(BM_Pair_TunedGlide_vs_PeerTable);
BENCHMARK(BM_Pair_TunedRandom_vs_PeerTable);
BENCHMARK(BM_Pair_Exp2Glide_vs_PeerTable);
BENCHMARK(BM_Pair_Exp2Random_vs_PeerTable);
BENCHMARK(BM_Pair_Voices256_vs_1_Random);
BENCHMARK(BM_Pair_Voices1024_vs_1_Random);
BENCHMARK(BM_Pair_Voices256Tunings_vs_1_Random);
BENCHMARK(BM_ArchiveFirstLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveLaterLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapFile128)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], kFirstLoadChild) == 0)
    return first_load_child();
  // Only now: the library's choice of kernels is made when it loads, which
  // may come after this file's static objects.
  if (scala_detail::exp2_variant_in_use() >= 0 &&
      scala_detail::exp2_window_kernel(
          scala_detail::dispatch().target,
          static_cast<unsigned>(scala_detail::exp2_variant_in_use())) != nullptr)
    benchmark::RegisterBenchmark("BM_Pair_Exp2GlideWindow_vs_PeerTable",
                                 BM_Pair_Exp2GlideWindow_vs_PeerTable);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
