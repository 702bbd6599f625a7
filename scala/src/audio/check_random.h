// Library-internal: the one generator of deterministic inputs that the
// load-time check and the tools that search and check the kernels draw
// from. Not installed.
#pragma once

#include <cstdint>
#include <cstring>

namespace scala_detail {

// Deterministic pseudo-random inputs (splitmix64), for the load-time check
// and the tools that search and check the kernels over long runs, so that
// all of them draw from one generator. [any thread] One per thread.
struct CheckRandom {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
  }
  // Uniform in [lo, hi], both included.
  std::int64_t integer(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Any bit pattern, NaNs and infinities included.
  double bits() {
    const std::uint64_t b = next();
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  }
};

// x moved by `ulps` representable doubles (same sign, finite x). [any thread]
inline double nudge(double x, std::int64_t ulps) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  b += static_cast<std::uint64_t>(ulps);
  std::memcpy(&x, &b, sizeof x);
  return x;
}

} // namespace scala_detail
