// Library-internal: the jump pass's read of a factored jump table
// (factored_jumps.h) from registers, for any vector of four or more lanes.
// Included by kernels-inl.h inside its target namespace, after its vector
// types; nothing else includes it. Not installed.
//
// Why: random notes read four fields of a jump entry per note, and with
// the loads and the transposes they need that was most of the jump pass's
// key work (measured on AVX-512, a tuned block of 64 random notes: 116–118
// ns reading the jump table, 100–104 ns from registers).

// Vectors of four or eight lanes only: narrower ones would need eight
// parts a table or more.
#undef SCALA_FACTORED_READ
#if SCALA_SIMD_BODIES && HWY_TARGET != HWY_SCALAR && HWY_MAX_BYTES >= 32 && HWY_MAX_BYTES <= 64
#define SCALA_FACTORED_READ 1
#else
#define SCALA_FACTORED_READ 0
#endif

#if SCALA_FACTORED_READ

// One entry of sixteen per lane, for a vector of indices: the same picks
// serve every table read with those indices.
struct Pick16 {
  static constexpr std::size_t kParts = 16 / kLanes; // vectors a table of sixteen fills
  static_assert(kLanes >= 4 && 16 % kLanes == 0);
#if HWY_TARGET == HWY_AVX3
  // Eight lanes: two vectors, one two-register permutation, which reads
  // the low four bits of each index.
  VU index;
  explicit HWY_INLINE Pick16(VU i) : index(i) {}
  HWY_INLINE V operator()(const V* part) const {
    return V{_mm512_permutex2var_pd(part[0].raw, index.raw, part[1].raw)};
  }
#else
  // Four lanes (AVX2): each part's entry by the index's low two bits, then
  // halves chosen by the bits above: four permutations, three blends. The
  // permutation is of eight 32-bit lanes, index i given as the pair 2i,
  // 2i + 1. Why not IndicesFromVec: its check in debug builds calls the
  // vector library's compiled part, which the project does not link.
  static_assert(HWY_TARGET == HWY_AVX2, "a width without its lookup");
  hn::Indices256<double> within;
  M upper[4]; // upper[b]: bit kLanes·2^b of the index is set
  explicit HWY_INLINE Pick16(VU i) {
    const DU du;
    const VU low = hn::And(i, hn::Set(du, kLanes - 1));
    const VU pair = hn::Add(hn::Add(hn::ShiftLeft<33>(low), hn::ShiftLeft<1>(low)),
                            hn::Set(du, std::uint64_t{1} << 32));
    within.raw = pair.raw;
    for (std::size_t b = 0, bit = kLanes; bit < 16; ++b, bit *= 2)
      upper[b] = hn::RebindMask(D(), hn::TestBit(i, hn::Set(DU(), bit)));
  }
  HWY_INLINE V operator()(const V* part) const {
    V level[kParts];
    for (std::size_t j = 0; j < kParts; ++j)
      level[j] = hn::TableLookupLanes(part[j], within);
    for (std::size_t b = 0, count = kParts; count > 1; ++b, count /= 2)
      for (std::size_t j = 0; j < count / 2; ++j)
        level[j] = hn::IfThenElse(upper[b], level[2 * j + 1], level[2 * j]);
    return level[0];
  }
#endif
};

// The factored table in registers and how a key splits into its period
// and its place in the period.
struct FactoredRead {
  V lo[Pick16::kParts], hi[Pick16::kParts], span[Pick16::kParts], octaves[Pick16::kParts];
  V first;   // the first key of the range
  V keys;    // how many keys the range holds
  VU magic;  // factored_magic(period), in the low 32 bits
  VU period; // in the low 32 bits

  explicit HWY_INLINE FactoredRead(const FactoredJumps& t)
      : first(splat(static_cast<double>(t.first))),
        keys(splat(static_cast<double>(t.period) * kFactoredPeriods)),
        magic(hn::Set(DU(), t.magic)), period(hn::Set(DU(), static_cast<std::uint32_t>(t.period))) {
    const D d;
    for (std::size_t j = 0; j < Pick16::kParts; ++j) {
      lo[j] = hn::Load(d, t.lo + j * kLanes);
      hi[j] = hn::Load(d, t.hi + j * kLanes);
      span[j] = hn::Load(d, t.span + j * kLanes);
      octaves[j] = hn::Load(d, t.octaves + j * kLanes);
    }
  }

  // The entries of the keys `whole` (each a whole number ⌊x − mid⌋) when
  // every lane's key lies in the range; false, nothing read, otherwise.
  HWY_INLINE bool read(V whole, V& lo_out, V& hi_out, V& octaves_out, V& span_out) const {
    const D d;
    const DU du;
    const hn::Repartition<std::uint32_t, DU> d32;
    const V i = hn::Sub(whole, first); // exact: both whole and small
    if (!hn::AllTrue(d, hn::And(i >= hn::Zero(d), i < keys)))
      return false;
    // 0 ≤ i < 256, whole: the low 32 bits of i + 2^52 are i.
    const VU iu = hn::BitCast(du, hn::Add(i, splat(0x1p52)));
    const VU q =
        hn::ShiftRight<kFactoredShift>(hn::MulEven(hn::BitCast(d32, iu), hn::BitCast(d32, magic)));
    // i − q·period in the low bits (the high ones keep 2^52's exponent).
    const VU r = hn::And(hn::Sub(iu, hn::MulEven(hn::BitCast(d32, q), hn::BitCast(d32, period))),
                         hn::Set(du, 15));
    const Pick16 at_r(r);
    lo_out = at_r(lo);
    hi_out = at_r(hi);
    span_out = at_r(span);
    octaves_out = Pick16(q)(octaves);
    return true;
  }
};

#endif
