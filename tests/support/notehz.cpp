/*
 * Drives the plug-in through the host: load_plugin must succeed before make_notehz can find the
 * class by name, and the resulting box yields its tuning object through a method call.
 */
#include "support/notehz.h"

#include <span>

namespace test_support {

std::string load_plugin(const std::string& path, const std::vector<std::string>& folders) {
  // The static initializer runs on the first call only and keeps its outcome, so a failed load is
  // not retried and later arguments are ignored.
  static const std::string error = [&] {
    for (const std::string& folder : folders)
      wirrow::search_path_add(folder);
    std::string why;
    return wirrow::plugin_load(path, &why) ? std::string() : why;
  }();
  return error;
}

Box make_notehz(const Atoms& atoms) {
  return Box(wirrow::object_new_box("notehz~", std::span<const t_atom>(atoms)));
}

t_scala* tuning_of(void* object) {
  return static_cast<t_scala*>(object_method_imp(object, gensym("getscala"), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr));
}

std::vector<double> run_block(wirrow::SignalChain& chain, const std::vector<double>& in) {
  std::vector<double> out(in.size(), -12345.0);
  chain.run(in, out);
  return out;
}

} // namespace test_support
