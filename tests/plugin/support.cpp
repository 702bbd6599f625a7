/*
 * Computes expected samples one note at a time; the fast and tuned formulas share one filter that
 * turns unusable frequencies into 0.
 */
#include "support.h"

#include <cfloat>
#include <cmath>

namespace plugin_test {

std::string load_module() {
  return load_plugin(WIRROW_NOTEHZ_MODULE, {WIRROW_PLUGIN_TEST_DATA});
}

namespace {
bool usable(double y) {
  const double a = std::fabs(y);
  // Zero needs its own test because it lies below DBL_MIN; −0.0 passes too, sign kept.
  return y == 0.0 || (std::isfinite(y) && a >= DBL_MIN);
}
} // namespace

double fast_reference(double note, double base) {
  // At note 69 the exponent cancels to about 0, leaving about base.
  const double y = std::exp(note * 0.057762265 + (-3.985596285)) * base;
  return usable(y) ? y : 0.0;
}

double clean_tuned_reference(double y) {
  // −1.0 is finite and normal, so usable() alone would let it through.
  return y != -1.0 && usable(y) ? y : 0.0;
}

} // namespace plugin_test

#include "scala/convert.h"

namespace plugin_test {

std::vector<double> fast_block(const std::vector<double>& in, double base) {
  std::vector<double> out;
  for (double note : in) {
    out.push_back(fast_reference(note, base));
  }
  return out;
}

std::vector<double> tuned_block(t_scala* x, const std::vector<double>& in) {
  std::vector<double> out;
  for (double note : in) {
    out.push_back(clean_tuned_reference(scala_notehz(x, note)));
  }
  return out;
}

} // namespace plugin_test
