// The notehz~ plug-in as the host runs it, for tests and benchmarks: the
// module loaded from its built file, objects made by name, blocks through
// a compiled signal chain. [main thread]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <scala/scala.h>
#include <wirrow/runtime.h>

#include "support/atoms.h"

namespace test_support {

// A box made by name; the handle frees it.
using Box = std::unique_ptr<void, ObjectFree>;

// Loads the plug-in module at `path` once per process, with `folders` put
// on the search path first (those of the first call; later calls only
// report). Empty on success, the loader's error otherwise.
std::string load_plugin(const std::string& path, const std::vector<std::string>& folders);

// A notehz~ made by name with creation atoms, as a patch makes it; null
// when the class is unknown or refused the atoms.
Box make_notehz(const Atoms& atoms = {});

// The object's tuning object, through its "getscala" method.
t_scala* tuning_of(void* object);

// Converts `in` through one block of the chain into a fresh buffer (filled
// with -12345.0 before, so that a sample left unwritten shows).
std::vector<double> run_block(wirrow::SignalChain& chain, const std::vector<double>& in);

} // namespace test_support
