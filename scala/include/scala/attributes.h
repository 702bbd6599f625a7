// The tuning attributes that any owner class can carry.
#pragma once

#include "scala/tuning.h"

extern "C" {

// Adds the method "getscala" and the attributes scale, mid, ref, base, map,
// scalename and mapname, in that order, with their labels and styles, to
// an owner class. Call once while setting up the class, before registering
// it. [main thread]
void scala_classinit(t_class* c);

// Announces the owner's map attribute with touching_map set meanwhile.
void scala_touch_map(t_scala* x);

// Accessors (host accessor form). Each finds the tuning object through the
// owner's "getscala"; on an owner without one it changes nothing, gives no
// atoms (getters set *ac to 0) and returns 0. All return 0.
// [main thread], except scala_getattr_base, which the block routine calls
// once per block: [any thread], allocation-free with the room the host gives.
t_err scala_getattr_scale(t_object* owner, void* attr, t_count* ac, t_atom** av);
t_err scala_setattr_scale(t_object* owner, void* attr, t_count ac, t_atom* av);
t_err scala_getattr_mid(t_object* owner, void* attr, t_count* ac, t_atom** av);
t_err scala_setattr_mid(t_object* owner, void* attr, t_count ac, t_atom* av);
t_err scala_getattr_ref(t_object* owner, void* attr, t_count* ac, t_atom** av);
t_err scala_setattr_ref(t_object* owner, void* attr, t_count ac, t_atom* av);
t_err scala_getattr_base(t_object* owner, void* attr, t_count* ac, t_atom** av);
t_err scala_setattr_base(t_object* owner, void* attr, t_count ac, t_atom* av);
t_err scala_getattr_map(t_object* owner, void* attr, t_count* ac, t_atom** av);
t_err scala_setattr_map(t_object* owner, void* attr, t_count ac, t_atom* av);

} // extern "C"
