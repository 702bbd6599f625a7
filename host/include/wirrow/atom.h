// Atoms: tagged values of three kinds.
#pragma once

#include "wirrow/symbol.h"

extern "C" {

enum : short {
  A_NOTHING = 0,
  A_LONG = 1,  // 64-bit integer
  A_FLOAT = 2, // 64-bit float
  A_SYM = 3,   // symbol
};

union t_word {
  long w_long;
  double w_float;
  t_symbol* w_sym;
};

// A 16-bit kind tag and a 64-bit value. Atoms copy as plain memory; the
// tag may be read directly.
struct t_atom {
  short a_type;
  t_word a_w;
};

// Set kind and value. A null atom is ignored; they return ERR_BAD_ARG then.
// [any thread]
t_err atom_setlong(t_atom* a, long value);
t_err atom_setfloat(t_atom* a, double value);
t_err atom_setsym(t_atom* a, t_symbol* value);

// Read a value. Integers and floats convert into each other (a float reads
// as an integer truncated toward zero; NaN and floats out of the 64-bit range
// read as 0); a symbol reads as 0. atom_getsym gives the empty symbol for a
// number or a null atom. [any thread]
long atom_getlong(const t_atom* a);
double atom_getfloat(const t_atom* a);
t_symbol* atom_getsym(const t_atom* a);

// Room for getters (see object.h). If *ac >= 1 and *av is not null, the
// caller's room is used, nothing is allocated, *ac := 1 and *alloc := 0;
// otherwise one atom is allocated with sysmem_newptr, *ac := 1 and
// *alloc := 1 (alloc may be null). ERR_BAD_ARG for null ac or av,
// ERR_OUT_OF_MEM when the room can't be had. [any thread]
t_err atom_alloc(t_count* ac, t_atom** av, char* alloc);

// As atom_alloc for room of `minsize` atoms: the caller's room is used when
// *ac >= minsize and *av is not null; otherwise minsize atoms (at least 1)
// are allocated and *ac := minsize. In both cases *ac := minsize.
t_err atom_alloc_array(t_count minsize, t_count* ac, t_atom** av, char* alloc);

} // extern "C"

namespace wirrow {

// An atom made in one expression, for lists of atoms written inline.
// [any thread]
inline t_atom long_atom(long value) {
  t_atom a{};
  atom_setlong(&a, value);
  return a;
}

inline t_atom float_atom(double value) {
  t_atom a{};
  atom_setfloat(&a, value);
  return a;
}

inline t_atom symbol_atom(t_symbol* value) {
  t_atom a{};
  atom_setsym(&a, value);
  return a;
}

} // namespace wirrow
