// Library-internal: the load-time check of a kernel against the C library
// of the running process, bit for bit, and the calls it compares with.
// For the load-time choice (install.h), the tests and the tools. Not
// installed.
#pragma once

#include <span>

#include "audio/kernel_types.h"

namespace scala_detail {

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

// The calls compared with: std::exp and std::exp2 through a pointer, so
// that the compiler cannot evaluate a constant argument itself (its
// rounding is not necessarily the library's). [any thread]
double libm_exp(double x);
double libm_exp2(double x);

} // namespace scala_detail
