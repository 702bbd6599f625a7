/*
 * Builds the displayable view of one tuning object. view_of() copies its settings, pairs each
 * stored offset with the text of its list entry, and takes the keys' degrees and frequencies from
 * the tuning library. The result owns its strings and numbers and holds no pointer into the
 * object.
 */
#include "scaleview.h"

#include <algorithm>
#include <cmath>

#include <wirrow/atomarray.h>

#include <scala/tuningfiles.h>

#include "scala/format.h"

namespace wirrow::scales {

namespace {

// An atom of a scale list as written: an integer in decimal, a float in
// its shortest form with a point.
std::string number_text(const t_atom& a) {
  if (a.a_type == A_LONG)
    return std::to_string(atom_getlong(&a));
  return app::format_double(atom_getfloat(&a));
}

std::vector<t_atom> atoms_of(t_atomarray* array) {
  t_count count = 0;
  t_atom* atoms = nullptr;
  if (array == nullptr || atomarray_getatoms(array, &count, &atoms) != ERR_NONE || atoms == nullptr)
    return {};
  return std::vector<t_atom>(atoms, atoms + count);
}

ViewDegree degree_at(std::string written, double cents) {
  ViewDegree d;
  d.written = std::move(written);
  d.cents = cents;
  // 386.31 cents gives step 4 and deviation -13.69.
  d.step = std::lround(cents / 100.0);
  d.deviation = cents - 100.0 * static_cast<double>(d.step);
  return d;
}

} // namespace

// `x` must not be null, as its fields are read at once; null atom arrays are accepted and count as
// empty.
ScaleView view_of(t_scala* x, const std::string& name, const std::string& description) {
  ScaleView view;
  view.name = name;
  view.description = description;
  view.mid = x->mid;
  view.ref = x->ref;
  view.base = x->base;
  view.map_size = x->map_size;

  const std::vector<t_atom> list = atoms_of(x->scale_atoms);
  const std::vector<t_atom> offsets = atoms_of(x->degrees);
  view.degrees.push_back(degree_at("1/1", 0.0));
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    std::string written;
    // Entry 0 is skipped, then values and denominators alternate: k = 0 reads entries 1 and 2.
    // Where the list is too short, the text stays empty but the cents still come from the offset.
    const std::size_t at = 1 + 2 * k;
    if (at + 1 < list.size()) {
      const t_atom& value = list[at];
      const t_atom& denominator = list[at + 1];
      // A denominator of 0 or less marks a value in cents; an integer 700 is then written "700.0",
      // so that it does not read as a ratio.
      if (atom_getfloat(&denominator) > 0)
        written = number_text(value) + "/" + number_text(denominator);
      else
        written = value.a_type == A_LONG ? number_text(value) + ".0" : number_text(value);
    }
    view.degrees.push_back(degree_at(written, 1200.0 * atom_getfloat(&offsets[k])));
  }

  const tuningfiles::KeyTable table = tuningfiles::key_table(x);
  const long size = x->map_size > 0 ? x->map_size : 12;
  const int last =
      static_cast<int>(std::min<long>(first_shown_key + size, tuningfiles::key_count - 1));
  for (int key = first_shown_key; key <= last; ++key) {
    const auto k = static_cast<std::size_t>(key);
    view.keys.push_back({key, table.has(key) ? table.degree[k] : -1, table.hz[k]});
  }
  return view;
}

std::string key_name(int key) {
  static const char* const names[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
  // Division truncates toward zero, so negative keys are shifted by 11 first to round down: key -1
  // gives octave -2 and is "B-2".
  const int octave = key >= 0 ? key / 12 - 1 : (key - 11) / 12 - 1;
  const int pitch = ((key % 12) + 12) % 12;
  return std::string(names[pitch]) + std::to_string(octave);
}

bool is_black_key(int key) {
  const int pitch = ((key % 12) + 12) % 12;
  return pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
}

} // namespace wirrow::scales
