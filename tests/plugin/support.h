// Shared helpers of the plug-in tests: loading the notehz~ module through
// the host layer, atoms, attribute access and the reference formulas.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include "scala/tuning.h"

#include "../atoms.h"

namespace plugin_test {

using Atoms = std::vector<t_atom>;

using test_atoms::F;
using test_atoms::L;
using test_atoms::S;

// Loads the built module once per process (with the test data folder on
// the search path, so that its "scales" archive and map files are found).
// Empty on success, the loader's error otherwise.
std::string load_module();

struct BoxDeleter {
  void operator()(void* object) const { object_free(object); }
};
using Box = std::unique_ptr<void, BoxDeleter>;

// A notehz~ created by name with creation atoms, as a patch would.
Box make_notehz(const Atoms& atoms = {});

// The object's tuning object, through its "getscala" method.
t_scala* tuning_of(void* object);

using test_atoms::get_attr;
// Sets an attribute through its setter; the host's result.
t_err set_attr(void* object, const char* name, Atoms atoms);

// The stored list of an atom array, copied.
Atoms atoms_of(t_atomarray* array);

// The default scale list: 12, 100 0, ..., 1100 0, 2 1.
Atoms default_scale_list();

// Equal temperament as the converter defines it: exp(note · 0.057762265 +
// (−3.985596285)) · base, then 0 for infinite, NaN and subnormal results.
double fast_reference(double note, double base);
// The tuned path's cleaning of a conversion result: 0 for −1.0, infinite,
// NaN and subnormal values.
double clean_tuned_reference(double y);

uint64_t bits(double value);

// Atoms compared by kind and value (floats bit for bit, symbols by
// identity); for gtest messages a readable form.
using test_atoms::describe;
using test_atoms::same_atoms;

} // namespace plugin_test

namespace plugin_test {

// Converts `in` through one block of the chain into a fresh buffer.
std::vector<double> run_block(wirrow::SignalChain& chain, const std::vector<double>& in);

// Per sample: the fast path's formula under `base`, and the tuned path's
// cleaned scala_notehz of the object's tuning object.
std::vector<double> fast_block(const std::vector<double>& in, double base);
std::vector<double> tuned_block(t_scala* x, const std::vector<double>& in);

// True when both blocks are equal bit for bit; otherwise lists the first
// differing samples in *why.
bool same_bits(const std::vector<double>& got, const std::vector<double>& want,
               std::string* why = nullptr);

} // namespace plugin_test
