// Library-internal: every vector kernel of the tuning library, one body
// each, compiled once per target (kernels.cpp includes this file through
// the vector library's foreach_target.h, which compiles it once for each
// target in a namespace of its own). Not installed.
//
// The kernels: exp and exp2 (span and fast path), the one-key and jump
// passes, the held check and fill, the results check. Every lane count
// comes from the target's full vector; nothing here is written for a
// width. What a width needs by hand lives beside this file: the AVX-512
// window lookup (window_avx512.h) and the compiler barrier (barrier.h).
//
// The exponential's algorithm (the one of the C library, from its public
// description): with N = 128 and k = round(x·N/ln2), x = k·ln2/N + r,
// |r| <= ln2/(2N), so
//   exp(x) = 2^(k/N) · exp(r) = 2^(k div N) · 2^((k mod N)/N) · exp(r).
// 2^(i/N) is a table entry H_i·(1 + T_i) (exp_steps.h), exp(r) - 1 a
// polynomial of degree 5, and the result is scale + scale·(T_i + r + C2·r²
// + ... + C5·r⁵), with scale = 2^(k div N)·H_i put together from bits.
// exp2 is the same with k = round(x·N) and r = x - k/N, exact, and C1·r in
// place of r. Which steps are fused multiply-adds is the template
// parameter F (ExpStep, Exp2Step): the load-time check finds the variant
// the C library runs.

// Per-target include guard (the vector library's convention).
#if defined(SCALA_SIMD_KERNELS_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef SCALA_SIMD_KERNELS_INL_H
#undef SCALA_SIMD_KERNELS_INL_H
#else
#define SCALA_SIMD_KERNELS_INL_H
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <hwy/highway.h>

#include "audio/factored_jumps.h"
#include "audio/forward.h"
#include "audio/kernel_types.h"
#include "audio/libm_check.h"
#include "audio/passes.h"
#include "audio/ranges.h"
#include "audio/simd/barrier.h"
#include "audio/simd/exp_steps.h"
#include "audio/vexp.h"

// Whether this target gets the kernels: vectors of doubles (not 32-bit
// ARM's NEON, which has none). The baseline (the vector library's
// emulated or one-lane target) serves the scalar target: the passes'
// exponents, the held note and the results, without exp kernels.
#undef SCALA_SIMD_BODIES
#if HWY_HAVE_FLOAT64
#define SCALA_SIMD_BODIES 1
#else
#define SCALA_SIMD_BODIES 0
#endif

