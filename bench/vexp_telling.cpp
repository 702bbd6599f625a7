// Finds inputs that tell the variants of fused steps of the vector exp and
// exp2 apart, at the target the library runs (WIRROW_SIMD chooses it): for the variant the C
// library of this process runs and each step, an input where fusing that step the other way changes
// the result. Some steps change one result in about 10^12 (their rounding error is far below the
// last bit of the result), so the search runs on all the threads it is given, near the points where
// the reduction's remainder is largest. The inputs it prints go into the check in
// scala/src/audio/vexp.cpp when the C library changes.
//
//   wirrow_vexp_telling [THREADS] [SECONDS_PER_STEP]
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "audio/kernel_types.h"
#include "audio/libm_check.h"
#include "audio/simd/dispatch.h"
#include "audio/simd/exp_steps.h"
#include "audio/simd/variants.h"

namespace {

using scala_detail::kExpReduceHigh;
using scala_detail::libm_exp;
using scala_detail::libm_exp2;
using Lanes = scala_detail::VexpKernel;

using Random = scala_detail::CheckRandom;

// The remainder r for which r^n·(a + r·b) is (m + 1/2)·2^-61, halfway
// between two representable values of the sum it is added to (for
// 2^-9 <= |sum| < 2^-8): where fusing that product or its coefficients
// the other way may move the sum by one unit.
long double halfway_remainder(std::uint64_t m, int n, long double a, long double b) {
  const long double target = (static_cast<long double>(m) + 0.5L) * 0x1p-61L;
  long double r = std::pow(target / a, 1.0L / n);
  for (int k = 0; k < 4; ++k) { // Newton on f(r) = r^n(a + r·b) - target
    const long double rn = std::pow(r, static_cast<long double>(n));
    const long double f = rn * (a + r * b) - target;
    const long double df = n * rn / r * a + (n + 1) * rn * b;
    r -= f / df;
  }
  return r;
}

// How candidates are made, by what the step's rounding needs to show.
enum class Kind {
  kHalfway,     // right at a halfway point between two table points,
                // where the rounding of k itself may change
  kRun,         // a run of values next to one (largest remainder)
  kTablePoints, // near table points, k large (the reduction's low part)
  kSquare,      // the term of r² halfway between two units of the sum
  kFourth,      // the term of r⁴ so
};

Kind kind_for(bool binary, unsigned step) {
  using namespace scala_detail;
  if (binary)
    return step == kExp2Poly23 || step == kExp2Sum23   ? Kind::kSquare
           : step == kExp2Poly45 || step == kExp2Sum45 ? Kind::kFourth
                                                       : Kind::kRun;
  switch (step) {
  case kExpRound:
    return Kind::kHalfway;
  case kExpReduceLow:
    return Kind::kTablePoints;
  case kExpPoly23:
  case kExpSum23:
    return Kind::kSquare;
  case kExpPoly45:
  case kExpSum45:
    return Kind::kFourth;
  default:
    return Kind::kRun;
  }
}

// Candidates, four at a time, passed to try4 until it returns true.
template <class Try> void candidates(bool binary, Kind kind, Random& random, Try&& try4) {
  auto run = [&](double x0, std::int64_t side, std::int64_t start, std::int64_t count) {
    std::uint64_t b;
    std::memcpy(&b, &x0, sizeof b);
    for (std::int64_t k = 0; k < count; k += 4) {
      alignas(32) double xs[4];
      for (int l = 0; l < 4; ++l) {
        const std::uint64_t bits = b + static_cast<std::uint64_t>(side * (start + k + l));
        std::memcpy(&xs[l], &bits, sizeof bits);
      }
      if (try4(xs))
        return true;
    }
    return false;
  };
  const double j =
      static_cast<double>(static_cast<std::int64_t>(random.next() % 120000) - 60000) + 0.5;
  const double halfway = binary ? j / 128.0 : j / 0x1.71547652b82fep7;
  const std::int64_t side = (random.next() & 1) ? 1 : -1;
  switch (kind) {
  case Kind::kHalfway:
    run(halfway, side, 0, 16);
    return;
  case Kind::kRun:
    run(halfway, side, static_cast<std::int64_t>(random.next() % (1u << 20)), 4096);
    return;
  case Kind::kTablePoints: {
    // The rounding of k·(ln2/N, low part) shows only where the remainder
    // is small, and its effect is the same for every remainder of one
    // binade (the high part is a multiple of x's unit): one look at the
    // remainder per binade, and a run of the binade where it differs.
    const double x0 = (j - 0.5) / 0x1.71547652b82fep7;
    const double kd = std::nearbyint(x0 * 0x1.71547652b82fep7);
    for (int e = 9; e <= 22; ++e) {
      const double x = x0 + static_cast<double>(side) * std::ldexp(1.5, -e);
      const double high = x + kd * -0x1.62e42fefa0000p-8;
      if (high + kd * -0x1.cf79abc9e3b3ap-47 == std::fma(kd, -0x1.cf79abc9e3b3ap-47, high))
        continue;
      if (run(x, 1, 0, std::int64_t{1} << std::min(e + 3, 24)))
        return;
    }
    return;
  }
  case Kind::kSquare:
  case Kind::kFourth: {
    // x = -(k·ln2/N + r) with k = 0 for the term of r² (exact remainders,
    // the finest steps of x) and k = 1 for the term of r⁴ (where scale is
    // 1, the sum's unit is a fixed fraction of the result's and a change
    // of the sum never moves the result: a scale other than 1 breaks
    // that). Results below 1, whose unit is half that of results above. A
    // sweep over consecutive halfway points of the term, each remainder
    // from the previous one by Newton steps, and only those whose result
    // lies next to a rounding boundary are tried.
    const int n = kind == Kind::kSquare ? 2 : 4;
    const int k = kind == Kind::kSquare ? 0 : 1;
    const long double c1 = binary ? 0x1.62e42fefa39efp-1L : 1.0L;
    const long double c2 = binary ? 0x1.ebfbdff82c424p-3L : 0x1.ffffffffffdbdp-2L;
    const long double c3 = binary ? 0x1.c6b08d70cf4b5p-5L : 0x1.555555555543cp-3L;
    const long double c4 = binary ? 0x1.3b2abd24650ccp-7L : 0x1.55555cf172b91p-5L;
    const long double c5 = binary ? 0x1.5d7e09b4e3a84p-10L : 0x1.1111167a4d017p-7L;
    const long double point =
        k * (binary ? 1.0L / 128 : 0.693147180559945309417232121458176568L / 128);
    const int index = k == 0 ? 0 : scala_detail::kTableSize - 1;
    double tail, scale;
    std::memcpy(&tail, &scala_detail::g_vexp_table.entry[index].tail, sizeof tail);
    const std::uint64_t scale_bits =
        scala_detail::g_vexp_table.entry[index].scale -
        (static_cast<std::uint64_t>(k) << (52 - scala_detail::kTableBits));
    std::memcpy(&scale, &scale_bits, sizeof scale);
    // With x = -(point + r) the term is r^n·(a - r·b).
    const long double a = n == 2 ? c2 : c4;
    const long double b = n == 2 ? c3 : c5;
    std::uint64_t m = n == 2 ? (std::uint64_t{1} << 42) + random.next() % (std::uint64_t{1} << 42)
                             : (std::uint64_t{1} << 21) + random.next() % (std::uint64_t{1} << 21);
    long double r = halfway_remainder(m, n, a, -b);
    for (int i = 0; i < 4096; ++i, ++m) {
      const long double target = (static_cast<long double>(m) + 0.5L) * 0x1p-61L;
      for (int step = 0; step < 2; ++step) {
        const long double rn = n == 2 ? r * r : r * r * r * r;
        const long double f = rn * (a - r * b) - target;
        const long double df = n * rn / r * a - (n + 1) * rn * b;
        r -= f / df;
      }
      const auto x = static_cast<double>(-(point + r));
      const long double u = static_cast<long double>(x) + point;
      const long double t = tail + c1 * u + u * u * (c2 + u * c3) + u * u * u * u * (c4 + u * c5);
      const long double units = scale * (1.0L + t) * 0x1p53L; // the result's unit is 2^-53
      const long double place = units - std::floor(units);
      if (std::fabs(place - 0.5L) > 2.0L / 256)
        continue;
      if (run(x, 1, -1, 4))
        return;
    }
    return;
  }
  }
}

// Searches an input where a and b differ, from many threads. NaN when none
// was found in time.
double search(Lanes a, Lanes b, bool binary, Kind kind, int threads, double seconds) {
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> found_bits{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto work = [&](int id) {
    Random random{0x7465736c6c696e67u + static_cast<std::uint64_t>(id) * 0x100000001b3u};
    auto try4 = [&](const double* xs) {
      double ya[4], yb[4];
      a(xs, ya, 4);
      b(xs, yb, 4);
      int lane = 0;
      while (lane < 4 && std::memcmp(&ya[lane], &yb[lane], sizeof(double)) == 0)
        ++lane;
      if (lane == 4)
        return false;
      const double hit = xs[lane];
      std::uint64_t bits;
      std::memcpy(&bits, &hit, sizeof bits);
      found_bits.store(bits);
      done.store(true);
      return true;
    };
    for (int turn = 0; !done.load(std::memory_order_relaxed); ++turn) {
      if ((turn & 63) == 0 && std::chrono::steady_clock::now() > until)
        return;
      candidates(binary, kind, random, try4);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back(work, t);
  for (auto& t : pool)
    t.join();
  if (!done.load())
    return NAN;
  const std::uint64_t bits = found_bits.load();
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The variant of `lanes` the C library runs, of those the library may
// install (every step fused or none): the one that agrees with it on a
// sample, where the two differ in about 0.07% of the results.
unsigned libm_variant(const Lanes* lanes, unsigned count, bool binary) {
  for (unsigned v : {count - 1, 0u}) {
    Random random{42};
    bool same = true;
    for (int k = 0; k < 200000 && same; ++k) {
      const double x = (static_cast<double>(random.next() >> 11) * 0x1p-53 - 0.5) * 40.0;
      double xs[4] = {x, x, x, x};
      double ys[4];
      lanes[v](xs, ys, 4);
      const double want = binary ? libm_exp2(x) : libm_exp(x);
      same = std::memcmp(&ys[0], &want, sizeof want) == 0;
    }
    if (same)
      return v;
  }
  return count;
}

void report(const char* name, const Lanes* lanes, unsigned count, unsigned steps, bool binary,
            int threads, double seconds) {
  const unsigned truth = libm_variant(lanes, count, binary);
  if (truth == count) {
    std::printf("%s: no variant matches the C library\n", name);
    return;
  }
  std::printf("%s: the C library fuses the steps 0x%x\n", name, truth);
  for (unsigned step = 1; step < (1u << steps); step <<= 1) {
    if (!binary && step == kExpReduceHigh)
      continue; // exact either way (see vexp.cpp)
    const auto started = std::chrono::steady_clock::now();
    const double x =
        search(lanes[truth], lanes[truth ^ step], binary, kind_for(binary, step), threads, seconds);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("  step 0x%x: %a (%.1f s)\n", step, x, took);
    std::fflush(stdout);
  }
}

} // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 600.0;
  const scala_detail::SimdTarget target = scala_detail::dispatch().target;
  const auto exp_lanes = scala_detail::exp_variants(target);
  const auto exp2_lanes = scala_detail::exp2_variants(target);
  if (exp_lanes.empty()) {
    std::printf("%s has no kernels with a multiply-add\n", scala_detail::name_of(target));
    return 1;
  }
  report("exp", exp_lanes.data(), 256, 8, false, threads, seconds);
  report("exp2", exp2_lanes.data(), 64, 6, true, threads, seconds);
  return 0;
}
