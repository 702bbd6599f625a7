/*
 * Turns lists into temporary atom arrays and hands them to the tuning library. The Item overloads
 * convert and forward to the span overloads, whose array lives until the library call has
 * returned.
 */
#include "support/install.h"

namespace test_support {

int install_scale(t_scala* x, std::span<const t_atom> list) {
  const Array array = make_array(list);
  return scala_updateScale(x, array.get());
}

int install_scale(t_scala* x, std::initializer_list<Item> list) {
  return install_scale(x, atoms_of(list));
}

int install_map(t_scala* x, std::span<const t_atom> list) {
  const Array array = make_array(list);
  return scala_updateMap(x, array.get());
}

int install_map(t_scala* x, std::initializer_list<Item> list) {
  return install_map(x, atoms_of(list));
}

bool install_named(t_scala* x, const char* name) {
  t_atomarray* list = nullptr; // the archive's own
  // The two calls report success differently: loading gives 0, installing gives 1.
  return scala_loadnamedscale(x, gensym(name), &list) == 0 && list != nullptr &&
         scala_updateScale(x, list) == 1;
}

Atoms default_scale_list() {
  Atoms list{L(12)};
  // Eleven pairs of cents and a 0 marker; with the leading count and the closing ratio 2 1 that
  // makes 25 atoms.
  for (long cents = 100; cents <= 1100; cents += 100) {
    list.push_back(L(cents));
    list.push_back(L(0));
  }
  list.push_back(L(2));
  list.push_back(L(1));
  return list;
}

Atoms default_map_list() {
  return {L(0), L(0), L(0), L(60), L(69), F(440.0)};
}

} // namespace test_support
