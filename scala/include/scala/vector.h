// The tuning library's vector kernels as a program sees them: the
// arithmetic of equal temperament that the block routine's fast path
// runs (scala_sound_block, convert.h), and what the library chose to run
// its kernels with.
#pragma once

#include <stddef.h>

extern "C" {

// Equal temperament as the fast path computes it: the frequency of note
// n under base b is exp(n · SCALA_ET_PER_NOTE + SCALA_ET_AT_NOTE0) · b, the
// multiplication, the addition, exp and the multiplication each rounded in
// that order (note 69 gives b exactly).
inline constexpr double SCALA_ET_PER_NOTE = 0.057762265;
inline constexpr double SCALA_ET_AT_NOTE0 = -3.985596285;

// What the library runs its kernels with, as one line: the vector target
// and the variant of fused steps of exp and exp2 that the load-time check
// found to give the C library's bits, e.g. "avx2 (exp fused, exp2 plain)",
// or "scalar (exp and exp2 from the C library)". Chosen when the library
// loads: the best target this processor runs, or the one the environment
// names (WIRROW_SIMD=scalar|ssse3|sse4|avx2|avx512|neon, at or below the best;
// WIRROW_SCALAR_EXP=1 means scalar, WIRROW_FOUR_LANES=1 avx2 at most). The
// string stays valid for the life of the process. [any thread]
const char* scala_vector_report(void);

} // extern "C"
