// Note-number-to-frequency conversion and its steps.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "key_table.h"
#include "realtime.h"
#include "scala/convert.h"
#include "vexp.h"

namespace {

using scala_detail::CachedPair;
using scala_detail::JumpEntry;
using scala_detail::ReadGuard;
using scala_detail::Snapshot;

// Floor split of a by b > 0: q = ⌊a/b⌋, i = a − q·b with 0 ≤ i < b. The
// sign fix is branch-free: random keys would mispredict it half the time.
inline void floor_split(int32_t a, int32_t b, int32_t& q, int32_t& i) {
  q = a / b;
  i = a % b;
  const int32_t below = i >> 31; // −1 when the remainder is negative, else 0
  i += b & below;
  q += below;
}

// Interpolates between two neighbouring offsets by the fraction of a note
// number: toward hi for f > 0; for f < 0 (a negative note number, lying
// 1 + f above its key) from hi back by the same weight; otherwise (zero of
// either sign, or not a number) lo.
[[gnu::always_inline]] inline double interpolate(double lo, double hi, double f) {
  if (f > 0.0)
    return lo + (hi - lo) * f;
  if (f < 0.0)
    return hi - (lo - hi) * f;
  return lo;
}

inline uint64_t bits_of(double v) {
  return std::bit_cast<uint64_t>(v);
}

// Whether 0 ≤ t < 1, in one integer comparison that the compiler does not
// turn into branches: non-negative doubles order as their bit patterns, and
// a negative t (sign bit set, −0 included), NaN and t ≥ 1 all compare above
// 1.0. Callers take a false −0 as "not known to lie there" and look again.
[[gnu::always_inline]] inline bool in_unit_interval(double t) {
  return bits_of(t) < bits_of(1.0);
}

// The fractional part of x as modf gives it, sign and zero sign included,
// without a library call, a branch or leaving the floating-point unit.
// Adding and subtracting 1.5·2^52 rounds |x| < 2^51 to the nearest integer
// (in the default rounding mode, which the host never changes); one step
// down where that rounded up (r > |x|, compared as bit patterns: both are
// non-negative) gives ⌊|x|⌋ exactly, the difference is exact, and the sign
// of x goes back on. No branch: random notes would mispredict it.
[[gnu::always_inline]] inline double fraction_of(double x) {
  constexpr double kRound = 6755399441055744.0;
  const double a = std::fabs(x);
  const double r = (a + kRound) - kRound;
  // 1 when r > a: their bit patterns differ by less than 2^63, so the
  // difference wraps around exactly then.
  const uint64_t over = (bits_of(a) - bits_of(r)) >> 63;
  const double whole = r - std::bit_cast<double>(bits_of(1.0) & (0 - over));
  return std::copysign(a - whole, x);
}

#if defined(__SSE2__)
// All ones in the lanes of x outside [first, last], a NaN among them.
inline __m128d outside_range(__m128d x, __m128d first, __m128d last) {
  return _mm_or_pd(_mm_cmpnge_pd(x, first), _mm_cmpnle_pd(x, last));
}
#endif

// What one key contributes to the conversion of every note on it: the key
// covers the distances d = x − mid with from ≤ d < from + 1. A glide stays
// on a key for many samples, so the block routine maps a key once and
// reuses it while in_unit_interval(d − from) holds: d − from, rounded,
// lies in [0, 1) only when d does lie on the key (rounding is monotonic).
//
// Notes from `whole` up to, not including, whole + 1 (whole = key + mid)
// may take a shorter way, when mid ≥ 0 and 2·whole ≥ mid: there x − mid is
// exact (x ≥ mid: both lie on the grid of x and the difference is not
// larger than x; mid/2 ≤ x < mid: Sterbenz), so ⌊x − mid⌋ = key exactly when
// whole ≤ x < whole + 1, that is when x − whole, exact there too, lies in
// [0, 1); and x ≥ 0 makes x − whole the fraction. For other keys, and keys
// that play nothing, `whole` is +∞: x − whole is never in [0, 1).
struct Key {
  double from = std::numeric_limits<double>::infinity(); // none until found
  double whole = std::numeric_limits<double>::infinity();
  bool found = false; // the distance named a key at all
  // What the key gives its notes: an entry of the key table, or `own`.
  const scala_detail::KeyEntry* share = &own;
  scala_detail::KeyEntry own;