HWY_BEFORE_NAMESPACE();
#if SCALA_SIMD_BODIES && HWY_TARGET == HWY_AVX3
#include "audio/simd/window_avx512.h"
#endif
namespace scala_detail::HWY_NAMESPACE {

#if SCALA_SIMD_BODIES

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<double>;
using DU = hn::RebindToUnsigned<D>;
using DI32 = hn::Rebind<int32_t, D>;
using V = hn::Vec<D>;
using VU = hn::Vec<DU>;
using M = hn::Mask<D>;
inline constexpr std::size_t kLanes = hn::MaxLanes(D());

// a·b + c, one rounding when Fused, two otherwise. Why both spelled out:
// the build turns contraction off, so the unfused form stays two
// roundings. A fused step exists only where the target has a real
// multiply-add (on SSE4 the library's MulAdd is the unfused form).
template <bool Fused> HWY_INLINE V mul_add(V a, V b, V c) {
  if constexpr (Fused) {
    static_assert(Fused && HWY_NATIVE_FMA, "a fused step on a target without multiply-add");
    return hn::MulAdd(a, b, c);
  } else {
    return hn::Add(hn::Mul(a, b), c);
  }
}

HWY_INLINE V splat(double v) {
  return hn::Set(D(), v);
}

// The lanes outside the lanes' range (in_lanes_range, ranges.h), NaN
// among them.
HWY_INLINE M outside(V x) {
  const V ax = hn::Abs(x);
  return hn::Not(hn::And(ax >= splat(kLanesLow), ax < splat(kLanesHigh)));
}

// The lanes of y that are usable frequencies (usable_value, ranges.h).
HWY_INLINE M usable_lanes(V y) {
  return hn::And(y >= splat(kUsableLow), y <= splat(kUsableHigh));
}

#if HWY_TARGET != HWY_SCALAR // the vector library's one-lane target has no pair reads

// Sixteen bytes at at(i) for the lanes i = first, first + step, ... that
// fill a vector of DW's lanes two by two, in order: the pairs of the even
// lanes (first 0, step 2) or of the odd ones (first 1, step 2), so that
// InterleaveLower and InterleaveUpper of the two give each lane its pair's
// first and second value.
template <class DW, class At>
HWY_INLINE hn::Vec<DW> pairs(DW d, const At& at, std::size_t first, std::size_t step) {
  if constexpr (hn::MaxLanes(DW()) == 2) {
    return hn::Load(d, at(first));
  } else {
    const hn::Half<DW> dh;
    const std::size_t half = hn::MaxLanes(DW()) / 4; // pairs in a half
    return hn::Combine(d, pairs(dh, at, first + half * step, step), pairs(dh, at, first, step));
  }
}

// The table read for any exponent: scale = 2^(k div N)·H_(k mod N) and the
// tail T_(k mod N) for the integer k in the low bits of ki. Gathers are
// slower than a load per lane on the processors met so far.
struct TableLookup {
  // Entry i's pair: at base + offsets[i] bytes.
  struct At {
    const char* base;
    const std::uint64_t* offsets;
    HWY_INLINE const std::uint64_t* operator()(std::size_t i) const {
      return reinterpret_cast<const std::uint64_t*>(base + offsets[i]);
    }
  };
  // A template only so that a target without the pair reads (the
  // baseline, which never evaluates exp) does not compile it.
  template <class VUi> HWY_INLINE void operator()(VUi ki, V& scale, V& tail) const {
    static_assert(sizeof(VexpEntry) == 16);
    const DU du;
    HWY_ALIGN std::uint64_t offsets[kLanes];
    hn::Store(hn::ShiftLeft<4>(hn::And(ki, hn::Set(du, kTableSize - 1))), du, offsets);
    // Up to four lanes the compiler's moves out of the vector are fewer
    // steps (it turns the store and loads into them); eight lanes, the store.
    if constexpr (kLanes >= 8)
      compiler_barrier(offsets);
    const At at{reinterpret_cast<const char*>(g_vexp_table.entry), offsets};
    const VU even = pairs(du, at, 0, 2);
    const VU odd = pairs(du, at, 1, 2);
    tail = hn::BitCast(D(), hn::InterleaveLower(du, even, odd));
    scale = hn::BitCast(
        D(), hn::Add(hn::InterleaveUpper(du, even, odd), hn::ShiftLeft<52 - kTableBits>(ki)));
  }
};

#if HWY_TARGET == HWY_AVX3
// The window lookup in the vector library's types.
struct WindowRead {
  WindowLookup window;
  HWY_INLINE void operator()(VU ki, V& scale, V& tail) const {
    __m512d s, t;
    window(ki.raw, s, t);
    scale = V{s};
    tail = V{t};
  }
};
#endif

// What the first half of exp or exp2 hands the second: the reduced
// argument r and the table's scale and tail. Each kernel's lanes() is
// finish(stage(x)), split so that a loop can read one vector's table ahead
// (run_ahead). Why never default-constructed: the compiler's own
// constructor would lack the target's attributes, which the ARM builds
// refuse.
struct Staged {
  V r, scale, tail;
};

// exp of every lane, the steps in F fused; exact for the lanes inside the
// range (outside()).
template <unsigned F> struct Exp {
  static double scalar(double x) { return libm_exp(x); }
  static HWY_INLINE V lanes(V x) { return finish(stage(x)); }
  // The reduction and the table read.
  static HWY_INLINE Staged stage(V x) {
    V kd;
    VU ki;
    if constexpr ((F & kExpRoundAway) != 0) {
      // k = round(x·N/ln2), halfway cases away from zero, as a C library
      // that rounds with round() takes it; kd + 1.5·2^52 is exact and its
      // low bits are k.
      const V z = hn::Mul(x, splat(0x1.71547652b82fep7));
      const V whole = hn::Trunc(z);
      const V up =
          hn::IfThenElseZero(hn::Abs(hn::Sub(z, whole)) >= splat(0.5), hn::CopySign(splat(1.0), z));
      kd = hn::Add(whole, up);
      ki = hn::BitCast(DU(), hn::Add(kd, splat(0x1.8p52)));
    } else {
      const V shift = splat(0x1.8p52);
      kd = mul_add<(F & kExpRound) != 0>(x, splat(0x1.71547652b82fep7), shift);
      ki = hn::BitCast(DU(), kd);
      kd = hn::Sub(kd, shift);
    }
    V r = mul_add<(F & kExpReduceHigh) != 0>(kd, splat(-0x1.62e42fefa0000p-8), x);
    r = mul_add<(F & kExpReduceLow) != 0>(kd, splat(-0x1.cf79abc9e3b3ap-47), r);
    V scale, tail;
    TableLookup{}(ki, scale, tail);
    return {r, scale, tail};
  }
  // The polynomial and the scale.
  static HWY_INLINE V finish(const Staged& staged) {
    const V r = staged.r;
    const V r2 = hn::Mul(r, r);
    const V p =
        mul_add<(F & kExpPoly23) != 0>(r, splat(0x1.555555555543cp-3), splat(0x1.ffffffffffdbdp-2));
    const V q =
        mul_add<(F & kExpPoly45) != 0>(r, splat(0x1.1111167a4d017p-7), splat(0x1.55555cf172b91p-5));
    const V s = mul_add<(F & kExpSum23) != 0>(r2, p, hn::Add(staged.tail, r));
    const V t = mul_add<(F & kExpSum45) != 0>(hn::Mul(r2, r2), q, s);
    return mul_add<(F & kExpScale) != 0>(staged.scale, t, staged.scale);
  }
};

// exp2 of every lane, the steps in F fused, the table read by `look`
// (TableLookup, or a window of it); exact for the lanes inside the range.
template <unsigned F> struct Exp2 {
  static double scalar(double x) { return libm_exp2(x); }
  static HWY_INLINE V lanes(V x) { return lanes(x, TableLookup{}); }
  template <class Lookup> static HWY_INLINE V lanes(V x, const Lookup& look) {
    return finish(stage(x, look));
  }
  // The two halves of lanes(), as Exp's.
  static HWY_INLINE Staged stage(V x) { return stage(x, TableLookup{}); }
  template <class Lookup> static HWY_INLINE Staged stage(V x, const Lookup& look) {
    const V shift = splat(0x1.8p45);
    V kd = hn::Add(x, shift);
    const VU ki = hn::BitCast(DU(), kd);
    kd = hn::Sub(kd, shift);
    V scale, tail;
    look(ki, scale, tail);
    return {hn::Sub(x, kd), scale, tail};
  }
  static HWY_INLINE V finish(const Staged& staged) {
    const V r = staged.r;
    const V r2 = hn::Mul(r, r);
    const V a = mul_add<(F & kExp2Poly1) != 0>(r, splat(0x1.62e42fefa39efp-1), staged.tail);
    const V p = mul_add<(F & kExp2Poly23) != 0>(r, splat(0x1.c6b08d70cf4b5p-5),
                                                splat(0x1.ebfbdff82c424p-3));
    const V s = mul_add<(F & kExp2Sum23) != 0>(r2, p, a);
    const V q = mul_add<(F & kExp2Poly45) != 0>(r, splat(0x1.5d7e09b4e3a84p-10),
                                                splat(0x1.3b2abd24650ccp-7));
    const V t = mul_add<(F & kExp2Sum45) != 0>(hn::Mul(r2, r2), q, s);
    return mul_add<(F & kExp2Scale) != 0>(staged.scale, t, staged.scale);
  }
};

// y with the lanes of x where `call` holds replaced by the scalar call on
// x. Why out of line: a call inside the loops would make the compiler keep
// their constants in memory rather than in registers.
template <class Function, class Call>
HWY_NOINLINE __attribute__((cold)) V scalar_lanes(V x, V y, Call call) {
  const D d;
  HWY_ALIGN double xs[kLanes];
  HWY_ALIGN double ys[kLanes];
  hn::Store(x, d, xs);
  hn::Store(y, d, ys);
  for (std::size_t k = 0; k < kLanes; ++k)
    if (call(xs[k]))
      ys[k] = Function::scalar(xs[k]);
  return hn::Load(d, ys);
}

// Whether a value lies outside the lanes' range, one at a time (outside()).
inline bool outside_one(double x) {
  return !in_lanes_range(x);
}

// y = the function of x from the lanes, mended for arguments known to lie
// in the lanes' range (kSure: nothing to mend), or only near zero outside
// it (kNearZero), or anywhere (kChecked): the lanes that may lie outside
// take the scalar call.
template <class Function, Lanes L> HWY_INLINE V mend(V x, V y) {
  if constexpr (L == Lanes::kChecked) {
    if (!hn::AllFalse(D(), outside(x)))
      y = scalar_lanes<Function>(x, y, outside_one);
  } else if constexpr (L == Lanes::kNearZero) {
    if (!hn::AllFalse(D(), hn::Abs(x) < splat(kLanesLow)))
      y = scalar_lanes<Function>(x, y, [](double v) { return std::fabs(v) < kLanesLow; });
  }
  return y;
}

// The function of every lane: the lanes, then the scalar call for each
// value outside their range.
template <class Function> HWY_INLINE V checked(V x) {
  return mend<Function, Lanes::kChecked>(x, Function::lanes(x));
}

// out[k] = the function of in[k], times the tonic when `Times`, for the
// whole vectors that hold in[0..n) (n > 0; in == out allowed), the lanes
// mended as L says (mend); `stage(x)` is the function's first half
// (Exp::stage, Exp2::stage with its table read). Returns whether the
// results of in[0..n) are all usable frequencies (only asked when Times;
// the lanes past n are not counted).
// Why each vector's table read comes a vector ahead of its polynomial: the
// read is a long chain of steps (moves out of the vector, loads, shuffles)
// that the polynomial waits on, and with the steps in order the processor
// kept too few vectors in flight to hide it (measured: an exp2 span about
// a tenth faster, a tuned glide block about a sixth).
template <class Function, Lanes L, bool Times, class Stage>
HWY_INLINE bool run_ahead(const double* in, double* out, long n, V tonic, const Stage& stage) {
  const D d;
  M usable = hn::FirstN(d, kLanes);
  const auto finish = [&](V x, const Staged& staged, long at, M counted) {
    V y = mend<Function, L>(x, Function::finish(staged));
    if constexpr (Times) {
      y = hn::Mul(y, tonic);
      usable = hn::And(usable, hn::Or(usable_lanes(y), hn::Not(counted)));
    }
    hn::StoreU(y, d, out + at);
  };
  const long kGroup = static_cast<long>(kLanes);
  V x = hn::LoadU(d, in);
  auto staged = stage(x);
  long k = 0;
  for (; k + kGroup < n; k += kGroup) {
    const V next_x = hn::LoadU(d, in + k + kGroup); // read before out + k is written
    const auto next = stage(next_x);
    finish(x, staged, k, hn::FirstN(d, kLanes));
    x = next_x;
    staged = next;
  }
  finish(x, staged, k, hn::FirstN(d, static_cast<std::size_t>(n - k)));
  return hn::AllTrue(d, usable);
}

// out[k] = the function of in[k] for k < n, any n, in == out allowed: a
// vector at a time, the last one padded with 1.0 (inside the range) and
// only its real values stored.
template <class Function> void span_kernel(const double* in, double* out, std::size_t n) {
  const D d;
  std::size_t k = n - n % kLanes; // the whole vectors first
  if (k > 0)
    run_ahead<Function, Lanes::kChecked, false>(in, out, static_cast<long>(k), splat(1.0),
                                                [](V x) { return Function::stage(x); });
  if (k == n)
    return;
  HWY_ALIGN double xs[kLanes];
  HWY_ALIGN double ys[kLanes];
  for (std::size_t j = 0; j < kLanes; ++j)
    xs[j] = k + j < n ? in[k + j] : 1.0;
  hn::Store(checked<Function>(hn::Load(d, xs)), d, ys);
  for (std::size_t j = 0; k + j < n; ++j)
    out[k + j] = ys[j];
}

// The lanes of v added by halves down to one value: lane j of the first
// half to lane j of the second, and again. The order the fast path's sum
// of squares takes (the load-time check computes it the same way).
template <class DD> HWY_INLINE double sum_by_halves(DD d, hn::Vec<DD> v) {
  if constexpr (hn::MaxLanes(DD()) == 1) {
    (void)d;
    return hn::GetLane(v);
  } else {
    const hn::Half<DD> dh;
    return sum_by_halves(dh, hn::Add(hn::LowerHalf(dh, v), hn::UpperHalf(dh, v)));
  }
}

// The fast path: out[k] = exp(in[k]·per + at)·scale for k < n in one pass
// over the block, which also sums the squares of the notes (lane j the
// notes k = j mod lanes, then sum_by_halves) and returns that sum: NaN
// when a note is NaN, infinite when one is. The multiplication and the
// addition are rounded apart (two roundings, as the scalar expression).
// Each vector of notes is read before its results are written, so in ==
// out and out before in are allowed. The last vector is padded with note
// 0 (its square adds nothing) and only its real values are stored.
template <class Function>
double affine_kernel(const double* in, double* out, std::size_t n, double per, double at,
                     double scale) {
  const D d;
  const V vper = splat(per);
  const V vat = splat(at);
  const V vscale = splat(scale);
  V squares = hn::Zero(d);
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    const V note = hn::LoadU(d, in + k);
    squares = hn::Add(squares, hn::Mul(note, note));
    hn::StoreU(hn::Mul(checked<Function>(hn::Add(hn::Mul(note, vper), vat)), vscale), d, out + k);
  }
  if (k < n) {
    HWY_ALIGN double notes[kLanes];
    HWY_ALIGN double ys[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j)
      notes[j] = k + j < n ? in[k + j] : 0.0;
    const V note = hn::Load(d, notes);
    squares = hn::Add(squares, hn::Mul(note, note));
    hn::Store(hn::Mul(checked<Function>(hn::Add(hn::Mul(note, vper), vat)), vscale), d, ys);
    for (std::size_t j = 0; k + j < n; ++j)
      out[k + j] = ys[j];
  }
  return sum_by_halves(d, squares);
}

