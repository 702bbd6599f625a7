// Library-internal: the forward key mapping. Which key a note lies on,
// what that key gives its notes, and the exponent of 2 of one note under a
// snapshot; the block routes (block.cpp), the passes (simd/kernels-inl.h)
// and the key table (key_table.cpp) use the very same steps. Not
// installed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "audio/key_table.h"
#include "realtime.h"
#include "scala/convert.h"

namespace scala_detail {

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
  const KeyEntry* share = &own;
  KeyEntry own;

  Key() = default;
  Key(const Key&) = delete; // `share` may point into the key itself
  Key& operator=(const Key&) = delete;
};

// A key as the key mapping finds it for a distance.
struct MappedKey {
  bool found = false; // the distance named a key at all
  double from = 0.0;  // the key, ⌊distance⌋
  KeyEntry share;
};

// The keys the table holds: notes from 256 below the middle note up to 255
// above it, every playable note for any middle note from 0 to 127.
inline constexpr int32_t kTableFirstKey = -256;
inline constexpr int32_t kTableKeys = 512;
// The largest |mid| for which the jump pass is used.
inline constexpr int32_t kJumpMidLimit = 1 << 30;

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
      if (jumps_ != nullptr && s.keys->factored.period > 0)
        factored_ = &s.keys->factored;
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

  // What the block passes read (simd/kernels-inl.h).
  double mid() const { return mid_; }
  double first_note() const { return first_; }
  double last_note() const { return last_; }
  // The jump table (null: no jump pass) and the keys the key table holds:
  // key table_first() is the distances from table_low() up to table_low() + 1.
  const JumpEntry* jumps() const { return jumps_; }
  // The jump table factored (null: it does not factor, or no jump pass).
  const FactoredJumps* factored() const { return factored_; }
  int32_t table_first() const { return table_first_; }
  double table_low() const { return table_low_; }
  double table_high() const { return table_high_; }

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
      const KeyEntry& k = *key.share;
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
    const KeyEntry& k = *key.share;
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

  // Sets key.whole where the short way holds, leaves it +∞ elsewhere.
  // Branch-free.
  void open_short_way(Key& key) const {
    const double whole = key.from + mid_; // exact: both integers below 2^33
    // mid ≥ 0 and 2·whole − mid ≥ 0 (exact, integers): both sign bits clear.
    const uint64_t exact = ((bits_of(mid_) | bits_of(2.0 * whole - mid_)) >> 63) ^ 1;
    const uint64_t keep = 0 - exact;
    key.whole = std::bit_cast<double>((bits_of(whole) & keep) | (bits_of(key.whole) & ~keep));
  }

private:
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
  const KeyEntry* table_ = nullptr;
  const JumpEntry* jumps_ = nullptr; // null: no jump pass
  const FactoredJumps* factored_ = nullptr;
  int32_t table_first_ = 0;
  double table_low_ = std::numeric_limits<double>::infinity();
  double table_high_ = -std::numeric_limits<double>::infinity();
};

// The frequency of index i of octave count q under a snapshot. An index
// outside 0..N−1 is brought into range by a floor split whose quotient
// adds to the octave count (index N + 1 of octave q is index 1 of
// octave q + 1), so no degree is read beyond the scale.
inline double oct_index_hz(const Snapshot& s, int32_t index, double octaves, double fraction,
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

} // namespace scala_detail
