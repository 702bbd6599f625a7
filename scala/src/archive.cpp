// Named-scale archive. Placeholder until the archive is written: finds no
// archive, posts nothing.
#include "scala/archive.h"

extern "C" long scala_loadnamedscale(t_scala*, t_symbol*, t_atomarray**) { return -1; }
