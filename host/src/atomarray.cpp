// Atom arrays: host objects holding a sequence of atoms.
#include <cstdint>

#include "internal.h"

struct t_atomarray {
  t_object ob;
  std::vector<t_atom> atoms;
};

namespace {

void atomarray_free(void* x) {
  static_cast<t_atomarray*>(x)->~t_atomarray();
}

// The method "setindex" in the by-name form: (array, index, atom).
void* atomarray_setindex_method(void* array, void* index, void* atom) {
  const t_err err = atomarray_setindex(static_cast<t_atomarray*>(array),
                                       static_cast<t_count>(reinterpret_cast<intptr_t>(index)),
                                       static_cast<const t_atom*>(atom));
  return reinterpret_cast<void*>(static_cast<intptr_t>(err));
}

} // namespace

namespace wirrow::detail {

t_class* atomarray_class() {
  static t_class* const c = [] {
    t_class* k = class_new("atomarray", nullptr, reinterpret_cast<t_method>(atomarray_free),
                           sizeof(t_atomarray), nullptr, ARGS_END);
    class_addmethod(k, reinterpret_cast<t_method>(atomarray_setindex_method), "setindex",
                    ARGS_DIRECT, ARGS_END);
    return k;
  }();
  return c;
}

} // namespace wirrow::detail

extern "C" {

t_atomarray* atomarray_new(t_count count, const t_atom* atoms) {
  auto* array = wirrow::detail::new_host_object<t_atomarray>(wirrow::detail::atomarray_class());
  if (array == nullptr)
    return nullptr;
  // A count with no atoms to copy gives an empty array, as 0 and null do.
  if (count > 0 && atoms != nullptr) {
    try {
      array->atoms.assign(atoms, atoms + count);
    } catch (const std::bad_alloc&) {
      object_free(array);
      return nullptr;
    }
  }
  return array;
}

t_atomarray* atomarray_clone(const t_atomarray* source) {
  if (source == nullptr)
    return nullptr;
  return atomarray_new(static_cast<t_count>(source->atoms.size()), source->atoms.data());
}

t_count atomarray_getsize(const t_atomarray* array) {
  return array == nullptr ? 0 : static_cast<t_count>(array->atoms.size());
}

t_err atomarray_getindex(const t_atomarray* array, t_count index, t_atom* out) {
  if (array == nullptr || out == nullptr || index < 0 || index >= atomarray_getsize(array))
    return ERR_BAD_ARG;
  *out = array->atoms[static_cast<size_t>(index)];
  return ERR_NONE;
}

t_err atomarray_getatoms(t_atomarray* array, t_count* count, t_atom** atoms) {
  if (array == nullptr || count == nullptr || atoms == nullptr)
    return ERR_BAD_ARG;
  *count = static_cast<t_count>(array->atoms.size());
  *atoms = array->atoms.empty() ? nullptr : array->atoms.data();
  return ERR_NONE;
}

t_err atomarray_appendatom(t_atomarray* array, const t_atom* atom) {
  if (array == nullptr || atom == nullptr)
    return ERR_BAD_ARG;
  try {
    array->atoms.push_back(*atom);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEM;
  }
  return ERR_NONE;
}

t_err atomarray_setindex(t_atomarray* array, t_count index, const t_atom* atom) {
  if (array == nullptr || atom == nullptr || index < 0 || index >= atomarray_getsize(array))
    return ERR_BAD_ARG;
  array->atoms[static_cast<size_t>(index)] = *atom;
  return ERR_NONE;
}

} // extern "C"
