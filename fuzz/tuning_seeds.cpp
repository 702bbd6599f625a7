// Writes seeds for the tuning target from real files: each seed installs
// the scale list of one .scl file and the map list of one .kbm file, sets
// mid, ref and base, and converts a few notes, in the binary form that the
// target reads (see support.h).
//
//   fuzz_tuning_seeds OUTDIR FILE...   (.scl and .kbm files, any order)
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive.h"
#include "support.h"
#include "support/atoms.h"
#include <scala/scl.h>

namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives an empty list when the parser returns anything but 0, which main takes as the sign to skip
// the file. The array and the handle are released on both paths, since the result holds its own
// copy of the atoms.
std::vector<t_atom> map_list(const std::string& text) {
  t_handle h = sysmem_newhandle(static_cast<t_count>(text.size()));
  text.copy(*h, text.size());
  t_atomarray* out = atomarray_new(0, nullptr);
  std::vector<t_atom> atoms;
  if (scala_parsemapfile(nullptr, "seed", h, static_cast<long>(text.size()), out) == 0)
    atoms = test_support::contents(out);
  object_free(out);
  sysmem_freehandle(h);
  return atoms;
}

using wirrow::float_atom;
using wirrow::long_atom;

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_tuning_seeds OUTDIR FILE...\n");
    return 2;
  }
  fuzz::quiet_console();
  const std::filesystem::path out_dir = argv[1];
  std::filesystem::create_directories(out_dir);
  std::vector<std::vector<t_atom>> scales;
  std::vector<std::vector<t_atom>> maps;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    const std::string text = read_file(file);
    // The match is exact, case included: any other extension goes to the scale parser, and the
    // file counts only if that parse is ok.
    if (file.extension() == ".kbm") {
      std::vector<t_atom> list = map_list(text);
      // encode_atoms writes the count in one byte and would cut a longer list short.
      if (!list.empty() && list.size() <= 255)
        maps.push_back(std::move(list));
    } else {
      const wirrow::scl::Scale scale = wirrow::scl::parse_scl_text(text);
      // A scale list holds 2N + 1 atoms, so 127 pitches give 255, the most that the count byte can
      // hold.
      if (scale.ok() && scale.pitches.size() <= 127)
        scales.push_back(wirrow::scales::scale_list(scale));
    }
  }
  // Keeps maps.size() above 0 for the modulo below, so scales given without a map still make
  // seeds.
  if (maps.empty())
    maps.push_back({long_atom(0), long_atom(0), long_atom(0), long_atom(60), long_atom(69),
                    float_atom(440.0)});
  size_t written = 0;
  // One seed per scale, with the maps reused in turn: with 3 maps, scale 4 gets map 1. Maps alone
  // write no seed.
  for (size_t k = 0; k < scales.size(); ++k) {
    std::vector<uint8_t> seed;
    seed.push_back(fuzz::op_scale);
    fuzz::encode_atoms(scales[k], seed);
    seed.push_back(fuzz::op_map);
    fuzz::encode_atoms(maps[k % maps.size()], seed);
    seed.push_back(fuzz::op_mid);
    // Runs from 55 to 64, within the 0..127 that the setter keeps.
    const t_atom mid = long_atom(static_cast<long>(55 + k % 10));
    fuzz::encode_atoms({&mid, 1}, seed);
    seed.push_back(fuzz::op_base);
    const t_atom base = float_atom(415.0 + static_cast<double>(k % 50));
    fuzz::encode_atoms({&base, 1}, seed);
    seed.push_back(fuzz::op_convert);
    const double notes[] = {48.0, 60.0, 60.5, 61.0, 69.0, 72.25, -3.5};
    // The target takes this count modulo 32, so the list must stay below 32 notes.
    seed.push_back(static_cast<uint8_t>(std::size(notes)));
    for (double n : notes) {
      const auto bits = std::bit_cast<uint64_t>(n);
      // Low byte first, as Bytes::u64 reads it: 60.0 is 0x404E000000000000, written as six zero
      // bytes, then 4E and 40.
      for (int b = 0; b < 8; ++b)
        seed.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
    std::ofstream out(out_dir / ("seed-" + std::to_string(k)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()),
              static_cast<std::streamsize>(seed.size()));
    ++written;
  }
  std::printf("%zu seeds\n", written);
  return 0;
}
