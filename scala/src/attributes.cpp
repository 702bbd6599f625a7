// The tuning attributes any owner class can carry: scale, mid, ref, base,
// map, scalename and mapname, and the method getscala that finds the
// owner's tuning object.
#include "scala/attributes.h"

#include <algorithm>
#include <cstdint>

#include "common.h"
#include "realtime.h"
#include "scala/archive.h"
#include "scala/keymap.h"
#include "scala/mapfile.h"

using scala_detail::owner_tuning;

namespace {

// Attribute names announced by the setters, interned once on the main
// thread (by scala_classinit, or by the first announcement).
t_symbol* ps_mid = nullptr;
t_symbol* ps_ref = nullptr;
t_symbol* ps_base = nullptr;
t_symbol* ps_map = nullptr;

void intern_symbols() {
  if (ps_map != nullptr) {
    return;
  }
  ps_mid = gensym("mid");
  ps_ref = gensym("ref");
  ps_base = gensym("base");
  ps_map = gensym("map");
}

// Positions of the header fields in a map list.
constexpr t_count kMapMidPos = 3;
constexpr t_count kMapRefPos = 4;
constexpr t_count kMapBasePos = 5;

constexpr int32_t kNoteMin = 0;
constexpr int32_t kNoteMax = 127;
constexpr double kDefaultBase = 440.0;

// A getter's answer when there is nothing to report.
t_err no_atoms(t_count* ac) {
  if (ac != nullptr) {
    *ac = 0;
  }
  return 0;
}

// Room for one atom in the getter's out-parameters; false (and no atoms)
// when the host could not supply it.
bool room_for_one(t_count* ac, t_atom** av) {
  if (ac == nullptr || av == nullptr) {
    return false;
  }
  if (atom_alloc(ac, av, nullptr) != ERR_NONE || *av == nullptr) {
    *ac = 0;
    return false;
  }
  *ac = 1;
  return true;
}

// Copies all atoms of `list` into room the host provides; 0 atoms when the
// list is empty or room cannot be had.
t_err copy_out(t_atomarray* list, t_count* ac, t_atom** av) {
  if (ac == nullptr || av == nullptr) {
    return 0;
  }
  t_count n = 0;
  t_atom* atoms = nullptr;
  atomarray_getatoms(list, &n, &atoms);
  if (n <= 0 || atoms == nullptr) {
    *ac = 0;
    return 0;
  }
  if (atom_alloc_array(n, ac, av, nullptr) != ERR_NONE || *av == nullptr) {
    *ac = 0;
    return 0;
  }
  std::copy(atoms, atoms + n, *av);
  *ac = n;
  return 0;
}

int32_t clamp_note(const t_atom* a) {
  // The integer value is taken as a signed 32-bit note before clamping.
  const auto note = static_cast<int32_t>(atom_getlong(a));
  return std::clamp(note, kNoteMin, kNoteMax);
}

// Writes one header atom of the stored map list in place.
void write_map_header(t_scala* x, t_count position, const t_atom& value) {
  t_count n = 0;
  t_atom* atoms = nullptr;
  atomarray_getatoms(x->map_atoms, &n, &atoms);
  if (atoms != nullptr && position < n) {
    atoms[position] = value;
  }
}

// The common part of the mid and ref setters: clamp, store, recompute the
// tonic, rewrite the map header, announce map.
void set_note(t_scala* x, int32_t t_scala::*field, t_count position, const t_atom* a) {
  const int32_t note = clamp_note(a);
  x->*field = note;
  scala_updateRefFreq(x);
  t_atom stored;
  atom_setlong(&stored, note);
  write_map_header(x, position, stored);
  scala_touch_map(x);
}

// One attribute of the table that scala_classinit registers.
struct AttributeRow {
  const char* name;
  t_symbol* t_common_symbols::*type;
  const char* label;
  const char* style;       // null: no style
  bool style_before_label; // the style is set before the label
  t_method getter;
  t_method setter;
};

template <typename F> t_method method(F* f) {
  return reinterpret_cast<t_method>(f);
}

} // namespace

