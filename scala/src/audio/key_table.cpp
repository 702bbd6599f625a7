// The key table: the keys around the middle note, mapped ahead by the
// forward key mapping itself.
#include "audio/key_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "audio/forward.h"
#include "realtime.h"
#include "reverse_index.h"
#include "shared_tables.h"

namespace scala_detail {

namespace {

// Whether the table was built from what the snapshot's keys depend on:
// its degree index (one per set of offsets in the process), period, map
// and its size and octave degree.
bool built_for(const KeyTable& t, const Snapshot& s) {
  return t.search == s.search && bits_of(t.period) == bits_of(s.period) &&
         t.map_size == s.map_size && t.octave_degree == s.octave_degree &&
         std::ranges::equal(t.map, s.entries);
}

void build_key_table(const Snapshot& s, KeyTable& out);

} // namespace

TableRegistry<KeyTable>& key_tables() {
  static auto* const registry = new TableRegistry<KeyTable>;
  return *registry;
}

std::shared_ptr<const KeyTable>
key_table(const Snapshot& s, const std::shared_ptr<const KeyTable>& previous, bool same_offsets) {
  if (previous != nullptr && same_offsets && built_for(*previous, s))
    return previous;
  uint64_t hash = mix_bits(kHashStart, bytes_of(std::span<const double>(s.search->offsets)));
  hash = mix_bits(hash, bytes_of(std::span<const double>(&s.period, 1)));
  hash = mix_bits(hash, bytes_of(std::span<const int32_t>(s.entries)));
  const int32_t sizes[2] = {s.map_size, s.octave_degree};
  hash = mix_bits(hash, bytes_of(std::span<const int32_t>(sizes)));
  return key_tables().find_or_build(
      hash, [&](const KeyTable& t) { return built_for(t, s); },
      [&](KeyTable& t) { build_key_table(s, t); });
}

namespace {

void build_key_table(const Snapshot& s, KeyTable& out) {
  KeyTable* const table = &out;
  table->search = s.search;
  table->map.assign(s.entries.begin(), s.entries.end());
  table->period = s.period;
  table->map_size = s.map_size;
  table->octave_degree = s.octave_degree;
  table->first = kTableFirstKey;
  table->entries.resize(kTableKeys);
  // Each key as the conversion maps it, by the very same code.
  const Forward convert(s);
  for (int32_t i = 0; i < kTableKeys; ++i) {
    table->entries[static_cast<size_t>(i)] =
        convert.key_at(static_cast<double>(kTableFirstKey + i)).share;
  }
  // The jump pass's copy: a key it leaves to the exact way has a span that
  // is not a number (the two keys added at the ends among them).
  table->jumps.resize(kTableKeys + 2);
  for (size_t i = 0; i < table->entries.size(); ++i) {
    const KeyEntry& key = table->entries[i];
    JumpEntry& jump = table->jumps[i + 1];
    jump.span = std::numeric_limits<double>::quiet_NaN();
    if (key.sounding && std::isfinite(key.span))
      jump = {key.lo, key.hi, key.octaves, key.span};
  }
  table->jumps.front().span = std::numeric_limits<double>::quiet_NaN();
  table->jumps.back().span = std::numeric_limits<double>::quiet_NaN();
  factor_jumps(table->jumps, table->first, table->factored);
}

} // namespace

} // namespace scala_detail
