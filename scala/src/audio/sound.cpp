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
#include "audio/simd/dispatch.h"
#include "realtime.h"
#include "scala/convert.h"

namespace scala_detail {
namespace {

// Makes a stretch of raw results sound: SCALA_NO_FREQUENCY and every value
// that is not usable become what clean_tuned gives them. `usable`: the
// conversion knows every result usable already. Why the check before the
// loop: a stretch whose results are all usable (most are) passes the
// cleaning unchanged, and the vector check costs less than the loop.
inline void clean_stretch(const Dispatch& d, double* y, long n, bool usable) {
  if (usable || d.usable(y, n))
    return;
  for (long k = 0; k < n; ++k)
    y[k] = clean_tuned(y[k]);
}

} // namespace
} // namespace scala_detail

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
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  if (!s.in_effect) {
    equal_tempered_block(in, out, n, s.base);
    return SCALA_BLOCK_DEFAULT;
  }
  // A held note found only now (a publication came between) is filled by
  // the conversion's own held route.
  const Dispatch& d = dispatch();
  for (long start = 0; start < n; start += stretch) {
    const long len = std::min(stretch, n - start);
    const bool usable = convert_block(x, s, in + start, out + start, len);
    clean_stretch(d, out + start, len, usable);
  }
  return SCALA_BLOCK_TUNED;
}