extern "C" {

void scala_classinit(t_class* c) {
  if (s_common_symbols == nullptr) {
    common_symbols_init();
  }
  intern_symbols();
  class_addmethod(c, method(scala_get), "getscala", ARGS_DIRECT, ARGS_END);

  const AttributeRow rows[] = {
      {"scale", &t_common_symbols::s_atom, "Scale Data", "text_large", false,
       method(scala_getattr_scale), method(scala_setattr_scale)},
      {"mid", &t_common_symbols::s_long, "Middle Note Number", nullptr, false,
       method(scala_getattr_mid), method(scala_setattr_mid)},
      {"ref", &t_common_symbols::s_long, "Reference Note Number", nullptr, false,
       method(scala_getattr_ref), method(scala_setattr_ref)},
      {"base", &t_common_symbols::s_float64, "Base Frequency", nullptr, false,
       method(scala_getattr_base), method(scala_setattr_base)},
      {"map", &t_common_symbols::s_atom, "Keyboard Map", nullptr, false, method(scala_getattr_map),
       method(scala_setattr_map)},
      {"scalename", &t_common_symbols::s_symbol, "Scale Name", nullptr, false,
       method(scala_getattr_scalename), method(scala_setattr_scalename)},
      {"mapname", &t_common_symbols::s_symbol, "Keyboard Map File", "filename", true,
       method(scala_getattr_mapname), method(scala_setattr_mapname)},
  };
  t_symbol* const symbol_type = gensym("symbol");
  for (const AttributeRow& row : rows) {
    void* attr = attribute_new(row.name, s_common_symbols->*row.type, 0, row.getter, row.setter);
    class_addattr(c, attr);
    if (row.style != nullptr && row.style_before_label) {
      class_attr_addattr_parse(c, row.name, "style", symbol_type, 0, row.style);
    }
    class_attr_addattr_format(c, row.name, "label", symbol_type, 0, "s", gensym_tr(row.label));
    if (row.style != nullptr && !row.style_before_label) {
      class_attr_addattr_parse(c, row.name, "style", symbol_type, 0, row.style);
    }
  }
}

void scala_touch_map(t_scala* x) {
  if (x == nullptr) {
    return;
  }
  intern_symbols();
  x->touching_map = 1;
  object_attr_touch(x->owner, ps_map);
  x->touching_map = 0;
}

t_err scala_getattr_scale(t_object* owner, void*, t_count* ac, t_atom** av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr) {
    return no_atoms(ac);
  }
  return copy_out(x->scale_atoms, ac, av);
}

t_err scala_setattr_scale(t_object* owner, void*, t_count ac, t_atom* av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr) {
    return 0;
  }
  t_atomarray* list = atomarray_new(ac > 0 && av != nullptr ? ac : 0, av);
  // The owner counts as retuned whether or not the list is accepted.
  x->custom_scale = 1;
  const int installed = list != nullptr ? scala_updateScale(x, list) : 0;
  object_free(list);
  if (!installed) {
    // An accepted list published the new state already; a refused one
    // still changed custom_scale, which the audio thread must see.
    scala_publish(x);
  }
  return 0;
}

t_err scala_getattr_mid(t_object* owner, void*, t_count* ac, t_atom** av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr || !room_for_one(ac, av)) {
    return no_atoms(ac);
  }
  atom_setlong(*av, x->mid);
  return 0;
}

t_err scala_setattr_mid(t_object* owner, void*, t_count ac, t_atom* av) {
  t_scala* x = owner_tuning(owner);
  // Given no atom, the middle note stays as it is.
  if (x == nullptr || ac < 1 || av == nullptr) {
    return 0;
  }
  set_note(x, &t_scala::mid, kMapMidPos, av);
  return 0;
}

t_err scala_getattr_ref(t_object* owner, void*, t_count* ac, t_atom** av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr || !room_for_one(ac, av)) {
    return no_atoms(ac);
  }
  atom_setlong(*av, x->ref);
  return 0;
}

t_err scala_setattr_ref(t_object* owner, void*, t_count ac, t_atom* av) {
  t_scala* x = owner_tuning(owner);
  // Given no atom, the reference note stays as it is.
  if (x == nullptr || ac < 1 || av == nullptr) {
    return 0;
  }
  set_note(x, &t_scala::ref, kMapRefPos, av);
  return 0;
}

t_err scala_getattr_base(t_object* owner, void*, t_count* ac, t_atom** av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr || !room_for_one(ac, av)) {
    return no_atoms(ac);
  }
  // Why the published value: the block routine takes its base from the
  // same published state (scala_sound_block), so the getter
  // reports the base the blocks use, and may run while the main thread is
  // changing the record.
  atom_setfloat(*av, scala_published_base(x));
  return 0;
}

t_err scala_setattr_base(t_object* owner, void*, t_count ac, t_atom* av) {
  t_scala* x = owner_tuning(owner);
  // Given no atom, the reference frequency stays as it is.
  if (x == nullptr || ac < 1 || av == nullptr) {
    return 0;
  }
  double hz = atom_getfloat(av);
  if (hz <= 0.0) {
    hz = kDefaultBase; // NaN is not <= 0 and passes unchanged
  }
  x->base = hz;
  scala_updateRefFreq(x);
  t_atom stored;
  atom_setfloat(&stored, hz);
  write_map_header(x, kMapBasePos, stored);
  scala_touch_map(x);
  return 0;
}

t_err scala_getattr_map(t_object* owner, void*, t_count* ac, t_atom** av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr) {
    return no_atoms(ac);
  }
  copy_out(x->map_atoms, ac, av);
  if (ac != nullptr && av != nullptr && *ac > 0) {
    // The copy reports unmapped keys as "x"; the stored list keeps −1.
    scala_unprocessKBM(x, *ac, *av);
  }
  return 0;
}

t_err scala_setattr_map(t_object* owner, void*, t_count ac, t_atom* av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr) {
    return 0;
  }
  t_atomarray* list = atomarray_new(ac > 0 && av != nullptr ? ac : 0, av);
  if (list != nullptr) {
    scala_updateMap(x, list);
    object_free(list);
  }
  // Also after a refused list. Not while the tuning object itself is
  // announcing map: the host is calling back during that announcement.
  if (!x->touching_map) {
    intern_symbols();
    object_attr_touch(x->owner, ps_mid);
    object_attr_touch(x->owner, ps_ref);
    object_attr_touch(x->owner, ps_base);
  }
  return 0;
}

} // extern "C"