#endif // HWY_TARGET != HWY_SCALAR

// ---- the block passes ----------------------------------------------------------
//
// The one-key and the jump pass (passes.h): the key work, then exp2 and
// the tonic. `Exp2F`: the exp2 variant evaluated in the same lanes, the one
// the load-time check installed for this target; kSpanExp2: none, the
// exponents go to exp2_span (the installed kernel or the scalar call)
// after the pass.
inline constexpr unsigned kSpanExp2 = ~0u;

#if HWY_TARGET == HWY_SCALAR
// The one-lane baseline evaluates no exp2 in its lanes: only names, for
// the branches that other targets take.
struct TableLookup {};
template <unsigned F> struct Exp2 {};
template <class Function, Lanes L, bool Times, class Stage>
bool run_ahead(const double* in, double* out, long n, V tonic, const Stage& stage);
#endif

// The lanes of x outside [first, last], a NaN among them.
HWY_INLINE M outside_range(V x, V first, V last) {
  return hn::Not(hn::And(x >= first, x <= last));
}

// hz[0..n) of a pass's exponents, in place: exp2 and the tonic, in the
// lanes (run_ahead: the whole vectors that hold them) or, for kSpanExp2, by
// exp2_span. Returns whether the frequencies are known usable (never for
// kSpanExp2, whose results the module checks).
template <unsigned F, Lanes L, class Lookup>
HWY_INLINE bool exponents_done(const Forward& c, double* hz, long n, const Lookup& look) {
  if constexpr (F == kSpanExp2) {
    (void)look;
    exponents_to_hz(c.tonic(), hz, n);
    return false;
  } else {
    const auto stage = [&look](V x) { return Exp2<F>::stage(x, look); };
    return n == 0 || run_ahead<Exp2<F>, L, true>(hz, hz, n, splat(c.tonic()), stage);
  }
}

