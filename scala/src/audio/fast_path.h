// Library-internal: equal temperament from the base, the route of every
// block without a tuning in effect. Not installed.
#pragma once

namespace scala_detail {

// out[k] = the equal-tempered frequency of in[k] under `base`, cleaned
// (clean_fast), for k < n: exp(in[k] · SCALA_ET_PER_NOTE +
// SCALA_ET_AT_NOTE0) · base, each step rounded in that order, bit for bit
// as one value at a time. The buffers may be the same or overlap in any
// way: each output is computed from its input as it is when its turn
// comes. n ≤ 0 does nothing. [audio thread] No lock, no allocation, no
// system call.
void equal_tempered_block(const double* in, double* out, long n, double base);

} // namespace scala_detail
