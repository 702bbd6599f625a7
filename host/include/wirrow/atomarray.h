// Atom arrays: host objects holding a sequence of atoms.
#pragma once

#include "wirrow/atom.h"

extern "C" {

struct t_atomarray;

// A new array holding a copy of `count` atoms (0 and null: empty). The
// caller owns it and releases it with object_free. Null when out of memory.
// [main thread]
t_atomarray* atomarray_new(t_count count, const t_atom* atoms);

// A new array with a copy of the atoms of `source`. The caller owns it and
// releases it with object_free. Null when out of memory or for a null
// source. [main thread]
t_atomarray* atomarray_clone(const t_atomarray* source);

// The number of atoms; 0 for a null array. Reads only; not while another
// thread changes the array. [any thread]
t_count atomarray_getsize(const t_atomarray* array);

// Copies atom `index` into the caller's *out. ERR_BAD_ARG and *out
// untouched when the index is outside the array. Allocates nothing; not
// while another thread changes the array. [any thread]
t_err atomarray_getindex(const t_atomarray* array, t_count index, t_atom* out);

// Sets *count and *atoms to the array's own atoms, which stay the array's,
// writable in place and valid until the array changes size or is freed.
// *atoms is null for an empty array. ERR_BAD_ARG for a null argument.
// Allocates nothing. [main thread]
t_err atomarray_getatoms(t_atomarray* array, t_count* count, t_atom** atoms);

// Appends a copy of one atom; the array may move its atoms. ERR_NONE,
// ERR_BAD_ARG for a null argument, ERR_OUT_OF_MEM. [main thread]
t_err atomarray_appendatom(t_atomarray* array, const t_atom* atom);

// The method "setindex", reached by name through object_method_imp
// (array, gensym("setindex"), index cast to a pointer, atom pointer, ...):
// replaces atom `index` with a copy of *atom. ERR_BAD_ARG outside the
// array. Allocates nothing. [main thread]
t_err atomarray_setindex(t_atomarray* array, t_count index, const t_atom* atom);

} // extern "C"