// `CheckRange`: the notes of the loop are tested against the retuned range
// (those after it always are, when `Limited`).
template <unsigned F, bool Limited, bool CheckRange, Lanes L, class Lookup>
Served one_key_loop(const Forward& c, Key& key, const double* in, double* hz, long n,
                    const Lookup look) {
  constexpr long kGroup = static_cast<long>(kLanes);
  const D d;
  const KeyEntry& entry = *key.share;
  const V whole = splat(key.whole);
  const V lo = splat(entry.lo);
  const V span = splat(entry.span);
  const V octaves = splat(entry.octaves);
  const V first = splat(c.first_note());
  const V last = splat(c.last_note());
  const V zero = hn::Zero(d);
  const V one = splat(1.0);
  long k = 0;
#if HWY_TARGET == HWY_SCALAR
  // One lane (the baseline): plain doubles, as in the jump pass. Only the
  // exponents (the baseline evaluates no exp2 in lanes).
  static_assert(F == kSpanExp2);
  (void)kGroup, (void)whole, (void)lo, (void)span, (void)octaves, (void)first, (void)last;
  (void)zero, (void)one, (void)look;
  const double whole_1 = key.whole; // in locals, as in the jump pass
  const double first_1 = c.first_note();
  const double last_1 = c.last_note();
  const double octaves_1 = entry.octaves;
  const double lo_1 = entry.lo;
  const double span_1 = entry.span;
  for (; k < n; ++k) {
    const double x = in[k];
    const double t = x - whole_1;
    if (!(t >= 0.0 && t < 1.0) || (CheckRange && !(x >= first_1 && x <= last_1)))
      break;
    hz[k] = octaves_1 + (t > 0.0 ? lo_1 + span_1 * t : lo_1);
  }
  exponents_to_hz(c.tonic(), hz, k);
  return k < n ? Served{k, false} : rest_exact<Limited>(c, key, in, hz, k, n, false);
#else
  // The exponents first, then exp2 over them (run_ahead), as in the jump
  // pass.
  for (; k + kGroup <= n; k += kGroup) {
    const V x = hn::LoadU(d, in + k);
    // As exponent()'s short way: t = x − whole in [0, 1) (−0 included,
    // which takes lo as its fraction −0 would), octaves + lo + span·t for
    // t > 0, octaves + lo otherwise.
    const V t = hn::Sub(x, whole);
    M on_key = hn::And(t >= zero, t < one); // false for NaN
    if (CheckRange)
      on_key = hn::And(on_key, hn::And(x >= first, x <= last));
    const V o = hn::IfThenElse(t > zero, hn::Add(lo, hn::Mul(span, t)), lo);
    hn::StoreU(hn::Add(octaves, o), d, hz + k);
    if (!hn::AllTrue(d, on_key)) {
      // Notes off the key: those before the first of them are served all
      // the same, so that a glide crossing into the next key goes on from
      // that note in the next pass. The group's other lanes are written
      // too, as a pass may (whatever their values: `L` holds for the notes
      // on the key).
      const auto served = k + static_cast<long>(hn::FindFirstTrue(d, hn::Not(on_key)));
      return {served, exponents_done<F, L>(c, hz, served, look)};
    }
  }
  const bool usable = exponents_done<F, L>(c, hz, k, look);
  return rest_exact<Limited>(c, key, in, hz, k, n, usable);
#endif
}

