// Library-internal: how a block's output buffer lies against its input,
// which decides how far a route may read ahead before it writes. Not
// installed.
#pragma once

#include <cstdint>

namespace scala_detail {

// Where `out` starts relative to `in`, in samples, when it begins inside
// (in, in + n); 0 otherwise (the same buffer, out before in, or apart).
// Such a block's later inputs are its earlier outputs. [any thread]
inline long overlap_ahead(const double* in, const double* out, long n) {
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  if (o <= i || o >= i + static_cast<std::uintptr_t>(n) * sizeof(double))
    return 0;
  return static_cast<long>((o - i) / sizeof(double));
}

// Whether in[0..n) and out[0..n) share no memory at all. [any thread]
inline bool apart(const double* in, const double* out, long n) {
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  const auto bytes = static_cast<std::uintptr_t>(n) * sizeof(double);
  return o + bytes <= i || o >= i + bytes;
}

} // namespace scala_detail