  Key() = default;
  Key(const Key&) = delete; // `share` may point into the key itself
  Key& operator=(const Key&) = delete;
};

// A key as the key mapping finds it for a distance.
struct MappedKey {
  bool found = false; // the distance named a key at all
  double from = 0.0;  // the key, ⌊distance⌋
  scala_detail::KeyEntry share;
};

// The keys the table holds: notes from 256 below the middle note up to 255
// above it, every playable note for any middle note from 0 to 127.
constexpr int32_t kTableFirstKey = -256;
constexpr int32_t kTableKeys = 512;
// The largest |mid| for which the jump pass is used.
constexpr int32_t kJumpMidLimit = 1 << 30;

// One snapshot's forward conversion, with what it reads held in locals.
class Forward {
public:
  explicit Forward(const Snapshot& s)
      : offsets_(s.offsets.data()), entries_(s.entries.data()), period_(s.period),
        tonic_(s.tonic_hz), first_(s.first_note), last_(s.last_note), mid_(s.mid),
        size_(s.scale_size), map_size_(s.map_size), map_entries_(s.map_entries),
        octave_degree_(s.octave_degree), limited_(s.first_note != 0 || s.last_note != 0) {
    if (s.keys != nullptr && !s.keys->entries.empty()) {
      table_ = s.keys->entries.data();
      table_first_ = s.keys->first;
      table_low_ = static_cast<double>(s.keys->first);
      table_high_ = table_low_ + static_cast<double>(s.keys->entries.size());
      // Why the bound: a note on a key of the table then lies within 2^31,
      // where the jump pass takes its fraction by a 32-bit truncation.
      if (std::abs(static_cast<int64_t>(s.mid)) <= kJumpMidLimit &&
          s.keys->jumps.size() == s.keys->entries.size() + 2)
        jumps_ = s.keys->jumps.data();
    }
  }

  double tonic() const { return tonic_; }

  // The scale degree of the key at distance d = x − mid; false when the
  // distance names no key or its key plays nothing.
  bool degree_at(double d, int32_t& degree) const {
    // A distance ⌊x − mid⌋ that is not a number, infinite or beyond 32 bits
    // names no key, so such a note has no frequency. The test is made in
    // double, before any conversion to an integer, which would be undefined
    // for such a value.
    if (!(d >= -2147483648.0 && d < 2147483648.0))
      return false;
    // ⌊d⌋ from the truncation, without a library call; fits 32 bits.
    int32_t key = static_cast<int32_t>(d);
    if (static_cast<double>(key) > d)
      --key;
    return degree_of_key(key, degree);
  }

  // The degree of note x, or false when it has no frequency.
  bool degree_of(double x, int32_t& degree) const {
    // A note number that is not a number fails both comparisons.
    if (limited_ && !(x >= first_ && x <= last_))
      return false;
    return degree_at(x - mid_, degree);
  }

  bool limited() const { return limited_; }

#if defined(__SSE2__)
  // The exponents of notes in[0..n) (n ≥ 1) into e[0..n), each as
  // exponent() gives it, when every note lies on the key of in[0] where that key sounds and
  // takes the short way (and in the retuned range, when `Limited`); false
  // otherwise, with e[] partly written. Why: a glide or a vibrato stays on
  // a key for many samples, and then every note is the short way's few
  // operations, two notes at a time, without a branch.
  template <bool Limited> bool one_key_exponents(const double* in, double* e, long n) const {
    Key key;
    find_key(in[0] - mid_, key);
    if (!key.found || !key.share->sounding)
      return false;
    open_short_way(key);
    if (std::isinf(key.whole)) // no short way (every lane would fail)
      return false;
    const scala_detail::KeyEntry& entry = *key.share;
    const __m128d whole = _mm_set1_pd(key.whole);
    const __m128d lo = _mm_set1_pd(entry.lo);
    const __m128d span = _mm_set1_pd(entry.span);
    const __m128d octaves = _mm_set1_pd(entry.octaves);
    const __m128d first = _mm_set1_pd(first_);
    const __m128d last = _mm_set1_pd(last_);
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    __m128d failed = zero; // all ones in a lane once a note fails
    long k = 0;
    for (; k + 1 < n; k += 2) {
      const __m128d x = _mm_loadu_pd(in + k);
      // As exponent()'s short way: t = x − whole in [0, 1) (−0 included,
      // which takes lo as its fraction −0 would), octaves + lo + span·t
      // for t > 0, octaves + lo otherwise.
      const __m128d t = _mm_sub_pd(x, whole);
      failed = _mm_or_pd(failed, _mm_or_pd(_mm_cmpnge_pd(t, zero), _mm_cmpnlt_pd(t, one)));
      if (Limited)
        failed = _mm_or_pd(failed, outside_range(x, first, last));
      const __m128d above = _mm_cmpgt_pd(t, zero);
      const __m128d along = _mm_add_pd(lo, _mm_mul_pd(span, t));
      const __m128d o = _mm_or_pd(_mm_and_pd(above, along), _mm_andnot_pd(above, lo));
      _mm_storeu_pd(e + k, _mm_add_pd(octaves, o));
    }
    if (_mm_movemask_pd(failed) != 0)
      return false;
    // The last note of an odd count, the exact way.
    return k == n || exponent<Limited>(in[k], key, e[k]);
  }

