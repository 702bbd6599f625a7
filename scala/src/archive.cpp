// Named-scale archive and the scalename attribute (being written).
#include "scala/archive.h"

extern "C" {

t_dictionary* s_scala_archive = nullptr;
uint8_t s_scala_triedloadingarchive = 0;

long scala_loadnamedscale(t_scala*, t_symbol*, t_atomarray**) {
  return -1;
}

t_err scala_getattr_scalename(t_object*, void*, t_count* ac, t_atom**) {
  *ac = 0;
  return 0;
}

t_err scala_setattr_scalename(t_object*, void*, t_count, t_atom*) {
  return 0;
}

} // extern "C"
