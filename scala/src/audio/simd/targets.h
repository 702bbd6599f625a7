// Library-internal: the vector targets the kernels are compiled for, and
// whether this processor runs each of them. Not installed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace scala_detail {

// A set of vector instructions the kernels are compiled for. kScalar: none
// beyond the architecture's baseline, the C library's exp and exp2 one
// value at a time. Ordered within an architecture: a target runs wherever
// a later one of the same architecture runs.
enum class SimdTarget : uint8_t {
  kScalar, // the baseline
  kSsse3,  // x86-64: SSSE3, two lanes (Core 2 and its kind)
  kSse4,   // x86-64: SSE4.1 and SSE4.2 on top of SSSE3, two lanes
  kAvx2,   // x86-64: AVX2, FMA, BMI2, four lanes
  kAvx512, // x86-64: AVX-512 F, VL, DQ and BW on top of AVX2, eight lanes
  kNeon,   // aarch64: Advanced SIMD, two lanes
};
inline constexpr int kSimdTargets = 6;

// Whether `target` has vector lanes but no multiply-add: its kernels only
// in the variants that fuse nothing, so exp's lanes only where the C
// library runs its variant without FMA. [any thread]
constexpr bool lanes_without_fma(SimdTarget target) {
  return target == SimdTarget::kSsse3 || target == SimdTarget::kSse4;
}

// The setting's name of a target ("scalar", "ssse3", "sse4", "avx2",
// "avx512", "neon"). [any thread]
const char* name_of(SimdTarget target);

// The target named `name` (as name_of gives it); false for any other name.
// [any thread]
bool target_named(std::string_view name, SimdTarget& target);

// Whether this processor and this build run `target`: its kernels are
// compiled in and the processor has every instruction set they are
// compiled for. kScalar always. [any thread]
bool runs(SimdTarget target);

// The targets runs() allows, from kScalar up, best last. [any thread]
std::span<const SimdTarget> runnable_targets();

} // namespace scala_detail