  // The exponents of notes in[0..n) into e[0..n), each as exponent() gives
  // it, when every note lies on a key of the table that the jump table
  // gives (and in the retuned range, when `Limited`); false otherwise,
  // with e[] partly written. Why: notes that change key at nearly every
  // sample (random notes, leaps, fast sweeps) gain nothing from keeping
  // the key, and here no step waits on the note before: each note is a
  // table read and a few operations without a branch, two notes at a
  // time.
  template <bool Limited> bool jump_exponents(const double* in, double* e, long n) const {
    if (jumps_ == nullptr)
      return false;
    // Distances are brought into [table_low_ − 1, table_high_] (one that
    // is not a number to table_low_ − 1), where their floor is a key of
    // the jump table; both ends are keys it leaves to the exact way.
    const __m128d mid = _mm_set1_pd(mid_);
    const __m128d low = _mm_set1_pd(table_low_ - 1.0);
    const __m128d high = _mm_set1_pd(table_high_);
    const __m128i to_index = _mm_set1_epi32(1 - table_first_);
    const __m128d first = _mm_set1_pd(first_);
    const __m128d last = _mm_set1_pd(last_);
    const __m128d zero = _mm_setzero_pd();
    __m128d failed = zero; // all ones in a lane once a note fails
    long k = 0;
    for (; k + 1 < n; k += 2) {
      const __m128d x = _mm_loadu_pd(in + k);
      __m128d d = _mm_sub_pd(x, mid);
      d = _mm_min_pd(_mm_max_pd(d, low), high); // max gives low for NaN
      // ⌊d⌋: the truncation, one less where it lies above d.
      const __m128i whole = _mm_cvttpd_epi32(d);
      const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(whole), d);
      const __m128i key = _mm_add_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
      const __m128i index = _mm_add_epi32(key, to_index); // 0 ≤ index ≤ keys + 1
      const JumpEntry& a = jumps_[_mm_cvtsi128_si32(index)];
      const JumpEntry& b = jumps_[_mm_extract_epi16(index, 2)];
      const __m128d a_lohi = _mm_load_pd(&a.lo);
      const __m128d b_lohi = _mm_load_pd(&b.lo);
      const __m128d a_rest = _mm_load_pd(&a.octaves);
      const __m128d b_rest = _mm_load_pd(&b.octaves);
      const __m128d lo = _mm_unpacklo_pd(a_lohi, b_lohi);
      const __m128d hi = _mm_unpackhi_pd(a_lohi, b_lohi);
      const __m128d octaves = _mm_unpacklo_pd(a_rest, b_rest);
      const __m128d span = _mm_unpackhi_pd(a_rest, b_rest);
      failed = _mm_or_pd(failed, _mm_cmpunord_pd(span, span));
      if (Limited)
        failed = _mm_or_pd(failed, outside_range(x, first, last));
      // The fraction of x, exact for |x| < 2^31 (every note on a key of
      // the table): what fraction_of() gives but for the sign of a zero
      // fraction, which changes nothing here (below).
      const __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)));
      // As exponent(): hi + span·f below zero, lo + span·f above. At zero
      // this gives lo + span·0 where exponent() gives lo: the same unless
      // lo is a zero, when the sum may be the other zero; the exponent is
      // then octaves or a zero, and exp2 of either zero is 1. (A key whose
      // span is not finite, where span·0 is not a zero, is not taken.)
      const __m128d below = _mm_cmplt_pd(f, zero);
      const __m128d from = _mm_or_pd(_mm_and_pd(below, hi), _mm_andnot_pd(below, lo));
      const __m128d o = _mm_add_pd(from, _mm_mul_pd(span, f));
      _mm_storeu_pd(e + k, _mm_add_pd(octaves, o));
    }
    if (_mm_movemask_pd(failed) != 0)
      return false;
    // The last note of an odd count, the exact way.
    Key key;
    return k == n || exponent<Limited>(in[k], key, e[k]);
  }
