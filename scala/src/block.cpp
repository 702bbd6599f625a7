// A block of notes converted under one snapshot, every sample bit for bit
// what one scala_notehz call would give it: the block routine's entry
// point first, then the routes it takes.
//
// The routes, taken within a chunk (256 samples at most) in turn:
//   held     the notes equal to the cached one it starts with: filled (the
//            whole block, by held_block, before any snapshot is entered);
//   passes   notes on one key (a glide, a vibrato) or leaping from key to
//            key of the key table (random notes, fast sweeps), as far as
//            they go: a pass without a branch per note, as many lanes
//            wide as pass_width() allows (passes_eight.cpp, passes_four.cpp
//            or passes_two.cpp);
//   exact    the group where a pass stopped, and the rest of the
//            chunk once the passes serve nothing twice running: the
//            forward key mapping note by note (Forward::exponent), a note
//            equal to the one before it repeating its frequency.
#include "block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "forward.h"
#include "passes.h"
#include "vexp.h"
#include "vexp_lanes.h"

using scala_detail::ReadGuard;
using scala_detail::Snapshot;

extern "C" {

scala_block_result scala_notehz_block_ineffect(t_scala* x, const double* in, double* out, long n,
                                               double* base, scala_block_finish finish) {
  // The two commonest blocks are told from the last publication's word
  // alone, without entering the reader count: the default tuning (with its
  // base), and a held note of one stretch (the cached pair of that
  // publication's tag, every note of the block the cached one).
  const scala_detail::PublishedState published = scala_detail::published_state(x->rt);
  if (!published.in_effect) {
    *base = published.base;
    return SCALA_BLOCK_DEFAULT;
  }
  // When out starts d samples after in (0 < d < n), later inputs are
  // earlier finished outputs: the block goes d samples at a time, each
  // stretch reading only what earlier ones have finished.
  const long ahead = n > 0 ? scala_detail::overlap_ahead(in, out, n) : 0;
  const long stretch = ahead > 0 ? ahead : n;
  if (n > 0 && stretch == n && scala_detail::held_block(x, published.tag, in, out, n)) {
    if (finish != nullptr)
      finish(out, n, 1);
    return SCALA_BLOCK_HELD;
  }
  // Otherwise one snapshot decides and converts the whole block, every
  // stretch of it.
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  if (!s.in_effect) {
    *base = s.base;
    return SCALA_BLOCK_DEFAULT;
  }
  // A held note found only now (a publication came between) is filled by
  // the conversion's own held route.
  for (long start = 0; start < n; start += stretch) {
    const long len = std::min(stretch, n - start);
    scala_detail::convert_block(x, s, in + start, out + start, len);
    if (finish != nullptr)
      finish(out + start, len, 0);
  }
  return SCALA_BLOCK_TUNED;
}

} // extern "C"

namespace scala_detail {

#ifdef SCALA_VEXP_X86
extern const bool kWideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}();
extern const bool kWidestVectors = [] {
  __builtin_cpu_init();
  return kWideVectors && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512dq") != 0;
}();
#else
extern const bool kWideVectors = false;
extern const bool kWidestVectors = false;
#endif

// The four-lane exp2 in use must be the variant the passes evaluate
// inline: then the load-time check that installed it vouches for their
// bits too.
PassWidth pass_width() {
  if (!kWideVectors || exp2_variant_in_use() != static_cast<int>(kFourLaneExp2))
    return PassWidth::kTwo;
  return kWidestVectors && vector_exp2_wide_on() ? PassWidth::kEight : PassWidth::kFour;
}

// Notes that stay on one key take the one-key pass, told by the first two
// less than a key apart; notes that leap from key to key take the jump
// pass, told by the first three each a key or more from the one before.
// Returns how many notes the pass served (passes.h), 0 when none fits.
template <bool Limited, PassWidth W>
static inline long pass_frequencies(const Forward& c, const double* in, double* hz, long n) {
  if (n < 2)
    return 0;
  const bool one_key = std::fabs(in[1] - in[0]) < 1.0;
  if (!one_key && !(n >= 3 && !(std::fabs(in[2] - in[1]) < 1.0)))
    return 0;
  const PassKind kind = one_key ? PassKind::kOneKey : PassKind::kJump;
  if constexpr (W == PassWidth::kEight)
    return passes_eight<Limited>(c, kind, in, hz, n);
  else if constexpr (W == PassWidth::kFour)
    return passes_four<Limited>(c, kind, in, hz, n);
  else
    return passes_two<Limited>(c, kind, in, hz, n);
}

// The cache as a block carries it from sample to sample.
struct BlockState {
  double midi;
  double hz;
  bool filled = false;
};

template <bool Limited, PassWidth W>
static void convert_chunks(const Forward& c, const double* in, double* out, long n,
                           BlockState& state);

