// Keyboard maps: installing map lists, "x" to −1 and back, the default map.
#include <algorithm>
#include <cstdint>

#include "realtime.h"
#include "scala/keymap.h"

namespace {

// Positions in a map list.
enum : t_count {
  kSize = 0,
  kFirst = 1,
  kLast = 2,
  kMid = 3,
  kRef = 4,
  kBase = 5,
  kOctave = 6,
  kEntries = 7,
};

// An integer header value as the record's 32-bit fields hold it.
int32_t read_int32(t_atomarray* list, t_count position) {
  return static_cast<int32_t>(atomarray_getlong(list, position));
}

} // namespace

extern "C" {

int scala_updateMap(t_scala* x, t_atomarray* list) {
  t_count n = atomarray_getsize(list);
  if (n == 0)
    return 0;
  // The map size is checked as the 32-bit field will hold it, so that an
  // accepted size is never negative there.
  const int32_t s = read_int32(list, kSize);
  t_atomarray* temporary = nullptr;
  if (n == 1 && s == 0) {
    temporary = scala_makedefaultKBM();
    if (temporary == nullptr)
      return 0;
    list = temporary;
    n = atomarray_getsize(list);
  }
  if (n < 6) {
    object_free(temporary);
    return 0;
  }
  // Before the checks below: a list refused there still discards the
  // cached conversion.
  scala_clear_cache(x);
  const int32_t octave = n == 6 ? 12 : read_int32(list, kOctave);
  t_atomarray* copy = s < 0 || (s != 0 && n == 6) ? nullptr : atomarray_clone(list);
  if (copy == nullptr) {
    object_free(temporary);
    return 0;
  }
  x->map_size = s;
  x->first_note = read_int32(list, kFirst);
  x->last_note = read_int32(list, kLast);
  x->mid = read_int32(list, kMid);
  x->ref = read_int32(list, kRef);
  x->base = atomarray_getfloat(list, kBase);
  x->octave_degree = octave;
  // map_size is stored first: processing reads it from the record.
  scala_processKBM(x, copy);
  object_free(x->map_atoms);
  x->map_atoms = copy;
  x->map_entries = n >= 7 ? static_cast<int32_t>(std::min<t_count>(n - 7, INT32_MAX)) : 0;
  object_free(temporary);
  scala_updateRefFreq(x);
  return 1;
}

void scala_processKBM(t_scala* x, t_atomarray* list) {
  t_atom unmapped;
  atom_setlong(&unmapped, -1);
  for (t_count i = 0; i < x->map_size && kEntries + i < atomarray_getsize(list); ++i) {
    t_atom entry;
    atomarray_getindex(list, kEntries + i, &entry);
    if (entry.a_type == A_SYM && (entry.a_w.w_sym == ps_x || entry.a_w.w_sym == ps_X)) {
      object_method_imp(list, ps_setindex, reinterpret_cast<void*>(kEntries + i), &unmapped,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

// The second argument is the number of atoms in the vector and the loop
// stops there, so a short vector is never read or written beyond its end;
// a count of 0 or below (or no vector) changes nothing.
void scala_unprocessKBM(t_scala* x, long count, t_atom* atoms) {
  if (atoms == nullptr)
    return;
  for (t_count i = 0; i < x->map_size && kEntries + i < count; ++i) {
    if (atom_getlong(&atoms[kEntries + i]) == -1)
      atom_setsym(&atoms[kEntries + i], ps_x);
  }
}

t_atomarray* scala_makedefaultKBM(void) {
  t_atom atoms[6];
  atom_setlong(&atoms[0], 0);
  atom_setlong(&atoms[1], 0);
  atom_setlong(&atoms[2], 0);
  atom_setlong(&atoms[3], 60);
  atom_setlong(&atoms[4], 69);
  atom_setfloat(&atoms[5], 440.0);
  return atomarray_new(6, atoms);
}

} // extern "C"
