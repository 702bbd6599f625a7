// Shared helpers of the plug-in tests: loading the notehz~ module through
// the host layer, blocks through its chain and the reference formulas;
// atoms, attributes and comparisons from tests/support.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include "scala/tuning.h"

#include "support/atoms.h"
#include "support/expect.h"
#include "support/install.h"
#include "support/notehz.h"

namespace plugin_test {

// The shared helpers: atoms made, copied, set and compared bit for bit,
// notehz~ objects made and run.
using namespace test_support;

// Loads the built module once per process (with the test data folder on
// the search path, so that its "scales" archive and map files are found).
// Empty on success, the loader's error otherwise.
std::string load_module();

// Equal temperament as the converter defines it: exp(note · 0.057762265 +
// (−3.985596285)) · base, then 0 for infinite, NaN and subnormal results.
double fast_reference(double note, double base);
// The tuned path's cleaning of a conversion result: 0 for −1.0, infinite,
// NaN and subnormal values.
double clean_tuned_reference(double y);

} // namespace plugin_test

namespace plugin_test {

// Per sample: the fast path's formula under `base`, and the tuned path's
// cleaned scala_notehz of the object's tuning object.
std::vector<double> fast_block(const std::vector<double>& in, double base);
std::vector<double> tuned_block(t_scala* x, const std::vector<double>& in);

} // namespace plugin_test
