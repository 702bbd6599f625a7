// The long bit-identity check of the vector exp and exp2 at the target the
// library runs (WIRROW_SIMD chooses it; bench/run runs this once per
// target): at least 10^9 inputs each, through the path the conversions
// call (exp_span and exp2_span, the kernels the load-time check installed),
// against the C library's scalar calls of this process, over the ranges
// the conversions use, the table's boundaries and the edges of the range
// the lanes handle. A function the target leaves to the C library is not
// compared.
//
//   wirrow_bitcheck [SECONDS] [--seed N] [--exp-variant F] [--exp2-variant F]
//
// Where the target has it (AVX-512), exp2 is also checked through the
// window lookup of the one-key pass (window_span.h: each vector of eight
// read from its own sixteen table entries in registers), on vectors whose values
// lie within a window, at its edges, and just too wide for one (the
// fallback), printed as the function exp2_window. --seed N (default 0)
// starts every generator elsewhere, so that runs with different seeds
// check different inputs.
//
// Runs rounds of 10^9 inputs per function until SECONDS have passed (at
// least one round). Prints one line per range and function, then
// "bitcheck_mismatches N"; exits 1 when N is not 0, 2 when both vector
// paths are off (nothing would be compared). BITCHECK_THREADS sets the threads
// (default 4). --exp-variant and --exp2-variant check the kernel that
// fuses the steps F (a number, 0x... for hexadecimal) in place of the
// installed one: how often another choice of fused steps differs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/check_random.h"
#include "audio/kernel_types.h"
#include "audio/libm_check.h"
#include "audio/simd/dispatch.h"
#include "audio/simd/exp_steps.h"
#include "audio/simd/variants.h"
#include "audio/simd/window_span.h"
#include "audio/vexp.h"
#include "scala/vector.h"

