// Shared helpers of the robustness tests: the notehz~ module loaded through
// the host layer with the robustness fixtures on the search path, objects
// made by name, attributes, blocks and exact comparisons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include "../atoms.h"

#if defined(__SANITIZE_THREAD__)
#define ROBUSTNESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROBUSTNESS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ROBUSTNESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROBUSTNESS_ASAN 1
#endif
#endif

namespace robustness {

#ifdef ROBUSTNESS_TSAN
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#ifdef ROBUSTNESS_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

using Atoms = std::vector<t_atom>;

using test_atoms::F;
using test_atoms::L;
using test_atoms::S;

// The fixtures: good files (a small archive in scales/, map files in maps/)
// and broken ones.
std::string data_dir();     // tests/data/robustness/search
std::string bad_data_dir(); // tests/data/bad/robustness

// Loads the built notehz~ module once per process, with data_dir() and
// bad_data_dir() on the search path. Empty on success, the loader's error
// otherwise. [main thread]
std::string load_notehz();

struct BoxDeleter {
  void operator()(void* object) const { object_free(object); }
};
using Box = std::unique_ptr<void, BoxDeleter>;

// A notehz~ created by name with creation atoms, as a patch creates it.
Box make_notehz(const Atoms& atoms = {});

// Sets an attribute through its setter, as the host does: one blank atom
// follows the values.
void set_attr(void* object, const char* name, Atoms atoms);
using test_atoms::get_attr;

// Atoms equal in kind and value (floats bit for bit, symbols by identity).
using test_atoms::describe;
using test_atoms::same_atoms;

uint64_t bits(double value);

// Blocks through a chain, compared bit for bit.
std::vector<double> run_block(wirrow::SignalChain& chain, const std::vector<double>& in);
bool same_bits(const std::vector<double>& a, const std::vector<double>& b);

// True for a sample that notehz~ may send: 0 or a finite frequency above 0.
bool playable(double sample);

} // namespace robustness