void convert_block(t_scala* x, const Snapshot& s, const double* in, double* out, long n) {
  if (n <= 0)
    return;
  const Forward convert(s);
  // The cache is read once into locals and written once at the end: the
  // same answers as a call per sample, without atomics per sample.
  const CachedPair cached = cache_read(x, s.tag);
  BlockState state;
  // Without a cached pair no note matches: NaN equals nothing.
  state.midi = cached.valid ? cached.midi : std::numeric_limits<double>::quiet_NaN();
  state.hz = cached.hz;
  const bool limited = convert.limited();
  switch (pass_width()) {
  case PassWidth::kEight:
    limited ? convert_chunks<true, PassWidth::kEight>(convert, in, out, n, state)
            : convert_chunks<false, PassWidth::kEight>(convert, in, out, n, state);
    break;
  case PassWidth::kFour:
    limited ? convert_chunks<true, PassWidth::kFour>(convert, in, out, n, state)
            : convert_chunks<false, PassWidth::kFour>(convert, in, out, n, state);
    break;
  case PassWidth::kTwo:
    limited ? convert_chunks<true, PassWidth::kTwo>(convert, in, out, n, state)
            : convert_chunks<false, PassWidth::kTwo>(convert, in, out, n, state);
    break;
  }
  if (state.filled)
    cache_write(x, s.tag, state.midi, state.hz);
}

