// Shared helpers of the robustness tests: the notehz~ module loaded through
// the host layer with the robustness fixtures on the search path. Objects
// made by name, attributes, blocks, exact comparisons and whether a
// sanitizer watches the run come from tests/support.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wirrow/ext.h>
#include <wirrow/runtime.h>

#include "support/atoms.h"
#include "support/expect.h"
#include "support/notehz.h"
#include "support/sanitizers.h"

namespace robustness {

// The shared helpers: atoms made, copied, set and compared bit for bit,
// notehz~ objects made and run.
using namespace test_support;

// The fixtures: good files (a small archive in scales/, map files in maps/)
// and broken ones.
std::string data_dir();     // tests/data/robustness/search
std::string bad_data_dir(); // tests/data/bad/robustness

// Loads the built notehz~ module once per process, with data_dir() and
// bad_data_dir() on the search path. Empty on success, the loader's error
// otherwise. [main thread]
std::string load_notehz();

// True for a sample that notehz~ may send: 0 or a finite frequency above 0.
bool playable(double sample);

} // namespace robustness
