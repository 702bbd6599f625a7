// The dispatch record: the targets this processor runs, the load-time
// choice and check, the settings that lower it, and the record's report.
#include "audio/simd/dispatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audio/forward.h"
#include "audio/install.h"
#include "audio/kernel_types.h"
#include "audio/libm_check.h"
#include "audio/ranges.h"
#include "audio/simd/exp_steps.h"
#include "audio/vexp.h"
#include "scala/vector.h"

namespace scala_detail {

namespace {

constexpr const char* kNames[kSimdTargets] = {"scalar", "ssse3", "sse4", "avx2", "avx512", "neon"};

// Whether the processor has every instruction set a target's kernels are
// compiled for. Why not the vector library's own detection: it needs its
// shared library at run time, which the plug-in and the Pd external would
// then carry. Why SSE4 without AES and PCLMUL, which the vector library's
// SSE4 is compiled for too: the kernels use neither, and processors
// without them (Nehalem) then still run two lanes.
bool processor_has(SimdTarget target) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  const auto has = [](bool flag) { return flag; };
  const bool ssse3 = has(__builtin_cpu_supports("ssse3"));
  const bool sse4 =
      ssse3 && has(__builtin_cpu_supports("sse4.1")) && has(__builtin_cpu_supports("sse4.2"));
  // F16C, which the vector library's AVX2 is compiled for too, is not
  // asked (not every compiler can): the kernels use none of it, and every
  // processor with AVX2, FMA and BMI2 met so far has it.
  const bool avx2 = sse4 && has(__builtin_cpu_supports("avx")) &&
                    has(__builtin_cpu_supports("avx2")) && has(__builtin_cpu_supports("fma")) &&
                    has(__builtin_cpu_supports("bmi")) && has(__builtin_cpu_supports("bmi2"));
  const bool avx512 =
      avx2 && has(__builtin_cpu_supports("avx512f")) && has(__builtin_cpu_supports("avx512vl")) &&
      has(__builtin_cpu_supports("avx512dq")) && has(__builtin_cpu_supports("avx512bw"));
  switch (target) {
  case SimdTarget::kScalar:
    return true;
  case SimdTarget::kSsse3:
    return ssse3;
  case SimdTarget::kSse4:
    return sse4;
  case SimdTarget::kAvx2:
    return avx2;
  case SimdTarget::kAvx512:
    return avx512;
  case SimdTarget::kNeon:
    return false;
  }
  return false;
#elif defined(__aarch64__)
  // Advanced SIMD is part of every aarch64 processor.
  return target == SimdTarget::kScalar || target == SimdTarget::kNeon;
#else
  return target == SimdTarget::kScalar;
#endif
}

// The runnable targets, asked once at load (see g_load_time_choice).
struct Runnable {
  std::array<SimdTarget, kSimdTargets> list{};
  int count = 0;
  bool runs[kSimdTargets] = {};
};

Runnable find_runnable() {
  Runnable r;
  for (int t = 0; t < kSimdTargets; ++t) {
    const auto target = static_cast<SimdTarget>(t);
    if (processor_has(target) && kernels_of(target) != nullptr) {
      r.runs[t] = true;
      r.list[static_cast<std::size_t>(r.count++)] = target;
    }
  }
  return r;
}

// ---- the records ------------------------------------------------------------------

bool held_one_by_one(const double* in, double* out, long n, std::uint64_t held, double hz) {
  std::uint64_t differ = 0;
  for (long k = 0; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  std::fill(out, out + n, hz); // only now written: in and out may be the same buffer
  return true;
}

// Without a branch per value, so that the compiler may vectorize it.
bool usable_one_by_one(const double* y, long n) {
  unsigned usable = 1;
  for (long k = 0; k < n; ++k)
    usable &= static_cast<unsigned>(usable_value(y[k]));
  return usable != 0;
}

// In effect before the load-time choice (another library's initializer
// converting before this one's ran) and where no target has kernels: the C
// library's calls, no passes.
constinit Dispatch g_plain{SimdTarget::kScalar,
                           1,
                           nullptr,
                           nullptr,
                           -1,
                           nullptr,
                           -1,
                           {nullptr, nullptr},
                           &held_one_by_one,
                           &usable_one_by_one,
                           "scalar (exp and exp2 from the C library)"};

constinit Dispatch g_records[kSimdTargets];
constinit bool g_built[kSimdTargets] = {};
constinit std::atomic<const Dispatch*> g_active{&g_plain};
constinit SimdTarget g_chosen = SimdTarget::kScalar;
constinit Runnable g_runnable;

const char* variant_name(int fused, bool binary) {
  if (fused < 0)
    return "from the C library";
  if (fused == 0)
    return "plain";
  if (fused == (binary ? 63 : 255))
    return "fused";
  if (!binary && fused == static_cast<int>(kExpRoundAway | 255))
    return "fused, k rounded away from zero";
  return "partly fused";
}

void write_report(Dispatch& r) {
  if (r.exp == nullptr && r.exp2 == nullptr && r.target == SimdTarget::kScalar) {
    std::snprintf(r.report, sizeof r.report, "%s (exp and exp2 from the C library)",
                  name_of(r.target));
    return;
  }
  std::snprintf(r.report, sizeof r.report, "%s (exp %s, exp2 %s)", name_of(r.target),
                variant_name(r.exp_fused, false), variant_name(r.exp2_fused, true));
}

// Installs the first of `candidates` that gives the C library's bits into
// `r` (exp resp. exp2), or none.
void install_into(Dispatch& r, std::span<const VexpCandidate> candidates, bool binary,
                  const TargetKernels* k) {
  if (!binary) {
    r.exp = nullptr;
    r.affine = nullptr;
    r.exp_fused = -1;
  } else {
    r.exp2 = nullptr;
    r.exp2_fused = -1;
    r.passes[0] = k != nullptr ? k->span_passes[0] : nullptr;
    r.passes[1] = k != nullptr ? k->span_passes[1] : nullptr;
  }
  for (const VexpCandidate& c : candidates) {
    if (c.kernel == nullptr)
      continue;
    if (!binary) {
      if (!matches_libm_exp(c.kernel) ||
          (c.affine != nullptr && !matches_libm_exp_affine(c.affine, c.lanes)))
        continue;
      r.exp = c.kernel;
      r.affine = c.affine;
      r.exp_fused = static_cast<int>(c.fused);
    } else {
      if (!matches_libm_exp2(c.kernel))
        continue;
      r.exp2 = c.kernel;
      r.exp2_fused = static_cast<int>(c.fused);
      if (c.passes != nullptr && c.passes_limited != nullptr) {
        r.passes[0] = c.passes;
        r.passes[1] = c.passes_limited;
      }
    }
    break;
  }
  write_report(r);
}

// Where the jump pass reads factored tables from registers: eight lanes
// (random notes 0.552 → 0.497 of the table peer at 64 samples, 0.375 →
// 0.326 at 1024). Why not at four: sixteen entries take four of AVX2's
// registers a field, sixteen in all, and four permutations and three
// blends a field (measured: random notes 0.63 → 1.01 of the peer).
bool factored_jumps_by_default(SimdTarget target) {
  return target == SimdTarget::kAvx512;
}

// use_factored_jumps: -1 each target's own choice, else 0 or 1.
constinit int g_factored_setting = -1;
// What WIRROW_FACTORED_JUMPS set when the library loaded (-1: nothing).
constinit int g_factored_at_load = -1;

Dispatch& build(SimdTarget target) {
  const auto t = static_cast<std::size_t>(target);
  Dispatch& r = g_records[t];
  if (g_built[t])
    return r;
  const TargetKernels* k = kernels_of(target);
  r = g_plain;
  r.target = target;
  if (k != nullptr) {
    r.lanes = k->lanes;
    // The scalar target keeps the plain loops, which the compiler vectorizes
    // for the baseline; the one-lane kernels branch on each value.
    if (target != SimdTarget::kScalar) {
      r.held = k->held;
      r.usable = k->usable;
    }
  }
  install_into(r, k != nullptr ? k->exp : std::span<const VexpCandidate>{}, false, k);
  install_into(r, k != nullptr ? k->exp2 : std::span<const VexpCandidate>{}, true, k);
  r.factored_jumps = factored_jumps_by_default(target);
  g_built[t] = true;
  return r;
}

Dispatch& active_record() {
  return g_records[static_cast<std::size_t>(g_active.load()->target)];
}

const char* getenv_or_null(const char* name) {
  return std::getenv(name);
}

// Why a check at load rather than trusting the processor's features: the C
// library picks its own variant of exp by processor, and a variant that
// fuses other steps than ours differs in about one result in two thousand;
// a newer C library may change its steps or its table. Checking the
// kernels against the real calls of this process on inputs that tell
// every variant apart makes the vector paths exactly as good as the scalar
// call, or leaves them off. It costs some tens of microseconds, once, for
// the chosen target only (another one is checked when a test or benchmark
// asks for it).
//
// The settings are read by each copy of the library itself: a plug-in
// module has its own hidden copy, and the Pd external a renamed one, which
// no call of the loading program reaches.
struct LoadTimeChoice {
  LoadTimeChoice() {
    fill_vexp_table();
    g_runnable = find_runnable();
    const SimdTarget best = g_runnable.list[static_cast<std::size_t>(g_runnable.count - 1)];
    std::string complaint;
    g_chosen =
        target_from_settings(getenv_or_null("WIRROW_SIMD"), getenv_or_null("WIRROW_SCALAR_EXP"),
                             getenv_or_null("WIRROW_FOUR_LANES"), best, complaint);
    if (!complaint.empty())
      std::fprintf(stderr, "%s\n", complaint.c_str());
    // WIRROW_FACTORED_JUMPS=0 or 1: the jump pass never or always (where
    // the vectors are four or eight lanes wide) reads factored tables, for
    // benchmarks and diagnosis; each target's own choice otherwise.
    const char* factored = getenv_or_null("WIRROW_FACTORED_JUMPS");
    if (factored != nullptr && (std::strcmp(factored, "0") == 0 || std::strcmp(factored, "1") == 0))
      g_factored_setting = g_factored_at_load = factored[0] - '0';
    Dispatch& r = build(g_chosen);
    if (g_factored_setting >= 0)
      r.factored_jumps = g_factored_setting == 1;
    g_active.store(&r);
  }
};
const LoadTimeChoice g_load_time_choice;

} // namespace

const char* name_of(SimdTarget target) {
  const auto t = static_cast<std::size_t>(target);
  return t < std::size(kNames) ? kNames[t] : "?";
}

bool target_named(std::string_view name, SimdTarget& target) {
  for (int t = 0; t < kSimdTargets; ++t)
    if (name == kNames[t]) {
      target = static_cast<SimdTarget>(t);
      return true;
    }
  return false;
}

bool runs(SimdTarget target) {
  const auto t = static_cast<std::size_t>(target);
  return t < std::size(g_runnable.runs) && g_runnable.runs[t];
}

std::span<const SimdTarget> runnable_targets() {
  return {g_runnable.list.data(), static_cast<std::size_t>(g_runnable.count)};
}

SimdTarget target_from_settings(const char* simd, const char* scalar_exp, const char* four_lanes,
                                SimdTarget best, std::string& complaint) {
  complaint.clear();
  SimdTarget target = best;
  const auto lower_to = [&target](SimdTarget t) {
    if (static_cast<int>(t) < static_cast<int>(target))
      target = t;
  };
  if (simd != nullptr && *simd != '\0') {
    SimdTarget named{};
    std::string list;
    for (const SimdTarget t : runnable_targets())
      if (static_cast<int>(t) <= static_cast<int>(best))
        list += std::string(list.empty() ? "" : ", ") + name_of(t);
    if (!target_named(simd, named)) {
      complaint = std::string("WIRROW_SIMD=") + simd + ": not a vector target (scalar, ssse3, " +
                  "sse4, avx2, avx512, neon); this processor runs " + list + "; using " +
                  name_of(best);
    } else if (!runs(named) || static_cast<int>(named) > static_cast<int>(best)) {
      complaint = std::string("WIRROW_SIMD=") + simd +
                  ": this processor does not run it; it runs " + list + "; using " + name_of(best);
    } else {
      lower_to(named);
    }
  }
  const auto set = [](const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
  };
  if (set(scalar_exp))
    lower_to(SimdTarget::kScalar);
  if (set(four_lanes) && static_cast<int>(target) > static_cast<int>(SimdTarget::kAvx2) &&
      target != SimdTarget::kNeon)
    lower_to(SimdTarget::kAvx2);
  return target;
}

const Dispatch& dispatch() {
  return *g_active.load(std::memory_order_acquire);
}

SimdTarget chosen_target() {
  return g_chosen;
}

bool use_target(SimdTarget target) {
  if (!runs(target))
    return false;
  Dispatch& r = build(target);
  r.factored_jumps =
      g_factored_setting < 0 ? factored_jumps_by_default(target) : g_factored_setting == 1;
  g_active.store(&r, std::memory_order_release);
  return true;
}

void use_factored_jumps(bool on) {
  g_factored_setting = on ? 1 : 0;
  use_target(dispatch().target);
}

void reset_factored_jumps() {
  g_factored_setting = g_factored_at_load;
  use_target(dispatch().target);
}

// ---- vexp.h's view of the record ------------------------------------------------------

bool install_exp(std::span<const VexpCandidate> candidates) {
  Dispatch& r = active_record();
  install_into(r, candidates, false, kernels_of(r.target));
  return r.exp != nullptr;
}

bool install_exp2(std::span<const VexpCandidate> candidates) {
  Dispatch& r = active_record();
  install_into(r, candidates, true, kernels_of(r.target));
  return r.exp2 != nullptr;
}

std::span<const VexpCandidate> default_exp_candidates() {
  const TargetKernels* k = kernels_of(dispatch().target);
  return k != nullptr ? k->exp : std::span<const VexpCandidate>{};
}

std::span<const VexpCandidate> default_exp2_candidates() {
  const TargetKernels* k = kernels_of(dispatch().target);
  return k != nullptr ? k->exp2 : std::span<const VexpCandidate>{};
}

bool vector_exp_on() {
  return dispatch().exp != nullptr;
}
bool vector_exp2_on() {
  return dispatch().exp2 != nullptr;
}
int exp_variant_in_use() {
  return dispatch().exp_fused;
}
int exp2_variant_in_use() {
  return dispatch().exp2_fused;
}

} // namespace scala_detail

extern "C" const char* scala_vector_report(void) {
  return scala_detail::dispatch().report;
}
