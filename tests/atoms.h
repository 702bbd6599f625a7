// Atoms made in one expression, for the tests' tables of cases.
#pragma once

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <wirrow/atom.h>
#include <wirrow/object.h>
#include <wirrow/sysmem.h>

namespace test_atoms {

inline t_atom L(long value) {
  return wirrow::long_atom(value);
}

inline t_atom F(double value) {
  return wirrow::float_atom(value);
}

inline t_atom S(const char* text) {
  return wirrow::symbol_atom(gensym(text));
}

// An attribute's value through its getter, as the host's inspector reads
// it (room released as the host requires).
inline std::vector<t_atom> get_attr(void* object, const char* name) {
  t_count ac = 0;
  t_atom* av = nullptr;
  object_attr_getvalueof(object, gensym(name), &ac, &av);
  std::vector<t_atom> result;
  if (av != nullptr) {
    result.assign(av, av + ac);
    sysmem_freeptr(av);
  }
  return result;
}

// Same kinds and values, floats compared bit for bit.
inline bool same_atoms(const std::vector<t_atom>& a, const std::vector<t_atom>& b) {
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
      if (std::bit_cast<uint64_t>(a[i].a_w.w_float) != std::bit_cast<uint64_t>(b[i].a_w.w_float))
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

// The atoms as text for failure messages: 7, 7.5f, 'x'.
inline std::string describe(const std::vector<t_atom>& atoms) {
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
      out << '\'' << (a.a_w.w_sym != nullptr ? a.a_w.w_sym->s_name : "") << '\'';
    else
      out << '?';
  }
  return out.str();
}

} // namespace test_atoms
