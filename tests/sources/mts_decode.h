// A reader of MIDI Tuning Standard bulk tuning dumps, written from the
// format's definition (not from the exporter), for the tests that read
// exports back.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mts_test {

struct Dump {
  int device = -1;
  int program = -1;
  std::string name;
  // The frequency of each key, or none for "no change" (7F 7F 7F).
  std::array<std::optional<double>, 128> hz;
};

// F0 7E <device> 08 01 <program> <16 name bytes> 128 × <xx yy zz> <checksum>
// F7; xx the semitone (69 = A at 440 Hz), yy zz the fraction in 1/16384 of
// a semitone, the checksum the exclusive or of 7E up to the last key byte.
inline ::testing::AssertionResult decode(const std::string& bytes, Dump& dump) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() != 408)
    return ::testing::AssertionFailure() << "size " << bytes.size();
  if (at(0) != 0xF0 || at(1) != 0x7E || at(3) != 0x08 || at(4) != 0x01 || at(407) != 0xF7)
    return ::testing::AssertionFailure() << "not a bulk tuning dump";
  unsigned char sum = 0;
  for (std::size_t i = 1; i < 406; ++i) {
    sum ^= at(i);
    if (at(i) > 0x7F)
      return ::testing::AssertionFailure() << "byte " << i << " is not a data byte";
  }
  if ((sum & 0x7F) != at(406))
    return ::testing::AssertionFailure() << "checksum";
  dump.device = at(2);
  dump.program = at(5);
  dump.name = bytes.substr(6, 16);
  for (std::size_t k = 0; k < 128; ++k) {
    const int xx = at(22 + 3 * k), yy = at(23 + 3 * k), zz = at(24 + 3 * k);
    if (xx == 0x7F && yy == 0x7F && zz == 0x7F) {
      dump.hz[k] = std::nullopt;
      continue;
    }
    const double semitones = xx + ((yy << 7) | zz) / 16384.0;
    dump.hz[k] = 440.0 * std::exp2((semitones - 69.0) / 12.0);
  }
  return ::testing::AssertionSuccess();
}

} // namespace mts_test
