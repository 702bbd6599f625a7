/*
 * Turns path macros into the fixture folders and loads the module with both.
 */
#include "support.h"

#include <cmath>

namespace robustness {

std::string data_dir() {
  return WIRROW_ROBUSTNESS_DATA "/search";
}

std::string bad_data_dir() {
  return WIRROW_ROBUSTNESS_BAD_DATA;
}

std::string load_notehz() {
  return load_plugin(WIRROW_NOTEHZ_MODULE, {data_dir(), bad_data_dir()});
}

bool playable(double sample) {
  // Negative zero passes, as it equals 0.0; NaN and infinity fail both tests.
  return sample == 0.0 || (std::isfinite(sample) && sample > 0.0);
}

} // namespace robustness