#endif

  // The exponents of notes in[0..n) into e[0..n) by the pass for them, as
  // exponent() gives each; false when no pass serves them all (e[] may be
  // partly written). Notes that stay on one key take one_key_exponents,
  // told by the first two less than a key apart; notes that leap from key
  // to key take jump_exponents, told by the first three each a key or more
  // from the one before. Without 16-byte vectors there are no passes.
  template <bool Limited> bool pass_exponents(const double* in, double* e, long n) const {
#if defined(__SSE2__)
    if (n < 2)
      return false;
    if (std::fabs(in[1] - in[0]) < 1.0)
      return one_key_exponents<Limited>(in, e, n);
    return n >= 3 && !(std::fabs(in[2] - in[1]) < 1.0) && jump_exponents<Limited>(in, e, n);
#else
    (void)in;
    (void)e;
    (void)n;
    return false;
#endif
  }

  // The exponent of 2 that, times the tonic, is the frequency of note x;
  // false when x has no frequency. `key` is the key last used and is
  // replaced when x lies on another. `Limited`: whether the retuned range
  // is tested (first_note and last_note not both 0).
  template <bool Limited>
  [[gnu::always_inline]] bool exponent(double x, Key& key, double& e) const {
    // A note number that is not a number fails both comparisons.
    if (Limited && !(x >= first_ && x <= last_))
      return false;
    const double t = x - key.whole;
    if (in_unit_interval(t)) {
      const scala_detail::KeyEntry& k = *key.share;
      e = k.octaves + (t > 0.0 ? k.lo + k.span * t : k.lo);
      return true;
    }
    const double d = x - mid_;
    if (!in_unit_interval(d - key.from)) {
      find_key(d, key);
      if (!key.found)
        return false;
    } else if (key.share->sounding) {
      // A second note on the key: the following ones may take the short
      // way. Prepared only now, as random notes would never use it.
      open_short_way(key);
    }
    const scala_detail::KeyEntry& k = *key.share;
    if (!k.sounding)
      return false;
    // x lies on a key within 32 bits of mid, so |x| < 2^33.
    const double f = fraction_of(x);
    // lo + (hi − lo)·f for f > 0, hi − (lo − hi)·f for f < 0 (the same as
    // hi + (hi − lo)·f: rounding is symmetric), lo for a zero fraction.
    double o = k.lo;
    if (f > 0.0)
      o = k.lo + k.span * f;
    else if (f < 0.0)
      o = k.hi + k.span * f;
    e = k.octaves + o;
    return true;
  }

  double operator()(double x) const {
    Key key;
    double e = 0.0;
    if (!(limited_ ? exponent<true>(x, key, e) : exponent<false>(x, key, e)))
      return SCALA_NO_FREQUENCY;
    return std::exp2(e) * tonic_;
  }

  bool degree_of_key(int32_t key, int32_t& degree) const {
    if (map_size_ == 0) {
      degree = key;
      return true;
    }
    int32_t repetition = 0;
    int32_t index = 0;
    floor_split(key, map_size_, repetition, index);
    if (index >= map_entries_)
      return false;
    const int32_t entry = entries_[index];
    if (entry < 0)
      return false;
    // A degree beyond 32 bits (only absurd maps give one) counts as an
    // unmapped key: the note has no frequency.
    const int64_t wide =
        static_cast<int64_t>(entry) + static_cast<int64_t>(repetition) * octave_degree_;
    if (wide < INT32_MIN || wide > INT32_MAX)
      return false;
    degree = static_cast<int32_t>(wide);
    return true;
  }

  // Makes `key` the key of distance d, as key_at maps it: an entry of the
  // key table when the key lies in it. Inlined: random notes need it for
  // every sample, and only the key's place and its table entry are written.
  [[gnu::always_inline]] void find_key(double d, Key& key) const {
    key.whole = std::numeric_limits<double>::infinity();
    // A distance that is not a number fails both comparisons.
    if (d >= table_low_ && d < table_high_) {
      // table_low_ ≤ d < table_high_, both whole: ⌊d⌋ is a key of the table.
      int32_t k = static_cast<int32_t>(d);
      k -= static_cast<double>(k) > d ? 1 : 0;
      key.found = true;
      key.from = static_cast<double>(k);
      key.share = &table_[k - table_first_];
      return;
    }
    const MappedKey mapped = key_at(d);
    key.found = mapped.found;
    key.from = mapped.found ? mapped.from : std::numeric_limits<double>::infinity();
    key.own = mapped.share;
    key.share = &key.own;
  }

  // The key of distance d (found false when d names none).
  MappedKey key_at(double d) const {
    MappedKey key;
    if (!(d >= -2147483648.0 && d < 2147483648.0))
      return key;
    int32_t k = static_cast<int32_t>(d);
    k -= static_cast<double>(k) > d ? 1 : 0;
    key.found = true;
    key.from = static_cast<double>(k);
    int32_t degree = 0;
    key.share.sounding = degree_of_key(k, degree);
    if (!key.share.sounding)
      return key;
    int32_t octaves = 0;
    int32_t index = 0;
    floor_split(degree, size_, octaves, index);
    key.share.octaves = static_cast<double>(octaves) * period_;
    key.share.lo = offsets_[index];
    key.share.hi = offsets_[index + 1];
    key.share.span = key.share.hi - key.share.lo;
    return key;
  }

