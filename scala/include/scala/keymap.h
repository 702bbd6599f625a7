// Keyboard maps: installing map lists into a tuning object.
#pragma once

#include "scala/tuning.h"

extern "C" {

// Checks a map list (map size, first note, last note, middle note,
// reference note, reference frequency, formal octave degree, entries with
// "x"/"X" for unmapped keys) and installs it. 1 installed, 0 refused. The
// list stays the caller's and is not changed. [main thread]
int scala_updateMap(t_scala* x, t_atomarray* list);

// Turns "x" and "X" among the first map_size entries of a map list (the
// caller's) into the integer −1, in place. [main thread]
void scala_processKBM(t_scala* x, t_atomarray* list);

// Turns −1 entries among the first map_size entries of a plain vector of
// `count` atoms (the caller's) back into the symbol "x", in place; stops at
// the vector's end. [main thread]
void scala_unprocessKBM(t_scala* x, long count, t_atom* atoms);

// A new atom array holding the default map list 0 0 0 60 69 440.0; the
// caller owns it and releases it with object_free. Null when out of
// memory. [main thread]
t_atomarray* scala_makedefaultKBM(void);

} // extern "C"
