/*
 * Builds, copies, compares and prints atoms for the test code. Lists written inline become vectors
 * and then host atom arrays; values coming back from arrays and attributes are copied into
 * vectors, so callers do not hold the host's memory. Comparison and text both rest on the bit
 * pattern of a double, so a difference that same_bits finds is also visible in a failure message.
 */
#include "support/atoms.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <wirrow/sysmem.h>

namespace test_support {

Atoms atoms_of(std::initializer_list<Item> items) {
  Atoms out;
  out.reserve(items.size());
  for (const Item& i : items)
    out.push_back(i.atom);
  return out;
}

Array make_array(std::span<const t_atom> atoms) {
  return Array(atomarray_new(static_cast<t_count>(atoms.size()), atoms.data()));
}

Array make_list(std::initializer_list<Item> items) {
  return make_array(atoms_of(items));
}

Atoms contents(t_atomarray* array) {
  if (array == nullptr)
    return {};
  t_count n = 0;
  t_atom* atoms = nullptr;
  // The array keeps its atoms; they are copied out here and not freed.
  atomarray_getatoms(array, &n, &atoms);
  return atoms == nullptr ? Atoms{} : Atoms(atoms, atoms + n);
}

Atoms get_attr(void* object, const char* name) {
  t_count ac = 0;
  t_atom* av = nullptr;
  object_attr_getvalueof(object, gensym(name), &ac, &av);
  Atoms result;
  // The getter was given a null pointer and allocated the room itself, so it has to be released
  // with sysmem_freeptr once copied.
  if (av != nullptr) {
    result.assign(av, av + ac);
    sysmem_freeptr(av);
  }
  return result;
}

t_err set_attr(void* object, const char* name, Atoms atoms) {
  // `atoms` is a by-value copy, so the caller's list does not grow. Two values make a vector of
  // three, and the count passed below is 2.
  atoms.push_back(t_atom{});
  return object_attr_setvalueof(object, gensym(name), static_cast<t_count>(atoms.size() - 1),
                                atoms.data());
}

uint64_t bits(double value) {
  return std::bit_cast<uint64_t>(value);
}

std::string number_text(double value) {
  char text[48];
  // A NaN with its bits: two NaNs print alike otherwise.
  if (std::isnan(value))
    std::snprintf(text, sizeof text, "%snan(0x%016llx)", std::signbit(value) ? "-" : "",
                  static_cast<unsigned long long>(bits(value)));
  else
    std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

bool same_bits(double a, double b) {
  return bits(a) == bits(b);
}

bool same_or_both_nan(double a, double b) {
  return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Only the common length is compared sample by sample, so a size difference can be followed by
// differing samples. *why is overwritten on each call and becomes empty when the sequences match.
bool same_bits(std::span<const double> got, std::span<const double> want, std::string* why) {
  std::ostringstream out;
  bool same = got.size() == want.size();
  if (!same)
    out << "sizes " << got.size() << " and " << want.size() << "; ";
  int shown = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (!same_bits(got[i], want[i])) {
      same = false;
      // Past five differences the loop still runs but adds no more text.
      if (shown++ < 5)
        out << "[" << i << "] got " << number_text(got[i]) << " want " << number_text(want[i])
            << "; ";
    }
  }
  if (why != nullptr)
    *why = out.str();
  return same;
}

bool same_atom(const t_atom& a, const t_atom& b) {
  if (a.a_type != b.a_type)
    return false;
  switch (a.a_type) {
  case A_LONG:
    return a.a_w.w_long == b.a_w.w_long;
  case A_FLOAT:
    return same_bits(a.a_w.w_float, b.a_w.w_float);
  case A_SYM:
    // Symbols compare by pointer, not by text.
    return a.a_w.w_sym == b.a_w.w_sym;
  default:
    // For other kinds the matching type alone decides; the value is not looked at.
    return true;
  }
}

bool same_atom_list(std::span<const t_atom> a, std::span<const t_atom> b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_atom(a[i], b[i]))
      return false;
  return true;
}

std::string describe(const t_atom& a) {
  switch (a.a_type) {
  case A_LONG:
    return std::to_string(a.a_w.w_long);
  case A_FLOAT: {
    std::string text = number_text(a.a_w.w_float);
    // The suffix keeps a float apart from an integer of equal value: 3f against 3.
    text += 'f';
    return text;
  }
  case A_SYM: {
    std::string quoted = "'";
    quoted += a.a_w.w_sym != nullptr ? a.a_w.w_sym->s_name : "";
    quoted += '\'';
    return quoted;
  }
  default:
    return "?";
  }
}

std::string describe(std::span<const t_atom> atoms) {
  std::string out;
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (i > 0)
      out += ' ';
    out += describe(atoms[i]);
  }
  return out;
}

} // namespace test_support
