// The standard MIDI file reader on any bytes, and what `wirrow-scales
// retune` does with a file it read.
//
// Checks: the reader never throws; a refused file names an offset inside
// the bytes; a file it reads is written back and read again to the same
// events in the same tracks (times, kinds, status bytes, data); the file
// retuned in both modes (a tuning with silent keys, a kept channel) is
// written readable.
#include <cmath>
#include <string_view>

#include <scala/midifile.h>
#include <scala/retune.h>

#include "support.h"

namespace {

using wirrow::midifile::File;

bool same_events(const File& a, const File& b) {
  if (a.format != b.format || a.division != b.division || a.tracks.size() != b.tracks.size())
    return false;
  for (std::size_t t = 0; t < a.tracks.size(); ++t) {
    const auto& x = a.tracks[t].events;
    const auto& y = b.tracks[t].events;
    if (x.size() != y.size())
      return false;
    for (std::size_t e = 0; e < x.size(); ++e)
      if (x[e].tick != y[e].tick || x[e].kind != y[e].kind || x[e].status != y[e].status ||
          x[e].data != y[e].data)
        return false;
  }
  return true;
}

// Twelve-tone equal temperament with a quarter tone on every fifth key and
// the keys below 12 silent.
const wirrow::tuningfiles::KeyTable& table() {
  static const wirrow::tuningfiles::KeyTable t = [] {
    wirrow::tuningfiles::KeyTable k;
    for (int key = 0; key < 128; ++key) {
      const double offset = key % 5 == 0 ? 0.5 : 0.0;
      k.hz[static_cast<std::size_t>(key)] =
          key < 12 ? 0.0 : 440.0 * std::exp2((key - 69 + offset) / 12.0);
      k.degree[static_cast<std::size_t>(key)] = key < 12 ? -1 : key % 12;
    }
    return k;
  }();
  return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const wirrow::midifile::ReadResult read = wirrow::midifile::read_file(bytes);
  if (!read.ok()) {
    fuzz::require(read.offset <= size, "a refusal names an offset inside the file");
    return 0;
  }
  const wirrow::midifile::ReadResult again =
      wirrow::midifile::read_file(wirrow::midifile::write_file(read.file));
  fuzz::require(again.ok(), "a file read is written back readable");
  fuzz::require(same_events(read.file, again.file), "a file read is written back the same");

  for (const wirrow::retune::Mode mode : {wirrow::retune::Mode::mts, wirrow::retune::Mode::bend}) {
    wirrow::retune::Settings settings;
    settings.mode = mode;
    settings.members = 8;
    settings.keep = {9};
    const wirrow::retune::Result retuned = wirrow::retune::retune(read.file, table(), settings);
    fuzz::require(retuned.ok(), "valid settings retune any file read");
    fuzz::require(retuned.retuned >= 0 && retuned.dropped >= 0 && retuned.stolen >= 0,
                  "the counts are counts");
    const wirrow::midifile::ReadResult out =
        wirrow::midifile::read_file(wirrow::midifile::write_file(retuned.file));
    fuzz::require(out.ok(), "a retuned file is readable");
  }
  return 0;
}
