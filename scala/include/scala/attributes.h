// The tuning attributes that any owner class can carry.
#pragma once

#include "scala/tuning.h"

extern "C" {

// Adds the method "getscala" and the attributes scale, mid, ref, base, map,
// scalename and mapname, in that order, with their labels and styles, to
// an owner class. Call once while setting up the class, before registering
// it. [main thread]
void scala_classinit(t_class* c);

// Announces the owner's map attribute with touching_map set meanwhile (a
// null tuning object is ignored). [main thread]
void scala_touch_map(t_scala* x);

// Accessors (host accessor form). Each finds the tuning object through the
// owner's "getscala"; on an owner without one it changes nothing, gives no
// atoms (a getter sets *ac to 0) and returns 0. A getter fills *ac and *av
// in room made with atom_alloc_array (the caller releases *av with
// sysmem_freeptr when it was allocated); a setter reads the atoms, which
// stay the caller's. All return 0.

// The scale list as installed. [main thread]
t_err scala_getattr_scale(t_object* owner, void* attr, t_count* ac, t_atom** av);
// Installs a scale list (refused with nothing changed when malformed) and
// marks it custom. [main thread]
t_err scala_setattr_scale(t_object* owner, void* attr, t_count ac, t_atom* av);
// The middle note, one integer atom. [main thread]
t_err scala_getattr_mid(t_object* owner, void* attr, t_count* ac, t_atom** av);
// Sets the middle note from the first atom. [main thread]
t_err scala_setattr_mid(t_object* owner, void* attr, t_count ac, t_atom* av);
// The reference note, one integer atom. [main thread]
t_err scala_getattr_ref(t_object* owner, void* attr, t_count* ac, t_atom** av);
// Sets the reference note from the first atom. [main thread]
t_err scala_setattr_ref(t_object* owner, void* attr, t_count ac, t_atom* av);
// The reference frequency, one float atom. Why any thread: the block
// routine calls it once per block. [any thread] Allocation-free and
// lock-free with the room the host gives (object_attr_getfloat).
t_err scala_getattr_base(t_object* owner, void* attr, t_count* ac, t_atom** av);
// Sets the reference frequency from the first atom. [main thread]
t_err scala_setattr_base(t_object* owner, void* attr, t_count ac, t_atom* av);
// The map list as installed, unmapped keys as the symbol "x". [main thread]
t_err scala_getattr_map(t_object* owner, void* attr, t_count* ac, t_atom** av);
// Installs a map list (refused with nothing changed when malformed).
// [main thread]
t_err scala_setattr_map(t_object* owner, void* attr, t_count ac, t_atom* av);

} // extern "C"