// The one-key loop with the table read that fits the key: on AVX-512 from
// a window when the key is that narrow (most keys of most scales: a key of
// 100 cents spans 11 table points), every entry otherwise.
template <unsigned F, bool Limited, bool CheckRange, Lanes L>
Served one_key_read(const Forward& c, Key& key, const double* in, double* hz, long n, double e0,
                    double e1) {
#if HWY_TARGET == HWY_AVX3
  if constexpr (F != kSpanExp2) {
    WindowRead read;
    if (window_for(e0 < e1 ? e0 : e1, e0 < e1 ? e1 : e0, read.window))
      return one_key_loop<F, Limited, CheckRange, L>(c, key, in, hz, n, read);
  }
#else
  (void)e0;
  (void)e1;
#endif
  return one_key_loop<F, Limited, CheckRange, L>(c, key, in, hz, n, TableLookup{});
}

// The one-key pass: stops at the first note off the key. What holds for
// the whole key is tested once, before the loop: whether it lies in the
// retuned range, and whether its exponents lie in the range of the exp2
// lanes.
template <unsigned F, bool Limited>
Served one_key_pass(const Forward& c, const double* in, double* hz, long n) {
  Key key;
  c.find_key(in[0] - c.mid(), key);
  if (!key.found || !key.share->sounding)
    return {0, false};
  c.open_short_way(key);
  if (std::isinf(key.whole)) // no short way (every lane would fail)
    return {0, false};
  // Notes on the short way lie in [whole, whole + 1) (whole + 1 is exact:
  // an integer below 2^34).
  const bool in_range =
      !Limited || (c.first_note() <= key.whole && key.whole + 1.0 <= c.last_note());
  // The exponents of the key, octaves + lo + span·t, run from t = 0 toward
  // t = 1 without turning back (each rounding is monotonic).
  const KeyEntry& k = *key.share;
  const double e0 = k.octaves + k.lo;
  const double e1 = k.octaves + (k.lo + k.span * 1.0);
  if (lanes_range_holds(e0, e1))
    return in_range ? one_key_read<F, Limited, false, Lanes::kSure>(c, key, in, hz, n, e0, e1)
                    : one_key_read<F, Limited, true, Lanes::kSure>(c, key, in, hz, n, e0, e1);
  if (below_lanes_top(e0) && below_lanes_top(e1))
    return in_range ? one_key_read<F, Limited, false, Lanes::kNearZero>(c, key, in, hz, n, e0, e1)
                    : one_key_read<F, Limited, true, Lanes::kNearZero>(c, key, in, hz, n, e0, e1);
  return in_range ? one_key_read<F, Limited, false, Lanes::kChecked>(c, key, in, hz, n, e0, e1)
                  : one_key_read<F, Limited, true, Lanes::kChecked>(c, key, in, hz, n, e0, e1);
}

