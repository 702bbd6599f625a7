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
// in libm_check.h, the choice in install.h and simd/dispatch.h). Values
// outside the range the lanes handle (NaN, infinities, tiny arguments,
// results near overflow and underflow) go to the scalar call one by one.
// Where no candidate matches, every call is the scalar one.
#pragma once

#include <cstddef>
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

// The fused steps of the exp resp. exp2 kernel in use, or -1 when the
// scalar path is on (forced off included). [any thread]
int exp_variant_in_use();
int exp2_variant_in_use();

} // namespace scala_detail