private:
  // Sets key.whole where the short way holds, leaves it +∞ elsewhere.
  // Branch-free.
  void open_short_way(Key& key) const {
    const double whole = key.from + mid_; // exact: both integers below 2^33
    // mid ≥ 0 and 2·whole − mid ≥ 0 (exact, integers): both sign bits clear.
    const uint64_t exact = ((bits_of(mid_) | bits_of(2.0 * whole - mid_)) >> 63) ^ 1;
    const uint64_t keep = 0 - exact;
    key.whole = std::bit_cast<double>((bits_of(whole) & keep) | (bits_of(key.whole) & ~keep));
  }

  const double* offsets_;
  const int32_t* entries_;
  double period_;
  double tonic_;
  double first_;
  double last_;
  double mid_;
  int32_t size_;
  int32_t map_size_;
  int32_t map_entries_;
  int32_t octave_degree_;
  bool limited_;
  // The key table: keys table_first_ up to, not including, table_first_ +
  // its size, which are the distances from table_low_ up to table_high_
  // (an empty range without a table).
  const scala_detail::KeyEntry* table_ = nullptr;
  const scala_detail::JumpEntry* jumps_ = nullptr; // null: no jump pass
  int32_t table_first_ = 0;
  double table_low_ = std::numeric_limits<double>::infinity();
  double table_high_ = -std::numeric_limits<double>::infinity();
};

// The cache as a block carries it from sample to sample.
struct BlockState {
  double midi;
  double hz;
  bool filled = false;
};

