// The key table: the keys around the middle note, mapped ahead by the
// forward key mapping itself.
#include "key_table.h"

#include <cmath>
#include <limits>
#include <memory>

#include "forward.h"
#include "realtime.h"

namespace scala_detail {

std::shared_ptr<const KeyTable>
key_table(const Snapshot& s, const std::shared_ptr<const KeyTable>& previous, bool same_offsets) {
  if (previous != nullptr && same_offsets && bits_of(previous->period) == bits_of(s.period) &&
      previous->map_size == s.map_size && previous->octave_degree == s.octave_degree &&
      previous->map == s.entries)
    return previous;
  auto table = std::make_shared<KeyTable>();
  table->map = s.entries;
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
  return table;
}

} // namespace scala_detail
