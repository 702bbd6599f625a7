// Library-internal: std::exp and std::exp2 a vector at a time, bit for
// bit the results of the C library of the running process. Not installed.
//
// The C library computes both with a table of 2^(i/128) and a degree-5
// polynomial; the kernels (simd/kernels-inl.h) evaluate the same steps in
// vector lanes. Whether a step is one fused multiply-add or a
// multiplication and an addition changes about 0.05% of the results, and
// the C library chooses its variant by processor when the process starts,
// so at load the library checks each candidate of its target against the
// real calls of this process and keeps only one that matches (the check
// here, the choice in simd/dispatch.h). Values outside the range the lanes
// handle (NaN, infinities, tiny arguments, results near overflow and
// underflow) go to the scalar call one by one. Where no candidate matches,
// every call is the scalar one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace scala_detail {

// out[k] = std::exp(in[k]) for k = 0..3, bit for bit (a short span). in and out are four
// doubles each, the same four or not overlapping. [any thread]
// Allocation-free, no system call.
void exp4(const double* in, double* out);

// out[k] = std::exp2(in[k]) for k = 0..3, bit for bit; as exp4.
// [any thread]
void exp2_4(const double* in, double* out);

// out[k] = std::exp(in[k]) for every k, bit for bit. out.size() must be at
// least in.size(); in and out are the same memory or do not overlap.
// [any thread] Allocation-free, no system call.
void exp_span(std::span<const double> in, std::span<double> out);

// out[k] = std::exp2(in[k]) for every k, bit for bit; as exp_span.
// [any thread]
void exp2_span(std::span<const double> in, std::span<double> out);

// out[k] = std::exp(in[k] * per + at) * scale for k < n, bit for bit that
// expression evaluated one value at a time in its order (a multiplication,
// an addition, exp, a multiplication; nothing fused). Through the fast-path
// kernel of the installed candidate when there is one (a vector at a time),
// otherwise through a fixed buffer on the stack and exp_span; either reads
// a group or chunk of inputs before writing its results: in == out is
// allowed, and out may start before in, but not inside (in, in + n).
// [any thread] Allocation-free, no system call.
void exp_affine_scaled(const double* in, double* out, std::size_t n, double per, double at,
                       double scale);

// What exp_affine_lanes did.
enum class AffineLanes {
  kOff,    // the vector path is off: nothing written
  kWithin, // converted; the sum of the notes' squares lies below the limit
  kBeyond, // converted; it does not (or is NaN)
};

// The fast path of the frequency conversion, a vector at a time: when the
// vector path of exp is on, out[k] = std::exp(in[k] * per + at) * scale for
// k < n, bit for bit as exp_affine_scaled, in one pass over the block that
// also sums the squares of in[k] and compares the sum with `limit`. Why the
// sum: it tells the caller at no further cost whether every note lies
// within a bound (each square is at most the sum, rounding being
// monotonic; a NaN or an infinite note makes it fail), without a second
// pass over the inputs. When the vector path is off, returns kOff and
// writes nothing, so that the caller can take its own scalar loops. in ==
// out is allowed, and out may start before in, but not inside (in, in + n).
// [any thread] Allocation-free, no system call.
AffineLanes exp_affine_lanes(const double* in, double* out, std::size_t n, double per, double at,
                             double scale, double limit);

// Whether exp_span resp. exp2_span run in vector lanes (false: one scalar
// call per value). [any thread]
bool vector_exp_on();
bool vector_exp2_on();

// Puts the scalar target in effect (true) or the one the load-time choice
// took back (false). For benchmarks and tests only. [main thread] Not
// while another thread converts values: a call in flight may finish on
// either path (both give the same bits).
void force_scalar_exp(bool off);

// Puts AVX2 in effect where the load-time choice took AVX-512 (true), or
// the choice back (false). For benchmarks and tests, so that the routes of
// a processor without AVX-512 run on one with it too. [main thread] As
// force_scalar_exp.
void force_four_lanes(bool narrow);

// ---- the check and its candidates, for the tests and the tools -----------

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
// which a signal object then need not check again; false: not known.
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

// The fused steps of the exp resp. exp2 kernel in use, or -1 when the
// scalar path is on (forced off included). [any thread]
int exp_variant_in_use();
int exp2_variant_in_use();

// Whether `kernel` gives the bits of this process's std::exp resp.
// std::exp2 on the check's inputs: a few thousand deterministic ones over
// the ranges the conversions use, the table's boundaries and the edges of
// the range the lanes handle, and the inputs that tell the variants apart.
// [main thread] Allocation-free.
bool matches_libm_exp(VexpKernel kernel);
bool matches_libm_exp2(VexpKernel kernel);

// Whether `affine`, `lanes` wide, gives the bits of std::exp(note * per +
// at) * scale, evaluated one value at a time, for the fast path's
// constants and a few others, over notes across the conversion's range,
// notes whose argument leaves the lanes' range, special values, and blocks
// of every length of a last vector, the sum of squares included (in the
// kernel's order). [main thread]
bool matches_libm_exp_affine(VexpAffineKernel affine, unsigned lanes);

// The inputs that tell the variants apart: for each variant other than the
// one the C library runs, at least one of them gives other bits.
std::span<const double> exp_telling_inputs();
std::span<const double> exp2_telling_inputs();

// The load-time choice again for the target in effect, with `candidates`
// in order of preference: the first that passes the check is installed,
// otherwise the scalar call. Returns whether one was installed. Tests pass
// a deliberately wrong kernel to see the scalar path stay on. Does not
// check the processor: pass only kernels it can run. [main thread] Not
// while another thread converts.
bool install_exp(std::span<const VexpCandidate> candidates);
bool install_exp2(std::span<const VexpCandidate> candidates);

// What the load-time choice tries for the target in effect, in its order
// (simd/kernels.cpp). Empty for the scalar target. [any thread]
std::span<const VexpCandidate> default_exp_candidates();
std::span<const VexpCandidate> default_exp2_candidates();

// Fills the table the kernels read, exactly (vexp.cpp). Called once, by
// the load-time choice, before any kernel runs. [main thread]
void fill_vexp_table();

// The calls compared with: std::exp and std::exp2 through a pointer, so
// that the compiler cannot evaluate a constant argument itself (its
// rounding is not necessarily the library's). [any thread]
double libm_exp(double x);
double libm_exp2(double x);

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