// Converts a block as one call per sample would. Why two passes: the
// exponents first, then exp2 over all of them (four lanes at a time when the
// load-time check allowed it, bit for bit the C library's call), so that
// the processor overlaps the work instead of waiting between the key work
// and each call. A sample equal to the note before it (or, first, to the cached
// note) repeats that note's frequency.
template <bool Limited>
void convert_block(const Forward& convert, const double* in, double* out, long n,
                   BlockState& state) {
  enum : uint8_t { kCompute, kRepeat, kSilent };
  constexpr long kChunk = 256;
  double exponents[kChunk];
  uint8_t kinds[kChunk];
  const double tonic = convert.tonic();
  double midi = state.midi;
  double hz = state.hz;
  bool filled = state.filled;
  Key key;
  for (long start = 0; start < n; start += kChunk) {
    const long count = n - start < kChunk ? n - start : kChunk;
    long held = 0;
    if (in[start] == midi) {
      // A held note: when the chunk repeats the cached note throughout, fill
      // it. Tested on bit patterns, which vectorizes: the same bits are the
      // same note (midi is not NaN here, since it equals in[start]); a 0
      // beside a −0 only sends the chunk the exact way below.
      uint64_t differ = 0;
      for (long k = 0; k < count; ++k)
        differ |= bits_of(in[start + k]) ^ bits_of(midi);
      if (differ == 0) {
        std::fill(out + start, out + start + count, hz);
        continue;
      }
      // Bounded by the chunk: its notes can all equal the held one without
      // the same bits (0 and −0), and the block may end with the chunk.
      while (held < count && in[start + held] == midi)
        ++held;
    }
    // The notes after the held ones, by one of the passes when it serves
    // them all, otherwise the way below.
    if (convert.template pass_exponents<Limited>(in + start + held, exponents + held,
                                                 count - held)) {
      // Every note after the held ones is converted (one equal to the note
      // before it gets the same frequency anew).
      midi = in[start + count - 1];
      filled = true;
      // Only now written: `in` and `out` may be the same buffer.
      std::fill(out + start, out + start + held, hz);
      const auto computed = static_cast<std::size_t>(count - held);
      scala_detail::exp2_span({exponents + held, computed}, {exponents + held, computed});
      for (long k = held; k < count; ++k)
        out[start + k] = exponents[k] * tonic;
      hz = out[start + count - 1];
      continue;
    }
    bool every = held == 0; // every sample of the chunk is computed
    for (long k = 0; k < held; ++k)
      kinds[k] = kRepeat;
    for (long k = held; k < count; ++k) {
      const double note = in[start + k];
      if (note == midi) {
        kinds[k] = kRepeat;
        every = false;
        continue;
      }
      midi = note;
      filled = true;
      const bool sounds = convert.exponent<Limited>(note, key, exponents[k]);
      kinds[k] = sounds ? kCompute : kSilent;
      every = every && sounds;
    }
    // Only now written: `in` and `out` may be the same buffer.
    if (every) {
      const auto computed = static_cast<std::size_t>(count);
      scala_detail::exp2_span({exponents, computed}, {exponents, computed});
      for (long k = 0; k < count; ++k)
        out[start + k] = exponents[k] * tonic;
      hz = out[start + count - 1];
      continue;
    }
    for (long k = 0; k < count; ++k) {
      if (kinds[k] == kCompute)
        hz = std::exp2(exponents[k]) * tonic;
      else if (kinds[k] == kSilent)
        hz = SCALA_NO_FREQUENCY;
      out[start + k] = hz;
    }
  }
  state.midi = midi;
  state.hz = hz;
  state.filled = filled;
}

// The frequency of index i of octave count q under a snapshot. An index
// outside 0..N−1 is brought into range by a floor split whose quotient
// adds to the octave count (index N + 1 of octave q is index 1 of
// octave q + 1), so no degree is read beyond the scale.
double oct_index_hz(const Snapshot& s, int32_t index, double octaves, double fraction,
                    double tonic) {
  int32_t carry = 0;
  int32_t i = 0;
  floor_split(index, s.scale_size, carry, i);
  if (carry != 0)
    octaves += static_cast<double>(carry);
  const double o = interpolate(s.offsets[static_cast<size_t>(i)],
                               s.offsets[static_cast<size_t>(i) + 1], fraction);
  return std::exp2(octaves * s.period + o) * tonic;
}

} // namespace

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

extern "C" {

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
  const double hz = Forward(s)(note);
  scala_detail::cache_write(x, s.tag, note, hz);
  return hz;
}

} // extern "C"

namespace {

// scala_notehz_block under a snapshot the caller holds.
void notehz_block_under(t_scala* x, const Snapshot& s, const double* in, double* out, long n) {
  if (n <= 0)
    return;
  const Forward convert(s);
  // The cache is read once into locals and written once at the end: the
  // same answers as a call per sample, without atomics per sample.
  const CachedPair cached = scala_detail::cache_read(x, s.tag);
  BlockState state;
  // Without a cached pair no note matches: NaN equals nothing.
  state.midi = cached.valid ? cached.midi : std::numeric_limits<double>::quiet_NaN();
  state.hz = cached.hz;
  if (convert.limited())
    convert_block<true>(convert, in, out, n, state);
  else
    convert_block<false>(convert, in, out, n, state);
  if (state.filled)
    scala_detail::cache_write(x, s.tag, state.midi, state.hz);
}

} // namespace

