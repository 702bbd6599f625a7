// Library-internal: installing the kernels, the load-time choice and its
// candidates. Not installed.
#pragma once

#include <span>

#include "audio/kernel_types.h"

namespace scala_detail {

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

} // namespace scala_detail