// Fills out[0..n) with hz when every in[0..n) has the bits of `held`.
static inline bool fill_if_held(const double* in, double* out, long n, uint64_t held, double hz) {
  uint64_t differ = 0;
  for (long k = 0; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  // Only now written: `in` and `out` may be the same buffer.
  std::fill(out, out + n, hz);
  return true;
}

// The same in 32-byte vectors, for processors that have them. Why: the
// check and the fill then take a quarter of the steps, and four running
// differences do not wait for each other. The default build targets the
// baseline; this one function is compiled for more and only called where
// the processor has it.
#ifdef SCALA_VEXP_X86
__attribute__((target("avx2"))) static inline __m256i load4(const double* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) static bool fill_if_held_wide(const double* in, double* out, long n,
                                                              uint64_t held, double hz) {
  const __m256i note = _mm256_set1_epi64x(static_cast<long long>(held));
  __m256i d0 = _mm256_setzero_si256();
  __m256i d1 = d0;
  __m256i d2 = d0;
  __m256i d3 = d0;
  long k = 0;
  for (; k + 16 <= n; k += 16) {
    d0 = _mm256_or_si256(d0, _mm256_xor_si256(load4(in + k), note));
    d1 = _mm256_or_si256(d1, _mm256_xor_si256(load4(in + k + 4), note));
    d2 = _mm256_or_si256(d2, _mm256_xor_si256(load4(in + k + 8), note));
    d3 = _mm256_or_si256(d3, _mm256_xor_si256(load4(in + k + 12), note));
  }
  const __m256i d = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
  uint64_t differ = _mm256_testz_si256(d, d) ? 0 : 1;
  for (; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  // Only now written: `in` and `out` may be the same buffer.
  const __m256d value = _mm256_set1_pd(hz);
  for (k = 0; k + 4 <= n; k += 4)
    _mm256_storeu_pd(out + k, value);
  for (; k < n; ++k)
    out[k] = hz;
  return true;
}

// The same in 64-byte vectors, where the processor has AVX-512: half the
// steps again. Why no masked steps for the end of a block: masked stores
// made the held block slower here than the 32-byte form.
__attribute__((target("avx512f"))) static bool
fill_if_held_widest(const double* in, double* out, long n, uint64_t held, double hz) {
  const __m512i note = _mm512_set1_epi64(static_cast<long long>(held));
  __m512i d0 = _mm512_setzero_si512();
  __m512i d1 = d0;
  long k = 0;
  for (; k + 16 <= n; k += 16) {
    d0 = _mm512_or_si512(d0, _mm512_xor_si512(_mm512_loadu_si512(in + k), note));
    d1 = _mm512_or_si512(d1, _mm512_xor_si512(_mm512_loadu_si512(in + k + 8), note));
  }
  const __m512i d = _mm512_or_si512(d0, d1);
  uint64_t differ = _mm512_test_epi64_mask(d, d);
  for (; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  // Only now written: `in` and `out` may be the same buffer.
  const __m512d value = _mm512_set1_pd(hz);
  for (k = 0; k + 8 <= n; k += 8)
    _mm512_storeu_pd(out + k, value);
  for (; k < n; ++k)
    out[k] = hz;
  return true;
}
#else
static bool fill_if_held_wide(const double* in, double* out, long n, uint64_t held, double hz) {
  return fill_if_held(in, out, n, held, hz);
}
static bool fill_if_held_widest(const double* in, double* out, long n, uint64_t held, double hz) {
  return fill_if_held(in, out, n, held, hz);
}
#endif

bool held_block(t_scala* x, uint64_t tag, const double* in, double* out, long n) {
  const CachedPair cached = cache_read(x, tag);
  // A cached note that is not a number equals no note.
  if (n <= 0 || !cached.valid || !(in[0] == cached.midi))
    return false;
  const uint64_t held = bits_of(cached.midi);
  if (kWidestVectors)
    return fill_if_held_widest(in, out, n, held, cached.hz);
  return kWideVectors ? fill_if_held_wide(in, out, n, held, cached.hz)
                      : fill_if_held(in, out, n, held, cached.hz);
}

// Converts a block chunk by chunk, as one call per sample would. A sample
// equal to the note before it (or, first, to the cached note) repeats that
// note's frequency. Within a chunk: the held notes it starts with, then
// the passes as far as they serve; where one stops (a glide crossing into
// the next key), a group of four the exact way and the passes again; once
// they serve nothing twice running, the exact route for the rest. Why the
// exact route collects exponents first and calls exp2 over them after: the
// processor then overlaps the key work and the calls instead of waiting
// between them.
template <bool Limited, PassWidth W>
static void convert_chunks(const Forward& c, const double* in, double* out, long n,
                           BlockState& state) {
  enum : uint8_t { kCompute, kRepeat, kSilent };
  constexpr long kChunk = 256;
  double values[kChunk]; // the chunk's frequencies, when not written into out
  uint8_t kinds[kChunk];
  const double tonic = c.tonic();
  double midi = state.midi;
  double hz = state.hz;
  bool filled = state.filled;
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  const auto bytes = static_cast<std::uintptr_t>(n) * sizeof(double);
  const bool apart = o + bytes <= i || o >= i + bytes;
  Key key;
  for (long start = 0; start < n; start += kChunk) {
    const long count = n - start < kChunk ? n - start : kChunk;
    const double* const notes = in + start;
    long held = 0;
    if (notes[0] == midi) {
      // A held note: when the chunk repeats the cached note throughout, fill
      // it. Tested on bit patterns, which vectorizes: the same bits are the
      // same note (midi is not NaN here, since it equals notes[0]); a 0
      // beside a −0 only sends the chunk the way below.
      if (fill_if_held(notes, out + start, count, bits_of(midi), hz))
        continue;
      // Bounded by the chunk: its notes can all equal the held one without
      // the same bits (0 and −0), and the block may end with the chunk.
      while (held < count && notes[held] == midi)
        ++held;
    }
    const double held_hz = hz;
    // Straight into `out` when it shares no memory with `in`; otherwise
    // through `values`, as `in` is read up to the chunk's end first.
    double* const into = apart ? out + start : values;
    long k = held;
    bool stalled = false;
    while (k < count) {
      // Every note a pass serves is converted anew (one equal to the note
      // before it gets the same frequency again).
      const long served = pass_frequencies<Limited, W>(c, notes + k, into + k, count - k);
      if (served > 0) {
        k += served;
        midi = notes[k - 1];
        hz = into[k - 1];
        filled = true;
        stalled = false;
        continue;
      }
      if (stalled)
        break;
      stalled = true;
      // A pass's group: past the note it stopped at, wherever in the group.
      constexpr long kGroup = W == PassWidth::kEight ? 8 : 4;
      for (const long stop = std::min(count, k + kGroup); k < stop; ++k) {
        if (!(notes[k] == midi)) {
          midi = notes[k];
          filled = true;
          double e = 0.0;
          hz = c.exponent<Limited>(midi, key, e) ? std::exp2(e) * tonic : SCALA_NO_FREQUENCY;
        }
        into[k] = hz;
      }
    }
    // The exact route for the rest.
    const long from = k;
    bool every = true; // every note of the rest is computed and sounds
    for (; k < count; ++k) {
      const double note = notes[k];
      if (note == midi) {
        kinds[k] = kRepeat;
        every = false;
        continue;
      }
      midi = note;
      filled = true;
      const bool sounds = c.exponent<Limited>(note, key, into[k]); // the exponent, for now
      kinds[k] = sounds ? kCompute : kSilent;
      every = every && sounds;
    }
    if (from < count && every) {
      const auto computed = static_cast<std::size_t>(count - from);
      exp2_span({into + from, computed}, {into + from, computed});
      for (k = from; k < count; ++k)
        into[k] *= tonic;
      hz = into[count - 1];
    } else {
      for (k = from; k < count; ++k) {
        if (kinds[k] == kCompute)
          hz = std::exp2(into[k]) * tonic;
        else if (kinds[k] == kSilent)
          hz = SCALA_NO_FREQUENCY;
        into[k] = hz;
      }
    }
    // Only now written: `in` and `out` may be the same buffer.
    std::fill(out + start, out + start + held, held_hz);
    if (!apart)
      std::copy(values + held, values + count, out + start + held);
  }
  state.midi = midi;
  state.hz = hz;
  state.filled = filled;
}

} // namespace scala_detail
