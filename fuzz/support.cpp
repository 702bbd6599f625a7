#include "support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

#include <wirrow/runtime.h>

#include "support/atoms.h"

namespace fuzz {

namespace {

using test_support::bits;

// Note numbers that every input is converted at: the hard ones and a few
// ordinary ones.
constexpr double kHardNotes[] = {
    0.0,
    -0.0,
    60.0,
    69.0,
    69.5,
    59.5,
    -0.6,
    -1.0,
    -3.0,
    127.0,
    127.99,
    1e9,
    -1e9,
    2147483647.0,
    -2147483648.0,
    2147483648.5,
    1e300,
    -1e300,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::denorm_min(),
};

// Frequencies that every input is converted back from, beside the results
// of the forward conversion.
constexpr double kHardFrequencies[] = {
    440.0,   261.63,
    1.0,     1e-300,
    1e300,   0.0,
    -0.0,    -440.0,
    -1.0,    -999.0,
    20000.0, std::numeric_limits<double>::infinity(),
    5e-324,  std::numeric_limits<double>::quiet_NaN(),
};

// Offsets of the installed scale (offset(0) = 0 first), from the record.
std::vector<double> offsets_of(t_scala* x) {
  std::vector<double> offsets{0.0};
  const t_count n = atomarray_getsize(x->degrees);
  for (t_count k = 0; k < n; ++k)
    offsets.push_back(atomarray_getfloat(x->degrees, k));
  return offsets;
}

// A scale whose degree positions are well defined: finite offsets that
// never fall, a period of an ordinary size, and a tonic that is a positive
// number.
bool sane_scale(t_scala* x, const std::vector<double>& offsets) {
  // A period below a millionth of an octave counts its periods beyond any
  // whole number a double holds; the library answers NaN there.
  if (!(x->period >= 1e-6 && x->period < 64.0) || !(x->tonic_hz > 1e-6 && x->tonic_hz < 1e9))
    return false;
  for (size_t k = 0; k < offsets.size(); ++k) {
    if (!std::isfinite(offsets[k]) || (k > 0 && offsets[k] < offsets[k - 1]))
      return false;
  }
  return offsets.back() == x->period;
}

} // namespace

void quiet_console() {
  wirrow::console_set_sink([](std::string_view) {});
}

test_support::Owner* shared_owner() {
  static test_support::Owner* const owner = [] {
    quiet_console();
    return new test_support::Owner;
  }();
  return owner;
}

void require(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

uint8_t Bytes::u8() {
  return pos_ < data_.size() ? data_[pos_++] : 0;
}

uint64_t Bytes::u64() {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k)
    v |= static_cast<uint64_t>(u8()) << (8 * k);
  return v;
}

double Bytes::f64() {
  return std::bit_cast<double>(u64());
}

std::string_view Bytes::text(size_t n) {
  const size_t take = std::min(n, data_.size() - std::min(pos_, data_.size()));
  const auto* start = reinterpret_cast<const char*>(data_.data() + pos_);
  pos_ += take;
  return {start, take};
}

namespace {
const char* const kSymbols[] = {"x", "X", "none", "", "scale"};
constexpr size_t kSymbolCount = sizeof kSymbols / sizeof kSymbols[0];
} // namespace

void encode_atoms(std::span<const t_atom> atoms, std::vector<uint8_t>& out) {
  const size_t n = std::min<size_t>(atoms.size(), 255);
  out.push_back(static_cast<uint8_t>(n));
  auto put64 = [&out](uint64_t v) {
    for (int k = 0; k < 8; ++k)
      out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  for (size_t i = 0; i < n; ++i) {
    const t_atom& a = atoms[i];
    if (a.a_type == A_LONG && a.a_w.w_long >= -128 && a.a_w.w_long <= 127) {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(static_cast<int8_t>(a.a_w.w_long)));
    } else if (a.a_type == A_LONG) {
      out.push_back(1);
      put64(static_cast<uint64_t>(a.a_w.w_long));
    } else if (a.a_type == A_FLOAT) {
      out.push_back(2);
      put64(bits(a.a_w.w_float));
    } else {
      size_t k = 0;
      while (k + 1 < kSymbolCount && a.a_type == A_SYM && a.a_w.w_sym != nullptr &&
             std::strcmp(a.a_w.w_sym->s_name, kSymbols[k]) != 0)
        ++k;
      out.push_back(3);
      out.push_back(static_cast<uint8_t>(k));
    }
  }
}

std::vector<t_atom> decode_atoms(Bytes& in) {
  const size_t n = in.u8();
  std::vector<t_atom> atoms(n);
  for (t_atom& a : atoms) {
    switch (in.u8() % 4) {
    case 0:
      atom_setlong(&a, static_cast<int8_t>(in.u8()));
      break;
    case 1:
      atom_setlong(&a, static_cast<long>(in.u64()));
      break;
    case 2:
      atom_setfloat(&a, in.f64());
      break;
    default:
      atom_setsym(&a, gensym(kSymbols[in.u8() % kSymbolCount]));
      break;
    }
  }
  return atoms;
}

namespace {

// The process's scratch folder, removed when the process ends normally (a
// crash leaves it, with the input that caused it).
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    path = base != nullptr && base[0] != '\0' ? base : "/tmp";
    path /= "wirrow-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

} // namespace

std::string write_scratch(std::string_view name, std::span<const uint8_t> data) {
  static const Scratch scratch;
  const std::string file = (scratch.path / std::string(name)).string();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return file;
}

void exercise(t_scala* x, std::span<const double> notes) {
  std::vector<double> in(kHardNotes, kHardNotes + std::size(kHardNotes));
  in.insert(in.end(), notes.begin(), notes.end());
  // Held notes too: the block answers repeats from its cache.
  in.insert(in.end(), notes.begin(), notes.end());

  // A block against one call per note, from the same (empty) cache. The
  // tonic computation only clears the cache: the tuning stays the same.
  std::vector<double> block(in.size());
  scala_updateRefFreq(x);
  scala_notehz_block(x, in.data(), block.data(), static_cast<long>(in.size()));
  scala_updateRefFreq(x);
  for (size_t k = 0; k < in.size(); ++k) {
    const double one = scala_notehz(x, in[k]);
    // Any NaN is the same answer: which one an operation gives is the
    // processor's business, and every NaN leaves notehz~ as 0 Hz.
    const bool same = test_support::same_or_both_nan(one, block[k]);
    if (!same)
      std::fprintf(stderr, "note %zu of %zu, %.17g (bits %016llx): block %.17g, one by one %.17g\n",
                   k, in.size(), in[k], static_cast<unsigned long long>(bits(in[k])), block[k],
                   one);
    require(same, "a block converts as the same notes one by one");
  }

  // The shared cache: a note's frequency converts back to the note itself.
  for (double note : in) {
    const double hz = scala_notehz(x, note);
    if (std::isnan(hz))
      continue; // a frequency that is not a number never matches the cache
    // Compared as numbers: 0 and −0 are the same note to the cache.
    const double back = scala_hznote(x, hz);
    require(back == note || (std::isnan(back) && std::isnan(note)),
            "a converted frequency gives its note back");
  }

  const std::vector<double> offsets = offsets_of(x);
  const bool sane = sane_scale(x, offsets);
  std::vector<double> hz_in(kHardFrequencies, kHardFrequencies + std::size(kHardFrequencies));
  for (double note : in)
    hz_in.push_back(scala_notehz(x, note));
  for (double hz : hz_in) {
    scala_updateRefFreq(x); // nothing cached: the conversion itself runs
    const double note = scala_hznote(x, hz);
    if (hz <= 0.0)
      require(note == -999.0, "a frequency at or below 0 has no note");
    double position[2] = {0.0, 0.0};
    scala_hztodeg(x, hz, position);
    const double ratio = std::fabs(hz) / x->tonic_hz;
    if (sane && ratio > 0x1p-60 && ratio < 0x1p60) {
      if (!(std::isfinite(position[0]) && std::floor(position[0]) == position[0]) ||
          !(position[1] >= 0.0 && position[1] <= 1.0))
        std::fprintf(stderr,
                     "frequency %.17g, tonic %.17g, period %.17g: degree %.17g, fraction %.17g\n",
                     hz, x->tonic_hz, x->period, position[0], position[1]);
      require(std::isfinite(position[0]) && std::floor(position[0]) == position[0],
              "a degree number is whole");
      require(position[1] >= 0.0 && position[1] <= 1.0, "a fraction lies from 0 to 1");
    }
  }

  char* text = nullptr;
  scala_scaletostring(x, &text);
  require(text != nullptr, "a tuning object always has a scale to write");
  const size_t length = std::strlen(text);
  require(length >= 2 && std::memcmp(text, "\r\n", 2) == 0, "the text starts with an empty line");
  require(std::memcmp(text + length - 2, "\r\n", 2) == 0, "the text ends with CR LF");
  sysmem_freeptr(text);
}

} // namespace fuzz
