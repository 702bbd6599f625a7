// The scales the live tests tune with, written once per process into a
// folder of its own: edo19.scl (19 equal steps) and just.scl (a just
// major scale).
#pragma once

#include <filesystem>
#include <string>

namespace live_test {

// The folder holding both files, made on the first call under the temp
// folder as wirrow-LABEL-PID; later calls return it. [main thread]
std::filesystem::path scale_folder(const std::string& label);

} // namespace live_test
