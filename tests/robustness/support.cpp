#include "support.h"

#include <bit>
#include <cmath>
#include <sstream>

namespace robustness {

std::string data_dir() {
  return WIRROW_ROBUSTNESS_DATA "/search";
}

std::string bad_data_dir() {
  return WIRROW_ROBUSTNESS_BAD_DATA;
}

std::string load_notehz() {
  static const std::string error = [] {
    wirrow::search_path_add(data_dir());
    wirrow::search_path_add(bad_data_dir());
    std::string why;
    return wirrow::plugin_load(WIRROW_NOTEHZ_MODULE, &why) ? std::string() : why;
  }();
  return error;
}

Box make_notehz(const Atoms& atoms) {
  return Box(wirrow::object_new_box("notehz~", std::span<const t_atom>(atoms)));
}

void set_attr(void* object, const char* name, Atoms atoms) {
  atoms.push_back(t_atom{});
  object_attr_setvalueof(object, gensym(name), static_cast<t_count>(atoms.size() - 1),
                         atoms.data());
}

uint64_t bits(double value) {
  return std::bit_cast<uint64_t>(value);
}

std::vector<double> run_block(wirrow::SignalChain& chain, const std::vector<double>& in) {
  std::vector<double> out(in.size(), -12345.0);
  chain.run(in, out);
  return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (bits(a[i]) != bits(b[i]))
      return false;
  return true;
}

bool playable(double sample) {
  return sample == 0.0 || (std::isfinite(sample) && sample > 0.0);
}

} // namespace robustness
