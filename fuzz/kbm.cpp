// The library's .kbm reader on any bytes, and what a tool does with a map it
// read: installed into a tuning object, converted, written back as a .kbm.
//
// Checks: the reader never throws; a text it accepts gives a map list of the
// header and at most map-size entries, a line for each value, and installs;
// the .kbm written from the installed map reads back, through this reader
// without a warning of leniency and through the mapname loader, to the same
// fields (but a map of every note, first and last 0, which is written as
// Scala writes it, 0 to 127); where the mapname loader and the reader both take the same text,
// they install the same map (the reader refuses some values the loader
// takes: a frequency of 0, notes beyond 127, "x" in the header).
#include <algorithm>
#include <cstring>
#include <string>

#include "support.h"

namespace {

struct Fields {
  int32_t map_size, first_note, last_note, mid, ref, octave_degree, map_entries;
  double base;
  bool operator==(const Fields&) const = default;
};

Fields fields(const t_scala* x) {
  return {x->map_size, x->first_note,    x->last_note,   x->mid,
          x->ref,      x->octave_degree, x->map_entries, x->base};
}

// The mapname loader's parse of a text, installed; false when it refuses.
bool strict_install(t_scala* x, const std::string& text) {
  t_handle handle = sysmem_newhandle(static_cast<t_count>(text.size()));
  if (!text.empty())
    std::memcpy(*handle, text.data(), text.size());
  t_atomarray* out = atomarray_new(0, nullptr);
  const bool parsed =
      scala_parsemapfile(x, "fuzz", handle, static_cast<long>(text.size()), out) == 0;
  const bool installed = parsed && atomarray_getsize(out) > 1 && scala_updateMap(x, out) == 1;
  object_free(out);
  sysmem_freehandle(handle);
  return installed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::Owner* const owner = fuzz::shared_owner();
  t_scala* x = owner->x();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const wirrow::kbm::Map map = wirrow::kbm::parse_kbm_text(bytes);

  // The loader takes the text as it stands (the host's reading would turn
  // CR into LF first).
  if (map.ok() && bytes.find('\r') == std::string::npos && strict_install(x, bytes)) {
    const Fields strict = fields(x);
    fuzz::require(wirrow::tuningfiles::install_map(x, map), "an accepted map installs");
    fuzz::require(fields(x) == strict, "both readers install the same map");
  }
  if (!map.ok()) {
    fuzz::require(map.list.empty() && map.lines.empty(), "a refused text gives no list");
    return 0;
  }
  fuzz::require(map.list.size() >= 7, "an accepted map has its header");
  fuzz::require(map.lines.size() == map.list.size(), "each value has its line");
  fuzz::require(atom_getfloat(&map.list[5]) > 0, "the reference frequency is above 0");
  fuzz::require(wirrow::tuningfiles::install_map(x, map), "an accepted map installs");
  // The written map holds the entries that are played, no more.
  Fields installed = fields(x);
  installed.map_entries = std::min(installed.map_entries, installed.map_size);
  if (installed.first_note == 0 && installed.last_note == 0)
    installed.last_note = 127;
  fuzz::exercise(x, {});

  const wirrow::tuningfiles::Output out = wirrow::tuningfiles::write_kbm(x);
  fuzz::require(out.ok(), "an accepted map can be written");
  const wirrow::kbm::Map back = wirrow::kbm::parse_kbm_text(out.bytes);
  fuzz::require(back.ok(), "the written map reads back");
  for (const wirrow::scl::Problem& w : back.warnings)
    fuzz::require(w.reason.find("(refused by: mapname") == std::string::npos,
                  "the written map needs no leniency");
  fuzz::require(wirrow::tuningfiles::install_map(x, back) && fields(x) == installed,
                "the written map installs to the same fields");
  fuzz::require(strict_install(x, out.bytes) && fields(x) == installed,
                "the mapname loader reads the written map to the same fields");
  t_atomarray* fresh = scala_makedefaultKBM();
  scala_updateMap(x, fresh);
  object_free(fresh);
  return 0;
}