namespace {

// Converts a block whose every note is the note of the cached pair filled
// under `tag` (the same bits: the block's conversion would answer
// each from the cache), as the block conversion would: every output is the
// cached frequency and the cache stays. False, with nothing written, for
// any other block.
// Fills out[0..n) with hz when every in[0..n) has the bits of `held`.
inline bool fill_if_held(const double* in, double* out, long n, uint64_t held, double hz) {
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
// check and the fill then take half as many steps. The default build
// targets the baseline; this one function is compiled for more and only
// called where the processor has it.
__attribute__((target("avx2"))) bool fill_if_held_wide(const double* in, double* out, long n,
                                                       uint64_t held, double hz) {
  return fill_if_held(in, out, n, held, hz);
}

// Asked once, when the library is loaded (on the thread that loads it).
// Why not a function chosen by the loader: its chooser would run before a
// sanitizer's runtime is ready.
const bool kWideVectors = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Where `out` starts relative to `in`, in samples, when it begins inside
// (in, in + n); 0 otherwise.
long overlap_ahead(const double* in, const double* out, long n) {
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  if (o <= i || o >= i + static_cast<std::uintptr_t>(n) * sizeof(double))
    return 0;
  return static_cast<long>((o - i) / sizeof(double));
}

bool held_block(t_scala* x, uint64_t tag, const double* in, double* out, long n) {
  const CachedPair cached = scala_detail::cache_read(x, tag);
  // A cached note that is not a number equals no note.
  if (!cached.valid || !(in[0] == cached.midi))
    return false;
  return kWideVectors ? fill_if_held_wide(in, out, n, bits_of(cached.midi), cached.hz)
                      : fill_if_held(in, out, n, bits_of(cached.midi), cached.hz);
}

} // namespace

extern "C" {

void scala_notehz_block(t_scala* x, const double* in, double* out, long n) {
  if (n <= 0)
    return;
  const ReadGuard guard(x->rt);
  notehz_block_under(x, guard.snapshot(), in, out, n);
}

scala_block_result scala_notehz_block_ineffect(t_scala* x, const double* in, double* out, long n,
                                               double* base, scala_block_finish finish) {
  // When out starts d samples after in (0 < d < n), later inputs are
  // earlier finished outputs: the block goes d samples at a time, each
  // stretch reading only what earlier ones have finished.
  const long ahead = n > 0 ? overlap_ahead(in, out, n) : 0;
  const long stretch = ahead > 0 ? ahead : n;
  // The two commonest blocks are told from the last publication's word
  // alone, without entering the reader count: the default tuning (with its
  // base), and a held note of one stretch (the cached pair of that
  // publication's tag, every note of the block the cached one).
  const scala_detail::PublishedState published = scala_detail::published_state(x->rt);
  if (!published.in_effect) {
    *base = published.base;
    return SCALA_BLOCK_DEFAULT;
  }
  if (n > 0 && stretch == n && held_block(x, published.tag, in, out, n)) {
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
  if (n <= 0)
    return SCALA_BLOCK_TUNED;
  long start = 0;
  if (held_block(x, s.tag, in, out, stretch)) {
    if (finish != nullptr)
      finish(out, stretch, 1);
    if (stretch == n)
      return SCALA_BLOCK_HELD;
    start = stretch;
  }
  for (; start < n; start += stretch) {
    const long len = std::min(stretch, n - start);
    notehz_block_under(x, s, in + start, out + start, len);
    if (finish != nullptr)
      finish(out + start, len, 0);
  }
  return SCALA_BLOCK_TUNED;
}

void scala_applyKBM(t_scala* x, int32_t* result, double note) {
  const ReadGuard guard(x->rt);
  int32_t degree = 0;
  if (Forward(guard.snapshot()).degree_of(note, degree)) {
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
  return oct_index_hz(guard.snapshot(), index, octaves, fraction, tonic);
}

double scala_applySCL(t_scala* x, int32_t degree, double fraction, double tonic) {
  const ReadGuard guard(x->rt);
  const Snapshot& s = guard.snapshot();
  int32_t octaves = 0;
  int32_t index = 0;
  floor_split(degree, s.scale_size, octaves, index);
  return oct_index_hz(s, index, static_cast<double>(octaves), fraction, tonic);
}

void scala_octdegree(t_scala*, int32_t degree, int32_t size, int32_t* result) {
  // A size of 0 or below splits nothing off and gives (0, degree), where a
  // division would be undefined.
  if (size <= 0) {
    result[0] = 0;
    result[1] = degree;
    return;
  }
  floor_split(degree, size, result[0], result[1]);
}

void scala_updateLast(t_scala* x, double note, double hz) {
  const ReadGuard guard(x->rt);
  scala_detail::cache_write(x, guard.snapshot().tag, note, hz);
}

double linearinterp(double weight, double start, double end) {
  return weight * (end - start) + start;
}

} // extern "C"
