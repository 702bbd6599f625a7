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

Atoms get_attr(void* object, const char* name) {
  t_count ac = 0;
  t_atom* av = nullptr;
  object_attr_getvalueof(object, gensym(name), &ac, &av);
  Atoms result;
  if (av != nullptr) {
    result.assign(av, av + ac);
    sysmem_freeptr(av);
  }
  return result;
}

uint64_t bits(double value) {
  return std::bit_cast<uint64_t>(value);
}

bool same_atoms(const Atoms& a, const Atoms& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].a_type != b[i].a_type)
      return false;
    switch (a[i].a_type) {
    case A_LONG:
      if (a[i].a_w.w_long != b[i].a_w.w_long)
        return false;
      break;
    case A_FLOAT:
      if (bits(a[i].a_w.w_float) != bits(b[i].a_w.w_float))
        return false;
      break;
    case A_SYM:
      if (a[i].a_w.w_sym != b[i].a_w.w_sym)
        return false;
      break;
    default:
      break;
    }
  }
  return true;
}

std::string describe(const Atoms& atoms) {
  std::ostringstream out;
  out.precision(17);
  for (size_t i = 0; i < atoms.size(); ++i) {
    out << (i > 0 ? " " : "");
    const t_atom& a = atoms[i];
    if (a.a_type == A_LONG)
      out << a.a_w.w_long;
    else if (a.a_type == A_FLOAT)
      out << a.a_w.w_float << 'f';
    else if (a.a_type == A_SYM)
      out << '\'' << a.a_w.w_sym->s_name << '\'';
    else
      out << '?';
  }
  return out.str();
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
