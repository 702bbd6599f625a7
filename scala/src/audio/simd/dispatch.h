// Library-internal: the dispatch record, the one place that says which
// kernels run. Chosen and checked once when the library loads, read by
// every route (the span exp and exp2, the fast path, the passes, the held
// fill, the results check). Not installed.
#pragma once

#include <span>
#include <string>

#include "audio/kernel_types.h"
#include "audio/simd/kernels.h"
#include "audio/simd/targets.h"
#include "audio/vexp.h"

namespace scala_detail {

// What runs. The kernels of one target, those among its candidates that
// gave the bits of this process's C library at the check (null: the C
// library's call value by value), and what is built on them.
struct Dispatch {
  SimdTarget target = SimdTarget::kScalar;
  unsigned lanes = 1;
  VexpKernel exp = nullptr;
  VexpAffineKernel affine = nullptr; // the fast path on exp's lanes; null with exp
  int exp_fused = -1;                // exp's variant (ExpStep bits), -1 when null
  VexpKernel exp2 = nullptr;
  int exp2_fused = -1;
  // The block passes ([Limited]): with exp2 in their lanes when exp2 is
  // installed (the check that installed it vouches for their bits), with
  // the exponents handed to exp2_span otherwise; null: no passes.
  PassesKernel passes[2] = {nullptr, nullptr};
  HeldKernel held = nullptr;     // never null once loaded
  UsableKernel usable = nullptr; // never null once loaded
  char report[96] = {};          // as scala_vector_report() gives it
  // Whether the jump pass reads factored jump tables from registers
  // (PassKind::kJumpFactored): where that is the faster (dispatch.cpp).
  bool factored_jumps = false;
};

// The record in effect. [any thread] Lock-free: one atomic load; read it
// once per block.
const Dispatch& dispatch();

// The target the load-time choice took (the best this processor runs, or
// lower when the environment asks for it). [any thread] after load
SimdTarget chosen_target();

// Puts the record of `target` in effect (checking its candidates first,
// the first time); false, and nothing changed, when this processor or
// build does not run it. For tests and benchmarks. [main thread] Not while
// another thread converts (a block in flight may finish on either record;
// both give the same bits).
bool use_target(SimdTarget target);

// Makes the jump pass of every target's record read factored jump tables
// (true) or never (false); reset_factored_jumps() puts back what the
// library loaded with (WIRROW_FACTORED_JUMPS, else each target's own
// choice). For tests, which run the factored read where it is not the
// faster, and benchmarks. [main thread] As use_target.
void use_factored_jumps(bool on);
void reset_factored_jumps();

// What the load-time choice makes of the environment's settings, for a
// processor whose best target is `best` (tests): WIRROW_SIMD=NAME (a
// target at or below `best`), WIRROW_SCALAR_EXP=1 (scalar) and
// WIRROW_FOUR_LANES=1 (avx2 at most); the lowest of those given. A name it
// does not know, or a target this processor does not run, leaves `best`
// and writes a line to `complaint` (empty otherwise). [any thread]
SimdTarget target_from_settings(const char* simd, const char* scalar_exp, const char* four_lanes,
                                SimdTarget best, std::string& complaint);

} // namespace scala_detail
