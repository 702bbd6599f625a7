// Keyboard-map files and the mapname attribute (being written).
#include "scala/mapfile.h"

extern "C" {

t_err scala_getattr_mapname(t_object*, void*, t_count* ac, t_atom**) {
  *ac = 0;
  return 0;
}

t_err scala_setattr_mapname(t_object*, void*, t_count, t_atom*) {
  return 0;
}

} // extern "C"
