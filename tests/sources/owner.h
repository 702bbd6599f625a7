// A small owner class for the tuning-source tests: a box class "srcowner"
// that carries the tuning attributes and creates its tuning object the way
// an owner must (scala_new before the attribute arguments are applied).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <scala/scala.h>
#include <wirrow/runtime.h>

#include "../atoms.h"

namespace srctest {

struct Owner {
  t_object ob;
  t_scala* scala;
};

inline void* owner_new(t_symbol*, long argc, t_atom* argv);

inline t_class* owner_class() {
  static t_class* c = [] {
    t_class* k = class_new("srcowner", reinterpret_cast<t_method>(&owner_new), nullptr,
                           sizeof(Owner), nullptr, ARGS_GIMME, ARGS_END);
    scala_classinit(k);
    class_register(gensym("box"), k);
    return k;
  }();
  return c;
}

inline void* owner_new(t_symbol*, long argc, t_atom* argv) {
  auto* o = static_cast<Owner*>(object_alloc(owner_class()));
  if (o == nullptr) {
    return nullptr;
  }
  const long leading = attr_args_offset(static_cast<short>(argc), argv);
  o->scala = scala_new(&o->ob, leading, argv);
  attr_args_process(o, static_cast<short>(argc), argv);
  return o;
}

struct ObjectFree {
  void operator()(void* o) const { object_free(o); }
};
using OwnerPtr = std::unique_ptr<Owner, ObjectFree>;
using ArrayPtr = std::unique_ptr<t_atomarray, ObjectFree>;

// An owner created by name with creation atoms, as a patch creates it.
inline OwnerPtr make_owner(const std::vector<t_atom>& args = {}) {
  owner_class();
  return OwnerPtr(static_cast<Owner*>(wirrow::object_new_box("srcowner", args)));
}

// The console line that object_error on an owner posts.
inline std::string owner_error(const std::string& message) {
  return "srcowner: " + message;
}

// Atom builders for tables.
using test_atoms::F;
using test_atoms::L;
using test_atoms::S;

inline std::string describe(const t_atom& a) {
  switch (a.a_type) {
  case A_LONG:
    return "long " + std::to_string(a.a_w.w_long);
  case A_FLOAT: {
    char b[64];
    std::snprintf(b, sizeof b, "float %.17g", a.a_w.w_float);
    return b;
  }
  case A_SYM:
    return std::string("symbol '") + a.a_w.w_sym->s_name + "'";
  default:
    return "nothing";
  }
}

inline std::string describe(const t_atom* atoms, t_count count) {
  std::string s = "[";
  for (t_count i = 0; i < count; ++i) {
    s += (i ? ", " : "") + describe(atoms[i]);
  }
  return s + "]";
}

// Atoms equal in kind and value; floats compared bit for bit where a test
// says the value is exact.
inline bool same_atom(const t_atom& a, const t_atom& b) {
  if (a.a_type != b.a_type) {
    return false;
  }
  switch (a.a_type) {
  case A_LONG:
    return a.a_w.w_long == b.a_w.w_long;
  case A_FLOAT:
    return a.a_w.w_float == b.a_w.w_float;
  case A_SYM:
    return a.a_w.w_sym == b.a_w.w_sym;
  default:
    return true;
  }
}

inline ::testing::AssertionResult atoms_are(t_atomarray* array,
                                            const std::vector<t_atom>& expected) {
  t_count n = 0;
  t_atom* atoms = nullptr;
  if (array == nullptr) {
    return ::testing::AssertionFailure() << "no atom array";
  }
  atomarray_getatoms(array, &n, &atoms);
  bool same = n == static_cast<t_count>(expected.size());
  for (t_count i = 0; same && i < n; ++i) {
    same = same_atom(atoms[i], expected[static_cast<std::size_t>(i)]);
  }
  if (same) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got " << describe(atoms, n) << ", expected "
         << describe(expected.data(), static_cast<t_count>(expected.size()));
}

inline ArrayPtr array_of(const std::vector<t_atom>& atoms) {
  return ArrayPtr(atomarray_new(static_cast<t_count>(atoms.size()), atoms.data()));
}

using test_atoms::get_attr;

inline void set_attr(Owner* o, const char* name, std::vector<t_atom> atoms) {
  object_attr_setvalueof(o, gensym(name), static_cast<t_count>(atoms.size()), atoms.data());
}

// The default map list and the default scale list of a new tuning object.
inline std::vector<t_atom> default_map() {
  return {L(0), L(0), L(0), L(60), L(69), F(440.0)};
}
inline std::vector<t_atom> default_scale() {
  std::vector<t_atom> s{L(12)};
  for (long k = 1; k <= 11; ++k) {
    s.push_back(L(100 * k));
    s.push_back(L(0));
  }
  s.push_back(L(2));
  s.push_back(L(1));
  return s;
}

} // namespace srctest
