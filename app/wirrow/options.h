// The settings a run of wirrow works with, shared by stream and script mode.
#pragma once

#include <string>
#include <vector>

#include <wirrow/atom.h>

namespace wirrow::app {

struct Options {
  // Folders looked in, in order, for a class's plug-in module.
  std::vector<std::string> plugin_folders;
  // Samples per block, 1 to max_block.
  long block = 64;
  // Run blocks in place: one buffer is the input and the output.
  bool in_place = false;
  // Print "notify ATTR ATOMS..." for every attribute announcement.
  bool notify = false;
  // Lists read from the --scl and --kbm files, installed into every object
  // made (its scale and map attributes); empty when not given.
  std::vector<t_atom> scale_list;
  std::vector<t_atom> map_list;
  // Stream mode: run the object even when creating it went wrong (a
  // console error, a value not taken as given, a named scale not found).
  bool lenient = false;
  // Script mode: a line that posted an error or made a setting that was
  // not taken as given fails like a line that could not run.
  bool strict = false;
};

inline constexpr long max_block = 4096;

} // namespace wirrow::app