// The pair of doubles `first` and first + 1 of the entry at index[i].
struct Field {
  const JumpEntry* jumps;
  const int32_t* index;
  std::size_t first;
  HWY_INLINE const std::uint64_t* operator()(std::size_t i) const {
    return reinterpret_cast<const std::uint64_t*>(&jumps[index[i]].lo + first);
  }
};

// The entries (lo, hi, octaves, span) of the jump table at index[lane],
// each field in the lanes of one vector.
HWY_INLINE void entries(const JumpEntry* jumps, const int32_t* index, V& lo, V& hi, V& octaves,
                        V& span) {
  const D d;
  if constexpr (kLanes == 1) {
    const JumpEntry& e = jumps[index[0]];
    lo = hn::Set(d, e.lo);
    hi = hn::Set(d, e.hi);
    octaves = hn::Set(d, e.octaves);
    span = hn::Set(d, e.span);
  }
#if HWY_TARGET != HWY_SCALAR
  else if constexpr (kLanes == 4) {
    // Four lanes: each entry is one vector (lo, hi, octaves, span), and the
    // four of them transposed: fewer steps than the pairs (four loads and
    // eight shuffles, against eight loads, four inserts and four shuffles).
    const V r0 = hn::LoadU(d, &jumps[index[0]].lo);
    const V r1 = hn::LoadU(d, &jumps[index[1]].lo);
    const V r2 = hn::LoadU(d, &jumps[index[2]].lo);
    const V r3 = hn::LoadU(d, &jumps[index[3]].lo);
    const V lo_oct_01 = hn::InterleaveLower(d, r0, r1); // lo0 lo1 | octaves0 octaves1
    const V hi_span_01 = hn::InterleaveUpper(d, r0, r1);
    const V lo_oct_23 = hn::InterleaveLower(d, r2, r3);
    const V hi_span_23 = hn::InterleaveUpper(d, r2, r3);
    lo = hn::ConcatLowerLower(d, lo_oct_23, lo_oct_01);
    octaves = hn::ConcatUpperUpper(d, lo_oct_23, lo_oct_01);
    hi = hn::ConcatLowerLower(d, hi_span_23, hi_span_01);
    span = hn::ConcatUpperUpper(d, hi_span_23, hi_span_01);
  } else {
    const DU du;
    const Field lo_hi{jumps, index, 0};
    const Field octaves_span{jumps, index, 2};
    const VU lh_even = pairs(du, lo_hi, 0, 2);
    const VU lh_odd = pairs(du, lo_hi, 1, 2);
    const VU os_even = pairs(du, octaves_span, 0, 2);
    const VU os_odd = pairs(du, octaves_span, 1, 2);
    lo = hn::BitCast(d, hn::InterleaveLower(du, lh_even, lh_odd));
    hi = hn::BitCast(d, hn::InterleaveUpper(du, lh_even, lh_odd));
    octaves = hn::BitCast(d, hn::InterleaveLower(du, os_even, os_odd));
    span = hn::BitCast(d, hn::InterleaveUpper(du, os_even, os_odd));
  }
#endif
}

#include "audio/simd/factored_read-inl.h"

// v toward zero resp. down to a whole number, for |v| < 2^31 (the sign of
// a zero result may differ from hn::Trunc's). Why not hn::Trunc and
// hn::Floor on SSSE3: without SSE4's rounding instruction the vector
// library goes through 64-bit integers, which SSSE3 converts one lane at a
// time (which left the jump pass no faster than the scalar target's); the
// 32-bit conversions are one instruction each.
HWY_INLINE V trunc_within_int32(V v) {
#if HWY_TARGET == HWY_SSSE3
  return hn::PromoteTo(D(), hn::DemoteTo(DI32(), v));
#else
  return hn::Trunc(v);
#endif
}
HWY_INLINE V floor_within_int32(V v) {
#if HWY_TARGET == HWY_SSSE3
  const V whole = trunc_within_int32(v);
  return hn::Sub(whole, hn::IfThenElseZero(whole > v, splat(1.0)));
#else
  return hn::Floor(v);
#endif
}