namespace {

using scala_detail::libm_exp;
using scala_detail::libm_exp2;

constexpr std::uint64_t kPerRound = 1'000'000'000;
constexpr std::size_t kBatch = 1024;

using Random = scala_detail::CheckRandom;
using scala_detail::nudge;

constexpr double kExpN = 0x1.71547652b82fep7; // 128/ln2, the reduction's factor

// A range of inputs: its name, its share of a round in thousandths, and a
// generator of one input.
struct Range {
  const char* name;
  int share;
  double (*make)(Random&);
};

// exp: the fast path's and the tuned path's arguments (note·ln2/12 plus a
// constant, any note a controller or a glide can give, fractions
// included), the whole range, halfway between table points (where the
// reduction rounds), near table points (small remainders), the edges of
// the lanes' range and of overflow and underflow, and any bits.
const Range kExpRanges[] = {
    {"notes", 350,
     [](Random& r) {
       const double note = r.uniform(-24.0, 152.0);
       return (r.next() & 1) ? note * 0.057762265 + -3.985596285
                             : (note - 69.0) * 0.05776226504666211;
     }},
    {"broad", 250, [](Random& r) { return r.uniform(-760.0, 720.0); }},
    {"halfway", 150,
     [](Random& r) {
       const double j = static_cast<double>(r.integer(-70000, 70000)) + 0.5;
       return nudge(j / kExpN, r.integer(-64, 64));
     }},
    {"table_points", 50,
     [](Random& r) {
       const double j = static_cast<double>(r.integer(-70000, 70000));
       const double side = (r.next() & 1) ? 1.0 : -1.0;
       return j / kExpN +
              side * std::ldexp(r.uniform(1.0, 2.0), -static_cast<int>(r.integer(9, 40)));
     }},
    {"edges", 100,
     [](Random& r) {
       static constexpr double edges[] = {
           0x1p-54, 512.0, 709.782712893384, 745.1332191019412, 708.3964185322641, 1.0};
       const double e = edges[r.next() % std::size(edges)] * ((r.next() & 1) ? 1.0 : -1.0);
       return nudge(e, r.integer(-(1 << 20), 1 << 20));
     }},
    {"bits", 100,
     [](Random& r) {
       const std::uint64_t b = r.next();
       double x;
       std::memcpy(&x, &b, sizeof x);
       return x;
     }},
};

// exp2: the offsets of scale degrees plus whole octaves (any fraction, and
// whole cents), the whole range, halfway between table points, near table
// points, the edges, and any bits.
const Range kExp2Ranges[] = {
    {"octave_offsets", 350,
     [](Random& r) {
       return (r.next() & 1) ? r.uniform(-12.0, 12.0)
                             : static_cast<double>(r.integer(-14400, 14400)) / 1200.0 +
                                   static_cast<double>(r.integer(-10, 10));
     }},
    {"broad", 250, [](Random& r) { return r.uniform(-1100.0, 1100.0); }},
    {"halfway", 150,
     [](Random& r) {
       const double j = static_cast<double>(r.integer(-65000, 65000)) + 0.5;
       return nudge(j / 128.0, r.integer(-64, 64));
     }},
    {"table_points", 50,
     [](Random& r) {
       const double j = static_cast<double>(r.integer(-65000, 65000));
       const double side = (r.next() & 1) ? 1.0 : -1.0;
       return j / 128.0 +
              side * std::ldexp(r.uniform(1.0, 2.0), -static_cast<int>(r.integer(9, 40)));
     }},
    {"edges", 100,
     [](Random& r) {
       static constexpr double edges[] = {0x1p-54, 512.0, 928.0, 1024.0, 1022.0, 1075.0, 1.0};
       const double e = edges[r.next() % std::size(edges)] * ((r.next() & 1) ? 1.0 : -1.0);
       return nudge(e, r.integer(-(1 << 20), 1 << 20));
     }},
    {"bits", 100,
     [](Random& r) {
       const std::uint64_t b = r.next();
       double x;
       std::memcpy(&x, &b, sizeof x);
       return x;
     }},
};

// exp2 through the window: vectors of eight values whose table points
// (x·128 rounded) lie among sixteen from a random point of the notes'
// range (any place within, the first and last points' edges), and vectors
// sixteen or seventeen points wide, which the window must refuse. Each
// thread's generator serves one vector's values in a row (the batches hold
// whole vectors), the first of each choosing its window.
double window_value(Random& r, int kind) {
  thread_local int place = 0;
  thread_local double first = 0.0;
  thread_local double width = 0.0;
  if (place++ % 8 == 0) {
    first = static_cast<double>(r.integer(-2000 * 128, 2000 * 128));
    width = kind == 2 ? static_cast<double>(r.integer(16, 17)) : 16.0;
  }
  double point = 0.0;
  if (kind == 1) {
    // The window's ends: the first point's lower half and the last's upper.
    point =
        (r.next() & 1)
            ? first - 0.5 + std::ldexp(r.uniform(0.0, 1.0), -static_cast<int>(r.integer(0, 40)))
            : first + 15.5 - std::ldexp(r.uniform(0.0, 1.0), -static_cast<int>(r.integer(0, 40)));
  } else {
    point = first - 0.5 + r.uniform(0.0, width);
  }
  return point / 128.0;
}
const Range kExp2WindowRanges[] = {
    {"within", 600, [](Random& r) { return window_value(r, 0); }},
    {"window_edges", 250, [](Random& r) { return window_value(r, 1); }},
    {"too_wide", 150, [](Random& r) { return window_value(r, 2); }},
};

// What --seed adds to every generator's start.
std::uint64_t g_seed = 0;

// The kernel each function is checked through: null for the installed
// path (exp_span, exp2_span).
scala_detail::VexpKernel g_exp_kernel = nullptr;
scala_detail::VexpKernel g_exp2_kernel = nullptr;
int g_exp2_variant = -1; // the variant --exp2-variant names, -1: none

struct Tally {
  std::atomic<std::uint64_t> inputs{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> first{0}; // bits of the first mismatching input
};

// `count` inputs of `range` from `threads` threads, round `round`.
// `kernel`: the one to check instead of exp_kernel or exp2_kernel.
void check(const Range& range, bool binary, std::uint64_t count, int threads, int round,
           Tally& tally, scala_detail::VexpKernel kernel = nullptr) {
  auto work = [&](int id) {
    Random random{(0x6269746368656b00u ^ (static_cast<std::uint64_t>(round) << 32) ^
                   (static_cast<std::uint64_t>(id) << 16) ^
                   static_cast<std::uint64_t>(range.share) ^ (binary ? 0x8000000000000000u : 0) ^
                   (kernel != nullptr ? 0x4000000000000000u : 0)) +
                  g_seed * 0x9e3779b97f4a7c15u};
    std::vector<double> in(kBatch), out(kBatch);
    const std::uint64_t mine = count / static_cast<std::uint64_t>(threads) + 1;
    std::uint64_t mismatches = 0;
    for (std::uint64_t done = 0; done < mine; done += kBatch) {
      for (double& x : in)
        x = range.make(random);
      if (kernel != nullptr) // the window kernel: one window a vector of eight
        for (std::size_t k = 0; k < in.size(); k += 8)
          kernel(in.data() + k, out.data() + k, 8);
      else if (binary ? g_exp2_kernel != nullptr : g_exp_kernel != nullptr)
        (binary ? g_exp2_kernel : g_exp_kernel)(in.data(), out.data(), in.size());
      else if (binary)
        scala_detail::exp2_span(in, out);
      else
        scala_detail::exp_span(in, out);
      for (std::size_t k = 0; k < kBatch; ++k) {
        const double want = binary ? libm_exp2(in[k]) : libm_exp(in[k]);
        if (std::memcmp(&want, &out[k], sizeof want) != 0) {
          if (mismatches++ == 0) {
            std::uint64_t b;
            std::memcpy(&b, &in[k], sizeof b);
            tally.first.store(b);
          }
        }
      }
    }
    tally.inputs += (mine + kBatch - 1) / kBatch * kBatch;
    tally.mismatches += mismatches;
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back(work, t);
  for (auto& t : pool)
    t.join();
}

} // namespace

int main(int argc, char** argv) {
  double seconds = 0.0;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if ((arg == "--exp-variant" || arg == "--exp2-variant") && k + 1 < argc) {
      const unsigned long f = std::strtoul(argv[++k], nullptr, 0);
      const bool binary = arg == "--exp2-variant";
      const scala_detail::SimdTarget target = scala_detail::dispatch().target;
      const auto variants =
          binary ? scala_detail::exp2_variants(target) : scala_detail::exp_variants(target);
      if (f >= variants.size()) {
        std::fprintf(stderr, "wirrow_bitcheck: no such variant at %s: %s\n",
                     scala_detail::name_of(target), argv[k]);
        return 2;
      }
      (binary ? g_exp2_kernel : g_exp_kernel) = variants[f];
      if (binary)
        g_exp2_variant = static_cast<int>(f);
      std::printf("# %s through the variant 0x%lx\n", binary ? "exp2" : "exp", f);
    } else if (arg == "--seed" && k + 1 < argc) {
      g_seed = std::strtoull(argv[++k], nullptr, 0);
      std::printf("# seed %llu\n", static_cast<unsigned long long>(g_seed));
    } else if (arg[0] != '-') {
      seconds = std::atof(arg.c_str());
    } else {
      std::fprintf(stderr, "usage: wirrow_bitcheck [SECONDS] [--seed N] [--exp-variant F] "
                           "[--exp2-variant F]\n");
      return 2;
    }
  }
  const char* threads_env = std::getenv("BITCHECK_THREADS");
  const int threads = std::max(1, threads_env != nullptr ? std::atoi(threads_env) : 4);
  const bool exp_on = scala_detail::vector_exp_on() || g_exp_kernel != nullptr;
  const bool exp2_on = scala_detail::vector_exp2_on() || g_exp2_kernel != nullptr;
  if (!exp_on && !exp2_on) {
    std::printf("the vector paths are off (%s): nothing to compare\n", scala_vector_report());
    return 2;
  }
  std::printf("# %s, %d threads\n", scala_vector_report(), threads);

