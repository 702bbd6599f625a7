// The block routine's one entry point: a block of notes made into the
// frequencies a signal object sounds, under one state of the tuning. It
// decides the route from that state (equal temperament from the base, a
// held note, the tuned conversion), converts the whole block and cleans
// what needs it, so that the object's own routine is glue around it.
#include <algorithm>

#include "audio/block.h"
#include "audio/clean.h"
#include "audio/fast_path.h"
#include "audio/overlap.h"
#include "audio/ranges.h"
#include "realtime.h"
#include "scala/convert.h"

extern "C" scala_block_result scala_sound_block(t_scala* x, const double* in, double* out, long n) {
  using namespace scala_detail;
  // The two commonest blocks are told from the last publication's word
  // alone, without entering the reader count: the default tuning (with its
  // base), and a held note of one stretch (the cached pair of that
  // publication's tag, every note of the block the cached one).
  const PublishedState published = published_state(x->rt);
  if (!published.in_effect) {
    equal_tempered_block(in, out, n, published.base);
    return SCALA_BLOCK_DEFAULT;
  }
  if (n <= 0)
    return SCALA_BLOCK_TUNED;
  // When out starts d samples after in (0 < d < n), later inputs are
  // earlier finished outputs: the block goes d samples at a time, each
  // stretch reading only what earlier ones have finished.
  const long ahead = overlap_ahead(in, out, n);
  const long stretch = ahead > 0 ? ahead : n;
  if (stretch == n && held_block(x, published.tag, in, out, n)) {
    // Every value the same: one of them tells whether any needs cleaning.
    if (!usable_value(out[0]))
      std::fill(out, out + n, clean_tuned(out[0]));
    return SCALA_BLOCK_HELD;
  }
  // Otherwise one snapshot decides and converts the whole block, every
  // stretch of it.
  const ReadGuard guard(x->rt, ReadGuard::kResident);
  const Snapshot& s = guard.snapshot();
  if (!s.in_effect) {
    equal_tempered_block(in, out, n, s.base);
    return SCALA_BLOCK_DEFAULT;
  }
  // A held note found only now (a publication came between) is filled by
  // the conversion's own held route.
  convert_block(x, s, in, out, n, stretch, true);
  return SCALA_BLOCK_TUNED;
}
