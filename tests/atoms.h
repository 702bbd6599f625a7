// Atoms made in one expression, for the tests' tables of cases.
#pragma once

#include <wirrow/atom.h>

namespace test_atoms {

inline t_atom L(long value) {
  t_atom a{};
  atom_setlong(&a, value);
  return a;
}

inline t_atom F(double value) {
  t_atom a{};
  atom_setfloat(&a, value);
  return a;
}

inline t_atom S(const char* text) {
  t_atom a{};
  atom_setsym(&a, gensym(text));
  return a;
}

} // namespace test_atoms
