// The installations that tests, fuzz targets and benchmarks repeat: a scale
// list, a map list or a named scale put into a tuning object through the
// library's own calls, and the lists a new tuning object starts with.
// [main thread]
#pragma once

#include <initializer_list>
#include <span>

#include <scala/scala.h>

#include "support/atoms.h"

namespace test_support {

// A scale list through scala_updateScale, a map list through
// scala_updateMap (each from an atom array of its own, freed afterwards):
// the call's result, 1 installed, 0 refused with nothing changed.
int install_scale(t_scala* x, std::span<const t_atom> list);
int install_scale(t_scala* x, std::initializer_list<Item> list);
int install_map(t_scala* x, std::span<const t_atom> list);
int install_map(t_scala* x, std::initializer_list<Item> list);

// The scale `name` of the archive on the search path, loaded with
// scala_loadnamedscale and installed with scala_updateScale: true when both
// succeeded.
bool install_named(t_scala* x, const char* name);

// The scale list of a new tuning object: 12, 100 0, 200 0, ..., 1100 0, 2 1.
Atoms default_scale_list();
// The map list of a new tuning object: 0 0 0 60 69 440.0 (no map).
Atoms default_map_list();

} // namespace test_support
