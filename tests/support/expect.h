// Comparisons for GoogleTest assertions: on failure the message shows both
// sides. EXPECT_TRUE(same_atoms(got, want)) or, in a condition, as a bool.
#pragma once

#include <initializer_list>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/atoms.h"

namespace test_support {

// The same number of atoms, each the same by same_atom (floats bit for
// bit).
inline ::testing::AssertionResult same_atoms(std::span<const t_atom> got,
                                             std::span<const t_atom> want) {
  if (same_atom_list(got, want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got [" << describe(got) << "], want [" << describe(want) << "]";
}
inline ::testing::AssertionResult same_atoms(std::span<const t_atom> got,
                                             std::initializer_list<t_atom> want) {
  return same_atoms(got, std::span<const t_atom>(want.begin(), want.size()));
}

// The stored atoms of `array` are `want` (a null array fails).
inline ::testing::AssertionResult atoms_are(t_atomarray* array, std::span<const t_atom> want) {
  if (array == nullptr)
    return ::testing::AssertionFailure() << "no atom array";
  return same_atoms(contents(array), want);
}
inline ::testing::AssertionResult atoms_are(t_atomarray* array,
                                            std::initializer_list<t_atom> want) {
  return atoms_are(array, std::span<const t_atom>(want.begin(), want.size()));
}

} // namespace test_support