// The entries of the keys `whole` from the jump table, for a factored
// pass's vector outside the factored range. Why out of line: inside the
// loop its loads and shuffles made the compiler keep the factored tables
// in memory rather than in registers.
inline HWY_NOINLINE __attribute__((cold)) void table_entries(const JumpEntry* jumps, V whole,
                                                             hn::Vec<DI32> to_index, V& lo, V& hi,
                                                             V& octaves, V& span) {
  const DI32 di;
  HWY_ALIGN int32_t index[kLanes]; // 0 ≤ index ≤ keys + 1
  hn::Store(hn::Add(hn::DemoteTo(di, whole), to_index), di, index);
  if constexpr (kLanes >= 8) // as the table's offsets (TableLookup)
    compiler_barrier(index);
  entries(jumps, index, lo, hi, octaves, span);
}

// The jump pass: each note a read of the jump table and a few operations
// without a branch; the exponents into hz, then, over those, exp2 and the
// tonic in a second loop. Stops at the first group with a note the jump
// table leaves to the exact way. Why two loops: a group's table reads (the
// jump entries, then exp2's table) make a long chain of steps that wait on
// each other, and in one loop the processor overlapped too few groups;
// apart, each loop's chains are short (measured about 30% faster).
//
// `Factored`: the keys in the range of the factored table (where the
// tuning has one) read from registers, the others from the table.
template <unsigned F, bool Limited, bool Factored>
Served jump_pass(const Forward& c, const double* in, double* hz, long n) {
  constexpr long kGroup = static_cast<long>(kLanes);
  const JumpEntry* jumps = c.jumps();
  if (jumps == nullptr)
    return {0, false};
#if SCALA_FACTORED_READ
  if constexpr (Factored) {
    if (c.factored() == nullptr)
      return jump_pass<F, Limited, false>(c, in, hz, n);
  }
#else
  if constexpr (Factored)
    return jump_pass<F, Limited, false>(c, in, hz, n);
#endif
  const D d;
  const DI32 di;
  // Distances are brought into [table_low − 1, table_high] (one that is
  // not a number to table_low − 1), where their floor is a key of the jump
  // table; both ends are keys it leaves to the exact way.
  const V mid = splat(c.mid());
  const V low = splat(c.table_low() - 1.0);
  const V high = splat(c.table_high());
  const auto to_index = hn::Set(di, 1 - c.table_first());
  const V first = splat(c.first_note());
  const V last = splat(c.last_note());
  const V zero = hn::Zero(d);
#if SCALA_FACTORED_READ
  // Unused unless Factored (the compiler drops its loads then).
  struct NoRead {
    bool read(V, V&, V&, V&, V&) const { return false; }
  };
  const std::conditional_t<Factored, FactoredRead, NoRead> factored = [&] {
    if constexpr (Factored)
      return FactoredRead(*c.factored());
    else
      return NoRead{};
  }();
#else
  struct NoRead {
    bool read(V, V&, V&, V&, V&) const { return false; }
  } const factored;
#endif
  long k = 0;
#if HWY_TARGET == HWY_SCALAR
  (void)factored;
  // One lane (the baseline): the same steps on plain doubles. Why: the
  // vector library's one-lane types went through memory at each selection,
  // which made the loop some three times slower than two SSE2 lanes.
  (void)to_index, (void)zero, (void)mid, (void)low, (void)high, (void)first, (void)last;
  // In locals: the stores to hz may alias c's fields for the compiler.
  const double mid_1 = c.mid();
  const double low_1 = c.table_low() - 1.0;
  const double high_1 = c.table_high();
  const double first_1 = c.first_note();
  const double last_1 = c.last_note();
  const int32_t to_index_1 = 1 - c.table_first();
  for (; k < n; ++k) {
    const double x = in[k];
    double dist = x - mid_1;
    dist = dist > low_1 ? dist : low_1; // NaN: the low end
    dist = dist < high_1 ? dist : high_1;
    const auto whole = static_cast<int32_t>(dist); // ⌊dist⌋: one less where it lies above
    const JumpEntry& e = jumps[whole - (static_cast<double>(whole) > dist ? 1 : 0) + to_index_1];
    if (!(e.span == e.span) || (Limited && !(x >= first_1 && x <= last_1)))
      break;
    const double f = x - static_cast<double>(static_cast<int32_t>(x)); // |x| < 2^31: on the table
    hz[k] = e.octaves + ((f < 0.0 ? e.hi : e.lo) + e.span * f);
  }
#else
  for (; k + kGroup <= n; k += kGroup) {
    const V x = hn::LoadU(d, in + k);
    // max gives low for NaN; ⌊d⌋ exact: d lies within the table's keys.
    const V dist = hn::Min(hn::Max(hn::Sub(x, mid), low), high);
    const V whole = floor_within_int32(dist);
    V lo, hi, octaves, span;
    if constexpr (Factored) {
      if (!factored.read(whole, lo, hi, octaves, span))
        table_entries(jumps, whole, to_index, lo, hi, octaves, span);
    } else {
      HWY_ALIGN int32_t index[kLanes]; // 0 ≤ index ≤ keys + 1
      hn::Store(hn::Add(hn::DemoteTo(di, whole), to_index), di, index);
      if constexpr (kLanes >= 8) // as the table's offsets (TableLookup)
        compiler_barrier(index);
      entries(jumps, index, lo, hi, octaves, span);
    }
    M failed = hn::IsNaN(span);
    if (Limited)
      failed = hn::Or(failed, outside_range(x, first, last));
    if (!hn::AllFalse(d, failed))
      break;
    // The fraction of x, exact (every note on a key of the table lies
    // within ±2^31): what fraction_of() gives but for the sign of a zero
    // fraction, which changes nothing here. As exponent(): hi + span·f
    // below zero, lo + span·f above. At zero this gives lo + span·0 where
    // exponent() gives lo: the same unless lo is a zero, when the sum may
    // be the other zero; the exponent is then octaves or a zero, and exp2
    // of either zero is 1. (A key whose span is not finite, where span·0
    // is not a zero, is not taken.)
    const V f = hn::Sub(x, trunc_within_int32(x));
    const V from = hn::IfThenElse(f < zero, hi, lo);
    hn::StoreU(hn::Add(octaves, hn::Add(from, hn::Mul(span, f))), d, hz + k);
  }
#endif
  // The second loop, which also tells whether the frequencies are usable.
  const bool usable = exponents_done<F, Lanes::kChecked>(c, hz, k, TableLookup{});
  Key key;
  return k + kGroup <= n ? Served{k, usable} : rest_exact<Limited>(c, key, in, hz, k, n, usable);
}

