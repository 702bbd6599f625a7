// Shared helpers of the tuning engine tests: an owner object with its
// tuning object, atom lists written inline, and a literal reference of the
// note-to-frequency conversion computed from the record's own fields.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "realtime.h"
#include "scala/scala.h"

namespace engine_test {

// The class of the test owners: a bare object, nothing but a header.
inline t_class* owner_class() {
  static t_class* const c =
      class_new("engine_test_owner", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  return c;
}

// An owner object and the tuning object that scala_new stored in it. Freeing
// the owner frees its extension store, and so the tuning object.
class Owner {
public:
  explicit Owner(long argc = 0, t_atom* argv = nullptr)
      : owner_(static_cast<t_object*>(object_alloc(owner_class()))) {
    x_ = scala_new(owner_, argc, argv);
  }
  ~Owner() { object_free(owner_); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  t_scala* x() const { return x_; }
  t_object* object() const { return owner_; }

private:
  t_object* owner_;
  t_scala* x_ = nullptr;
};

// One atom written inline: an integer, a float or a symbol.
struct Item {
  Item(int v) { atom_setlong(&atom, v); }
  Item(long v) { atom_setlong(&atom, v); }
  Item(double v) { atom_setfloat(&atom, v); }
  Item(const char* s) { atom_setsym(&atom, gensym(s)); }
  t_atom atom{};
};

struct ArrayFree {
  void operator()(t_atomarray* a) const { object_free(a); }
};
using Array = std::unique_ptr<t_atomarray, ArrayFree>;

inline std::vector<t_atom> atoms_of(std::initializer_list<Item> items) {
  std::vector<t_atom> out;
  for (const Item& i : items)
    out.push_back(i.atom);
  return out;
}

inline Array make_array(const std::vector<t_atom>& atoms) {
  return Array(atomarray_new(static_cast<t_count>(atoms.size()), atoms.data()));
}

inline Array make_list(std::initializer_list<Item> items) {
  return make_array(atoms_of(items));
}

inline std::vector<t_atom> contents(t_atomarray* a) {
  std::vector<t_atom> out(static_cast<size_t>(atomarray_getsize(a)));
  for (size_t i = 0; i < out.size(); ++i)
    atomarray_getindex(a, static_cast<t_count>(i), &out[i]);
  return out;
}

// Atoms compare by kind and value; floats bit for bit.
inline bool same_atom(const t_atom& a, const t_atom& b) {
  if (a.a_type != b.a_type)
    return false;
  switch (a.a_type) {
  case A_LONG:
    return a.a_w.w_long == b.a_w.w_long;
  case A_FLOAT:
    return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;
  case A_SYM:
    return a.a_w.w_sym == b.a_w.w_sym;
  default:
    return true;
  }
}

inline std::string describe(const t_atom& a) {
  switch (a.a_type) {
  case A_LONG:
    return std::to_string(a.a_w.w_long);
  case A_FLOAT:
    return std::to_string(a.a_w.w_float) + "f";
  case A_SYM:
    return std::string("'") + a.a_w.w_sym->s_name + "'";
  default:
    return "?";
  }
}

inline ::testing::AssertionResult same_atoms(const std::vector<t_atom>& got,
                                             const std::vector<t_atom>& want) {
  bool equal = got.size() == want.size();
  for (size_t i = 0; equal && i < got.size(); ++i)
    equal = same_atom(got[i], want[i]);
  if (equal)
    return ::testing::AssertionSuccess();
  std::string text = "got";
  for (const t_atom& a : got)
    text += " " + describe(a);
  text += ", want";
  for (const t_atom& a : want)
    text += " " + describe(a);
  return ::testing::AssertionFailure() << text;
}

// Same bits (0 differs from −0); any NaN equals any NaN, whatever its sign.
inline bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The mathematical functions as the library calls them, at run time. Why:
// with constant arguments the compiler would evaluate std::exp2 and
// std::log2f itself, correctly rounded, where the run-time library may
// differ in the last place.
inline double exp2_(double v) {
  volatile double opaque = v;
  return std::exp2(opaque);
}
inline float log2f_(float v) {
  volatile float opaque = v;
  return std::log2f(opaque);
}

// The offset of a ratio: quotient in double, narrowed to float, its
// base-2 logarithm in float, widened.
inline double ratio_offset(double value, double denominator) {
  return static_cast<double>(log2f_(static_cast<float>(value / denominator)));
}

// The offset of degree k as the record holds it (0 for degree 0).
inline double record_offset(t_scala* x, int32_t k) {
  if (k <= 0)
    return 0.0;
  t_atom a;
  if (atomarray_getindex(x->degrees, k - 1, &a) != ERR_NONE)
    ADD_FAILURE() << "degree " << k << " outside the record's degrees";
  return atom_getfloat(&a);
}

// The note-to-frequency conversion step by step, written from the
// definition and independently of the library: modf for the fraction,
// floor of a double quotient for every floor split, atoms read from the
// record's arrays.
inline double reference_notehz(t_scala* x, double note) {
  if (!(x->first_note == 0 && x->last_note == 0) &&
      !(note >= static_cast<double>(x->first_note) && note <= static_cast<double>(x->last_note)))
    return -1.0;
  const double distance = std::floor(note - static_cast<double>(x->mid));
  // A key beyond 32 bits (or none, for NaN) has no frequency: the library's
  // choice, tested on its own.
  if (!(distance >= INT32_MIN && distance <= INT32_MAX))
    return -1.0;
  const auto key = static_cast<int32_t>(distance);
  int32_t degree = key;
  if (x->map_size != 0) {
    const auto q = static_cast<int32_t>(
        std::floor(static_cast<double>(key) / static_cast<double>(x->map_size)));
    const auto r = static_cast<int32_t>(int64_t{key} - int64_t{q} * x->map_size);
    if (r >= x->map_entries)
      return -1.0;
    t_atom entry;
    atomarray_getindex(x->map_atoms, 7 + r, &entry);
    const auto e = static_cast<int32_t>(atom_getlong(&entry));
    if (e < 0)
      return -1.0;
    const int64_t wide = int64_t{e} + int64_t{q} * x->octave_degree;
    // Likewise a degree beyond 32 bits.
    if (wide < INT32_MIN || wide > INT32_MAX)
      return -1.0;
    degree = static_cast<int32_t>(wide);
  }
  double whole = 0.0;
  const double f = std::modf(note, &whole);
  const auto q = static_cast<int32_t>(
      std::floor(static_cast<double>(degree) / static_cast<double>(x->scale_size)));
  const auto i = static_cast<int32_t>(int64_t{degree} - int64_t{q} * x->scale_size);
  const double lo = record_offset(x, i);
  double o = lo;
  if (f > 0) {
    const double hi = record_offset(x, i + 1);
    o = lo + (hi - lo) * f;
  } else if (f < 0) {
    const double hi = record_offset(x, i + 1);
    o = hi - (lo - hi) * f;
  }
  return exp2_(static_cast<double>(q) * x->period + o) * x->tonic_hz;
}

} // namespace engine_test
