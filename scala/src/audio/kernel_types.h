// Library-internal: the types of the vector kernels, the candidates the
// load-time check tries and what a block pass gives back. The kernels
// themselves are in simd/kernels-inl.h. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scala_detail {

// A candidate kernel: out[k] from in[k] for k < n, any n, in == out
// allowed. simd/kernels-inl.h holds the kernels of every variant.
using VexpKernel = void (*)(const double* in, double* out, std::size_t n);

// A fast-path kernel: out[k] = exp(in[k] * per + at) * scale for k < n,
// any n, in == out allowed; returns the sum of the squares of in[k] (see
// exp_affine_lanes), lane j the notes k = j mod lanes, the lanes then
// added by halves (lane j of the first half to lane j of the second, and
// again down to one).
using VexpAffineKernel = double (*)(const double* in, double* out, std::size_t n, double per,
                                    double at, double scale);

class Forward;
enum class PassKind : std::uint8_t;

// What a block pass served: how many notes, and whether every frequency it
// gave them is known to be positive and normal (DBL_MIN ≤ hz ≤ DBL_MAX),
// which the block's cleaning then need not check again; false: not known.
struct Served {
  long notes;
  bool usable;
};

// A block pass (passes.h): the frequencies of the first notes of in[0..n)
// into hz; returns what it served.
using PassesKernel = Served (*)(const Forward& c, PassKind kind, const double* in, double* hz,
                                long n);

// A kernel, the steps it fuses (see ExpStep and Exp2Step in
// simd/exp_steps.h), and what is built on the same lanes: for exp the
// fast-path kernel (null: exp_affine_scaled goes through `kernel`), for
// exp2 the block passes ([Limited] false and true; null: the passes hand
// their exponents to exp2_span). The check tries the kernel and the fast
// path, and installs all or none; the passes evaluate the kernel's steps
// inline, so the check of the kernel vouches for their bits. `lanes`: the
// kernels' width.
struct VexpCandidate {
  VexpKernel kernel;
  unsigned fused;
  VexpAffineKernel affine = nullptr;
  PassesKernel passes = nullptr;
  PassesKernel passes_limited = nullptr;
  unsigned lanes = 4;
};

} // namespace scala_detail