template <unsigned F, bool Limited>
Served passes(const Forward& c, PassKind kind, const double* in, double* hz, long n) {
  if (kind == PassKind::kOneKey)
    return one_key_pass<F, Limited>(c, in, hz, n);
  return kind == PassKind::kJumpFactored ? jump_pass<F, Limited, true>(c, in, hz, n)
                                         : jump_pass<F, Limited, false>(c, in, hz, n);
}

// ---- the held note and the results ------------------------------------------------

// Fills out[0..n) with hz when every in[0..n) has the bits of `held`.
// Four running differences, so that they do not wait for each other.
inline bool held_fill(const double* in, double* out, long n, std::uint64_t held, double hz) {
  const D d;
  const DU du;
  constexpr long kStep = 4 * static_cast<long>(kLanes);
  const VU note = hn::Set(du, held);

  VU d0 = hn::Zero(du);
  VU d1 = d0;
  VU d2 = d0;
  VU d3 = d0;
  long k = 0;
  for (; k + kStep <= n; k += kStep) {
    d0 = hn::Or(d0, hn::Xor(hn::BitCast(du, hn::LoadU(d, in + k)), note));
    d1 = hn::Or(d1, hn::Xor(hn::BitCast(du, hn::LoadU(d, in + k + kLanes)), note));
    d2 = hn::Or(d2, hn::Xor(hn::BitCast(du, hn::LoadU(d, in + k + 2 * kLanes)), note));
    d3 = hn::Or(d3, hn::Xor(hn::BitCast(du, hn::LoadU(d, in + k + 3 * kLanes)), note));
  }
  const VU all = hn::Or(hn::Or(d0, d1), hn::Or(d2, d3));
  std::uint64_t differ = hn::AllTrue(du, hn::Eq(all, hn::Zero(du))) ? 0 : 1;
  for (; k < n; ++k)
    differ |= bits_of(in[k]) ^ held;
  if (differ != 0)
    return false;
  // Only now written: `in` and `out` may be the same buffer.
  const V value = splat(hz);
  for (k = 0; k + static_cast<long>(kLanes) <= n; k += kLanes)
    hn::StoreU(value, d, out + k);
  for (; k < n; ++k)
    out[k] = hz;
  return true;
}

// Whether every y[0..n) is positive and normal (DBL_MIN ≤ y ≤ DBL_MAX; NaN
// is not). Two running results, so that they do not wait for each other.
inline bool all_usable(const double* y, long n) {
  const D d;
  constexpr long kStep = 2 * static_cast<long>(kLanes);
  M ok0 = hn::FirstN(d, kLanes);
  M ok1 = ok0;
  long k = 0;
  for (; k + kStep <= n; k += kStep) {
    ok0 = hn::And(ok0, usable_lanes(hn::LoadU(d, y + k)));
    ok1 = hn::And(ok1, usable_lanes(hn::LoadU(d, y + k + kLanes)));
  }
  bool all = hn::AllTrue(d, hn::And(ok0, ok1));
  for (; k < n; ++k)
    all = all && usable_value(y[k]);
  return all;
}

#endif // SCALA_SIMD_BODIES

} // namespace scala_detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif // per-target include guard
