// A block of notes converted under one snapshot, every sample bit for bit
// what one scala_notehz call would give it: the block routine's entry
// point first, then the routes it takes.
//
// The routes, taken within a chunk (256 samples at most) in turn:
//   held     the notes equal to the cached one it starts with: filled (the
//            whole block, by held_block, before any snapshot is entered);
//   passes   notes on one key (a glide, a vibrato) or leaping from key to
//            key of the key table (random notes, fast sweeps), as far as
//            they go: a pass without a branch per note, a vector at a
//            time, the dispatch record's (simd/kernels-inl.h);
//   exact    the group where a pass stopped, and the rest of the
//            chunk once the passes serve nothing twice running: the
//            forward key mapping note by note (Forward::exponent), a note
//            equal to the one before it repeating its frequency.
#include "audio/block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "audio/clean.h"
#include "audio/forward.h"
#include "audio/kernel_types.h"
#include "audio/overlap.h"
#include "audio/passes.h"
#include "audio/simd/dispatch.h"
#include "audio/vexp.h"

namespace scala_detail {

// Notes that stay on one key take the one-key pass, told by the first two
// less than a key apart; notes that leap from key to key take the jump
// pass, told by the first three each a key or more from the one before.
// Returns what the pass served (passes.h), no notes when none fits.
static inline Served pass_frequencies(PassesKernel passes, PassKind jump, const Forward& c,
                                      const double* in, double* hz, long n) {
  if (n < 2 || passes == nullptr)
    return {0, false};
  const bool one_key = std::fabs(in[1] - in[0]) < 1.0;
  if (!one_key && !(n >= 3 && !(std::fabs(in[2] - in[1]) < 1.0)))
    return {0, false};
  return passes(c, one_key ? PassKind::kOneKey : jump, in, hz, n);
}

// The cache as a block carries it from sample to sample, and what the
// block knows of its results.
struct BlockState {
  double midi;
  double hz;
  bool filled = false;
  bool usable = true; // every result so far usable_value
};

template <bool Limited>
static void convert_chunks(const Dispatch& d, const Forward& c, const double* in, double* out,
                           long n, BlockState& state);

bool convert_block(t_scala* x, const Snapshot& s, const double* in, double* out, long n,
                   long stretch, bool sound) {
  if (n <= 0)
    return true;
  const Forward convert(s);
  // The cache is read once into locals and written once at the end: the
  // same answers as a call per sample, without atomics per sample.
  const CachedPair cached = cache_read(x, s.tag);
  BlockState state;
  // Without a cached pair no note matches: NaN equals nothing.
  state.midi = cached.valid ? cached.midi : std::numeric_limits<double>::quiet_NaN();
  state.hz = cached.hz;
  const Dispatch& d = dispatch();
  if (stretch <= 0 || stretch > n)
    stretch = n;
  bool usable = true;
  for (long start = 0; start < n; start += stretch) {
    const long len = std::min(stretch, n - start);
    state.usable = true;
    convert.limited() ? convert_chunks<true>(d, convert, in + start, out + start, len, state)
                      : convert_chunks<false>(d, convert, in + start, out + start, len, state);
    // Finished before a later stretch reads it.
    if (sound && !state.usable && !d.usable(out + start, len)) {
      for (long k = start; k < start + len; ++k)
        out[k] = clean_tuned(out[k]);
    }
    usable = usable && state.usable;
  }
  // Written only when the block leaves another pair than the one it
  // found: the same pair again changes no later result (and costs the
  // cache guard's compare-and-swap). Compared as bits: a pair of −0 is not
  // one of 0, and a NaN frequency (none is cached) equals nothing.
  const bool same = cached.valid && bits_of(state.midi) == bits_of(cached.midi) &&
                    bits_of(state.hz) == bits_of(cached.hz);
  if (state.filled && !same)
    cache_write(x, s.tag, state.midi, state.hz);
  return usable;
}

bool held_block(t_scala* x, uint64_t tag, const double* in, double* out, long n) {
  const CachedPair cached = cache_read(x, tag);
  // A cached note that is not a number equals no note.
  if (n <= 0 || !cached.valid || !(in[0] == cached.midi))
    return false;
  return dispatch().held(in, out, n, bits_of(cached.midi), cached.hz);
}

// Converts a block chunk by chunk, as one call per sample would. A sample
// equal to the note before it (or, first, to the cached note) repeats that
// note's frequency. Within a chunk: the held notes it starts with, then
// the passes as far as they serve; where one stops (a glide crossing into
// the next key), a vector's worth of notes the exact way and the passes
// again; once
// they serve nothing twice running, the exact route for the rest. Why the
// exact route collects exponents first and calls exp2 over them after: the
// processor then overlaps the key work and the calls instead of waiting
// between them.
template <bool Limited>
static void convert_chunks(const Dispatch& d, const Forward& c, const double* in, double* out,
                           long n, BlockState& state) {
  enum : uint8_t { kCompute, kRepeat, kSilent };
  constexpr long kChunk = 256;
  double values[kChunk]; // the chunk's frequencies, when not written into out
  uint8_t kinds[kChunk]; // the exact route's notes, from where it starts
  const double tonic = c.tonic();
  double midi = state.midi;
  double hz = state.hz;
  bool filled = state.filled;
  bool usable = state.usable;
  const bool apart = scala_detail::apart(in, out, n);
  Key key;
  // Where in and out are apart, the held fill and the passes reach to the
  // block's end, so that a pass's set-up is paid once where they serve the
  // whole block, not again every chunk; only the exact route keeps to a
  // chunk (its kinds). Otherwise a chunk bounds everything, as `values`
  // does.
  for (long start = 0, next = 0; start < n; start = next) {
    const long count = apart || n - start < kChunk ? n - start : kChunk;
    next = start + count; // unless the exact route ends sooner
    const double* const notes = in + start;
    long held = 0;
    if (notes[0] == midi) {
      // A held note: when the chunk repeats the cached note throughout, fill
      // it. Tested on bit patterns, which vectorizes: the same bits are the
      // same note (midi is not NaN here, since it equals notes[0]); a 0
      // beside a −0 only sends the chunk the way below.
      if (d.held(notes, out + start, count, bits_of(midi), hz)) {
        usable = usable && usable_value(hz);
        continue;
      }
      // Bounded by the chunk: its notes can all equal the held one without
      // the same bits (0 and −0), and the block may end with the chunk.
      while (held < count && notes[held] == midi)
        ++held;
    }
    const double held_hz = hz;
    if (held > 0)
      usable = usable && usable_value(held_hz);
    // Straight into `out` when it shares no memory with `in`; otherwise
    // through `values`, as `in` is read up to the chunk's end first.
    double* const into = apart ? out + start : values;
    long k = held;
    bool stalled = false;
    while (k < count) {
      // Every note a pass serves is converted anew (one equal to the note
      // before it gets the same frequency again).
      const Served served = pass_frequencies(
          d.passes[Limited], d.factored_jumps ? PassKind::kJumpFactored : PassKind::kJump, c,
          notes + k, into + k, count - k);
      if (served.notes > 0) {
        k += served.notes;
        usable = usable && served.usable;
        midi = notes[k - 1];
        hz = into[k - 1];
        filled = true;
        stalled = false;
        continue;
      }
      if (stalled)
        break;
      stalled = true;
      // A pass's vector: past the note it stopped at, wherever in the
      // vector (at least four notes, as two lanes wide the passes serve
      // little otherwise).
      const long group = std::max(4L, static_cast<long>(d.lanes));
      for (const long stop = std::min(count, k + group); k < stop; ++k) {
        if (!(notes[k] == midi)) {
          midi = notes[k];
          filled = true;
          double e = 0.0;
          hz = c.exponent<Limited>(midi, key, e) ? std::exp2(e) * tonic : SCALA_NO_FREQUENCY;
          usable = usable && usable_value(hz);
        }
        into[k] = hz;
      }
    }
    // The exact route for the rest, a chunk at most.
    const long from = k;
    const long end = std::min(count, from + kChunk);
    bool every = true; // every note of the rest is computed and sounds
    for (; k < end; ++k) {
      const double note = notes[k];
      if (note == midi) {
        kinds[k - from] = kRepeat;
        every = false;
        continue;
      }
      midi = note;
      filled = true;
      const bool sounds = c.exponent<Limited>(note, key, into[k]); // the exponent, for now
      kinds[k - from] = sounds ? kCompute : kSilent;
      every = every && sounds;
    }
    if (from < end && every) {
      const auto computed = static_cast<std::size_t>(end - from);
      exp2_span({into + from, computed}, {into + from, computed});
      bool all = true; // bitwise, so that the loop vectorizes
      for (k = from; k < end; ++k) {
        into[k] *= tonic;
        all &= usable_value(into[k]);
      }
      usable = usable && all;
      hz = into[end - 1];
    } else {
      for (k = from; k < end; ++k) {
        if (kinds[k - from] == kCompute) {
          hz = std::exp2(into[k]) * tonic;
          usable = usable && usable_value(hz);
        } else if (kinds[k - from] == kSilent) {
          hz = SCALA_NO_FREQUENCY;
          usable = false;
        }
        into[k] = hz;
      }
    }
    next = start + end;
    // Only now written: `in` and `out` may be the same buffer.
    std::fill(out + start, out + start + held, held_hz);
    if (!apart)
      std::copy(values + held, values + count, out + start + held); // end == count here
  }
  state.midi = midi;
  state.hz = hz;
  state.filled = filled;
  state.usable = usable;
}

} // namespace scala_detail
