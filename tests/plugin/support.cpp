#include "support.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <sstream>

namespace plugin_test {

std::string load_module() {
  static const std::string error = [] {
    wirrow::search_path_add(WIRROW_PLUGIN_TEST_DATA);
    std::string why;
    return wirrow::plugin_load(WIRROW_NOTEHZ_MODULE, &why) ? std::string() : why;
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

t_err set_attr(void* object, const char* name, Atoms atoms) {
  return object_attr_setvalueof(object, gensym(name), static_cast<t_count>(atoms.size()),
                                atoms.empty() ? nullptr : atoms.data());
}

Atoms atoms_of(t_atomarray* array) {
  t_count n = 0;
  t_atom* atoms = nullptr;
  atomarray_getatoms(array, &n, &atoms);
  return atoms == nullptr ? Atoms{} : Atoms(atoms, atoms + n);
}

Atoms default_scale_list() {
  Atoms list{L(12)};
  for (long cents = 100; cents <= 1100; cents += 100) {
    list.push_back(L(cents));
    list.push_back(L(0));
  }
  list.push_back(L(2));
  list.push_back(L(1));
  return list;
}

namespace {
bool usable(double y) {
  const double a = std::fabs(y);
  return y == 0.0 || (std::isfinite(y) && a >= DBL_MIN);
}
} // namespace

double fast_reference(double note, double base) {
  const double y = std::exp(note * 0.057762265 + (-3.985596285)) * base;
  return usable(y) ? y : 0.0;
}

double clean_tuned_reference(double y) {
  return y != -1.0 && usable(y) ? y : 0.0;
}

uint64_t bits(double value) {
  return std::bit_cast<uint64_t>(value);
}

} // namespace plugin_test

#include "scala/convert.h"

namespace plugin_test {

std::vector<double> run_block(wirrow::SignalChain& chain, const std::vector<double>& in) {
  std::vector<double> out(in.size(), -12345.0);
  chain.run(in, out);
  return out;
}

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

bool same_bits(const std::vector<double>& got, const std::vector<double>& want, std::string* why) {
  std::ostringstream out;
  out.precision(17);
  bool same = got.size() == want.size();
  if (!same) {
    out << "sizes " << got.size() << " and " << want.size() << "; ";
  }
  int shown = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (bits(got[i]) != bits(want[i])) {
      same = false;
      if (shown++ < 5) {
        out << "[" << i << "] got " << got[i] << " want " << want[i] << "; ";
      }
    }
  }
  if (why != nullptr) {
    *why = out.str();
  }
  return same;
}

} // namespace plugin_test
