// The tuning library's conversion entry points but the block routine's
// (block.cpp): each takes one snapshot (or the last publication's word)
// and hands the work to the block routes or the forward key mapping
// (forward.h).
#include <algorithm>
#include <cstdint>

#include "audio/block.h"
#include "audio/forward.h"
#include "realtime.h"
#include "scala/convert.h"

using scala_detail::CachedPair;
using scala_detail::ReadGuard;
using scala_detail::Snapshot;

extern "C" {

void scala_notehz_block(t_scala* x, const double* in, double* out, long n) {
  if (n <= 0)
    return;
  const ReadGuard guard(x->rt);
  scala_detail::convert_block(x, guard.snapshot(), in, out, n);
}

double scala_notehz(t_scala* x, double note) {
  // The note of the cached pair is answered without entering the reader
  // count when the pair was filled under the last publication's tag: one
  // tag names one whole tuning's results. A note that is not a number
  // equals none.
  const uint64_t tag = x->rt->published_tag.load(std::memory_order_acquire);
  const CachedPair published = scala_detail::cache_read(x, tag);
  if (published.valid && published.midi == note)
    return published.hz;
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  const CachedPair cached = scala_detail::cache_read(x, s.tag);
  if (cached.valid && cached.midi == note)
    return cached.hz;
  const double hz = scala_detail::Forward(s)(note);
  scala_detail::cache_write(x, s.tag, note, hz);
  return hz;
}

void scala_applyKBM(t_scala* x, int32_t* result, double note) {
  const ReadGuard guard(x->rt);
  int32_t degree = 0;
  if (scala_detail::Forward(guard.snapshot()).degree_of(note, degree)) {
    result[0] = degree;
    result[1] = 1;
  } else {
    result[0] = -1;
    result[1] = 0;
  }
}

double scala_applySCLOctIndex(t_scala* x, int32_t index, double octaves, double fraction,
                              double tonic) {
  const ReadGuard guard(x->rt);
  return scala_detail::oct_index_hz(guard.snapshot(), index, octaves, fraction, tonic);
}

double scala_applySCL(t_scala* x, int32_t degree, double fraction, double tonic) {
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  int32_t octaves = 0;
  int32_t index = 0;
  scala_detail::floor_split(degree, s.scale_size, octaves, index);
  return scala_detail::oct_index_hz(s, index, static_cast<double>(octaves), fraction, tonic);
}

void scala_octdegree(t_scala*, int32_t degree, int32_t size, int32_t* result) {
  // A size of 0 or below splits nothing off and gives (0, degree), where a
  // division would be undefined.
  if (size <= 0) {
    result[0] = 0;
    result[1] = degree;
    return;
  }
  scala_detail::floor_split(degree, size, result[0], result[1]);
}

void scala_updateLast(t_scala* x, double note, double hz) {
  const ReadGuard guard(x->rt);
  scala_detail::cache_write(x, guard.snapshot().tag, note, hz);
}

double linearinterp(double weight, double start, double end) {
  return weight * (end - start) + start;
}

} // extern "C"