  struct Function {
    const char* name;
    std::span<const Range> ranges;
    bool binary;
    scala_detail::VexpKernel kernel; // null: the installed path or the variant asked for
  };
  std::vector<Function> functions;
  if (exp_on)
    functions.push_back({"exp", kExpRanges, false, nullptr});
  if (exp2_on)
    functions.push_back({"exp2", kExp2Ranges, true, nullptr});
  // The window route in the variant checked (the installed one unless
  // --exp2-variant names another).
  const int window_fused =
      g_exp2_variant >= 0 ? g_exp2_variant : scala_detail::exp2_variant_in_use();
  const scala_detail::VexpKernel window =
      window_fused >= 0 ? scala_detail::exp2_window_kernel(scala_detail::dispatch().target,
                                                           static_cast<unsigned>(window_fused))
                        : nullptr;
  if (window != nullptr)
    functions.push_back({"exp2_window", kExp2WindowRanges, true, window});
  std::vector<Tally> tallies(std::size(kExpRanges) + std::size(kExp2Ranges) +
                             std::size(kExp2WindowRanges));

  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  do {
    std::size_t t = 0;
    for (const Function& f : functions)
      for (const Range& range : f.ranges)
        check(range, f.binary, kPerRound / 1000 * static_cast<std::uint64_t>(range.share), threads,
              rounds, tallies[t++], f.kernel);
    ++rounds;
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds);

  std::uint64_t total = 0;
  std::size_t t = 0;
  for (const Function& f : functions) {
    std::uint64_t inputs = 0;
    for (const Range& range : f.ranges) {
      const Tally& tally = tallies[t++];
      inputs += tally.inputs;
      total += tally.mismatches;
      std::printf("%s %s: %llu inputs, %llu mismatches", f.name, range.name,
                  static_cast<unsigned long long>(tally.inputs.load()),
                  static_cast<unsigned long long>(tally.mismatches.load()));
      if (tally.mismatches != 0) {
        const std::uint64_t b = tally.first.load();
        double x;
        std::memcpy(&x, &b, sizeof x);
        std::printf(" (first at %a)", x);
      }
      std::printf("\n");
    }
    std::printf("%s: %llu inputs in all\n", f.name, static_cast<unsigned long long>(inputs));
  }
  std::printf("# %d round(s) in %.1f s\n", rounds,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::printf("bitcheck_mismatches %llu\n", static_cast<unsigned long long>(total));
  return total == 0 ? 0 : 1;
}
