// The notehz~ signal object: note numbers in, frequencies in Hz out, in
// twelve-tone equal temperament from the base attribute or through the
// object's tuning object. Also the module's entry point.
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include <wirrow/ext.h>

#include "scala/attributes.h"
#include "scala/convert.h"
#include "scala/tuning.h"
#include "scala/vector.h"

extern "C" {

// The object's record.
struct t_notehz {
  t_pxobject header;
  t_scala* scala; // the tuning object; also in the extension store under "superscala"
};

// Written once by ext_main, read-only afterwards.
t_class* s_notehz_class = nullptr;
t_symbol* ps_base = nullptr;

// The constructor: one signal inlet, one signal outlet, the tuning object
// (loading the named scale of a first symbol), then the "@name" settings
// among the atoms. Null when the object or its tuning object cannot be
// made. The host frees the object with z_dsp_free. [main thread]
void* notehz_new(t_symbol* name, long argc, t_atom* argv);

// "dsp64": adds the block routine to the chain being compiled, whatever is
// connected. [main thread]
void notehz_dsp64(t_notehz* x, void* chain, short* count, double samplerate, long maxvectorsize,
                  long flags);

// "assist": writes the inlet's description for ASSIST_INLET and the
// outlet's for any other selector into `text` (ASSIST_MAX bytes).
// [main thread]
void notehz_assist(t_notehz* x, void* box, long selector, long index, char* text);

// The block routine: converts sampleframes note numbers of ins[0] into
// frequencies in outs[0] (the buffers may overlap), 0 Hz where a result is
// unusable. [audio thread] No lock, no allocation, no system call.
void notehz_perform64(t_notehz* x, void* chain, double** ins, long numins, double** outs,
                      long numouts, long sampleframes, long flags, void* userparam);

} // extern "C"

namespace {

// exp(note · kPerNote + kAtNote0) · base: note 69 gives base exactly.
constexpr double kPerNote = SCALA_ET_PER_NOTE;
constexpr double kAtNote0 = SCALA_ET_AT_NOTE0;

// y unless it is infinite, NaN or subnormal, in which case 0.
inline double clean_fast(double y) {
  const double a = std::fabs(y);
  return (a >= DBL_MIN && a <= DBL_MAX) || y == 0.0 ? y : 0.0;
}

// As clean_fast, and the tuning library's −1.0 also becomes 0.
inline double clean_tuned(double y) {
  return y == SCALA_NO_FREQUENCY ? 0.0 : clean_fast(y);
}

inline double equal_tempered(double note, double base) {
  return std::exp(note * kPerNote + kAtNote0) * base;
}

// Equal temperament cleaned sample by sample.
struct Cleaned {
  double base;
  double operator()(double note) const { return clean_fast(equal_tempered(note, base)); }
};

// Equal temperament for notes known to give usable results.
struct Unchecked {
  double base;
  double operator()(double note) const { return equal_tempered(note, base); }
};

// The largest |note| for which exp(note · kPerNote + kAtNote0) · base is
// surely neither infinite, NaN nor subnormal (a zero result may occur and
// needs no cleaning either); 0 when no note is sure (base zero, subnormal,
// infinite or NaN). Why: checking a whole block of inputs against one bound
// first costs less than testing every result, and when a block passes, the
// results are the cleaned ones unchanged. The bound keeps a margin of a
// factor e on each side, far beyond the rounding of the exponent and of exp.
double safe_note_bound(double base) {
  const int exponent_bits = static_cast<int>((std::bit_cast<std::uint64_t>(base) >> 52) & 0x7ff);
  if (exponent_bits == 0 || exponent_bits == 0x7ff) {
    return 0.0;
  }
  // 2^e <= |base| < 2^(e+1)
  const double e = static_cast<double>(exponent_bits - 1023);
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double kLnMin = -708.0; // ln DBL_MIN is about -708.40
  constexpr double kLnMax = 709.0;  // ln DBL_MAX is about 709.78
  const double z_low = kLnMin - e * kLn2 + 1.0;
  const double z_high = std::min(kLnMax - (e + 1.0) * kLn2, kLnMax) - 1.0;
  constexpr double kNotesPerUnit = 1.0 / kPerNote;
  const double note_low = (z_low - kAtNote0) * kNotesPerUnit;
  const double note_high = (z_high - kAtNote0) * kNotesPerUnit;
  return std::max(0.0, std::min(-note_low, note_high));
}

// The bound for every exponent of a base, computed when the module is
// loaded. Why a table and not a bound kept per object for its last base:
// the bound depends on the base's exponent alone, and a per-object pair
// (base, bound) would be written by every thread that runs the object's
// block routine, which may be more than one.
const std::array<double, 2048> kBounds = [] {
  std::array<double, 2048> bounds{};
  for (std::size_t e = 0; e < bounds.size(); ++e) {
    bounds[e] = safe_note_bound(
        std::bit_cast<double>(static_cast<std::uint64_t>(e) << 52 | (std::uint64_t{1} << 51)));
  }
  return bounds;
}();

inline double bound_of(double base) {
  return kBounds[(std::bit_cast<std::uint64_t>(base) >> 52) & 0x7ff];
}

// True when every note of the block is sure to give a usable result: the
// sum of their squares lies below bound², so each square does (the terms
// are not negative, and rounding is monotonic). A NaN or an infinity makes
// the sum fail, and so does every block when the bound is 0 (no note is
// sure). Why a sum: four running sums cost less than a comparison per
// note, and notes of a few thousand at most, far more than any patch
// plays, still pass.
bool all_within(const double* in, long n, double bound) {
  const double limit = bound * bound;
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  long k = 0;
  for (; k + 3 < n; k += 4)
    for (int j = 0; j < 4; ++j)
      sums[j] += in[k + j] * in[k + j];
  double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  for (; k < n; ++k) {
    sum += in[k] * in[k];
  }
  return sum < limit;
}

// Where `out` starts relative to `in`, in samples, when the buffers overlap
// such that `out` begins inside (in, in + n); 0 otherwise.
long overlap_ahead(const double* in, const double* out, long n) {
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  if (o <= i || o >= i + static_cast<std::uintptr_t>(n) * sizeof(double)) {
    return 0;
  }
  return static_cast<long>((o - i) / sizeof(double));
}

template <class F> void one_at_a_time(const double* in, double* out, long n, F f) {
  for (long k = 0; k < n; ++k) {
    out[k] = f(in[k]);
  }
}

template <class F> void two_at_a_time(const double* in, double* out, long n, F f) {
  long k = 0;
  for (; k + 1 < n; k += 2) {
    const double a = in[k];
    const double b = in[k + 1];
    out[k] = f(a);
    out[k + 1] = f(b);
  }
  if (k < n) {
    out[k] = f(in[k]);
  }
}

void perform_fast(const double* in, double* out, long n, double base) {
  const double bound = bound_of(base);
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  // Two at a time reads two inputs before writing two outputs, which is
  // only the same as one at a time when the first output cannot land on
  // the second input: not when out starts less than two samples after in.
  const bool single = o >= i && o < i + 2 * sizeof(double);
  // A vector at a time (the library's fast path), a vector of inputs read
  // before its results are written: the same as one at a time unless out
  // starts inside the inputs still to be read.
  const bool ahead = o > i && o < i + static_cast<std::uintptr_t>(n) * sizeof(double);
  // The check of the notes (all_within's sum of squares) is made in the
  // same pass; when the vector path is off, nothing is written.
  if (!ahead) {
    const scala_et_result lanes =
        scala_et_block(in, out, static_cast<std::size_t>(n), base, bound * bound);
    if (lanes == SCALA_ET_BEYOND) {
      for (long k = 0; k < n; ++k)
        out[k] = clean_fast(out[k]);
    }
    if (lanes != SCALA_ET_OFF) {
      return;
    }
  }
  // The inputs can be checked beforehand unless the block overwrites
  // inputs it has still to read. Why one at a time then: with nothing
  // between the exp calls but the expression, the loop measured some 3%
  // faster than two at a time (the C library's call is the whole cost, and
  // every instruction added to the loop shows).
  if (overlap_ahead(in, out, n) == 0 && all_within(in, n, bound)) {
    one_at_a_time(in, out, n, Unchecked{base});
    return;
  }
  const Cleaned f{base};
  single ? one_at_a_time(in, out, n, f) : two_at_a_time(in, out, n, f);
}

// The tuned path's finish of each converted stretch: cleans it in place.
// `known`: every result of the stretch is usable already, or the same
// value, so that one of them tells whether any needs cleaning.
void clean_stretch(double* y, long n, scala_block_known known) {
  if (known == SCALA_KNOWN_USABLE) {
    return;
  }
  // Why the uniform case apart: a held note's block comes here every time,
  // and one comparison pair costs less than the vector check's set-up. The
  // check itself is the library's (true when every result is positive and
  // normal, and so passes the cleaning unchanged).
  const bool usable = known == SCALA_KNOWN_UNIFORM ? y[0] >= DBL_MIN && y[0] <= DBL_MAX
                                                   : scala_all_usable(y, n) != 0;
  if (usable) {
    return;
  }
  for (long k = 0; k < n; ++k) {
    y[k] = clean_tuned(y[k]);
  }
}

} // namespace

extern "C" {

// The module's one exported symbol (see ext.h): creates and registers the
// class notehz~. Everything else of the module, its copy of the tuning
// library included, stays hidden.
__attribute__((visibility("default"))) void ext_main(void*) {
  common_symbols_init();
  t_class* c = class_new("notehz~", reinterpret_cast<t_method>(notehz_new),
                         reinterpret_cast<t_method>(z_dsp_free), sizeof(t_notehz), nullptr,
                         ARGS_GIMME, ARGS_END);
  class_dspinit(c);
  class_addmethod(c, reinterpret_cast<t_method>(notehz_dsp64), "dsp64", ARGS_DIRECT, ARGS_END);
  class_addmethod(c, reinterpret_cast<t_method>(notehz_assist), "assist", ARGS_DIRECT, ARGS_END);
  scala_classinit(c);
  class_register(gensym("box"), c);
  s_notehz_class = c;
  ps_base = gensym("base");
}

void* notehz_new(t_symbol*, long argc, t_atom* argv) {
  // The host's attribute-argument calls count in 16 bits. Why clamp: a
  // count beyond 32767 would wrap to a negative one; the atoms beyond it
  // are ignored instead.
  const auto ac = static_cast<short>(std::clamp(argv != nullptr ? argc : 0L, 0L, long{SHRT_MAX}));
  const long leading = attr_args_offset(ac, argv);
  auto* x = static_cast<t_notehz*>(object_alloc(s_notehz_class));
  if (x == nullptr) {
    // Out of memory: no object, which the host reports as a failed creation.
    return nullptr;
  }
  z_dsp_setup(&x->header, 1);
  outlet_new(x, "signal");
  x->scala = scala_new(&x->header.z_ob, leading, argv);
  if (x->scala == nullptr) {
    // Without a tuning object no attribute and no tuned block could work.
    object_free(x);
    return nullptr;
  }
  attr_args_process(x, ac, argv);
  return x;
}

void notehz_dsp64(t_notehz* x, void* chain, short*, double, long, long) {
  dsp_add64(chain, x, reinterpret_cast<t_perfroutine64>(notehz_perform64), 0, nullptr);
}

void notehz_assist(t_notehz*, void*, long selector, long, char* text) {
  if (text == nullptr) {
    return;
  }
  strncpy_zero(text,
               selector == ASSIST_INLET ? "(signal) Floating-point MIDI Value"
                                        : "(signal) Frequency in Hz",
               ASSIST_MAX);
}

void notehz_perform64(t_notehz* x, void*, double** ins, long, double** outs, long,
                      long sampleframes, long, void*) {
  const double* in = ins[0];
  double* out = outs[0];
  const auto n = static_cast<int32_t>(sampleframes);
  const long count = n > 0 ? n : 0;
  // One call decides the path and converts the whole block (every stretch
  // of it when the buffers overlap in part) under one state of the tuning.
  // Why not scala_ineffect and then the conversion: a change published
  // between the two would convert a block under a tuning that is not in
  // effect, or by the fast path under one that is. For the same reason the
  // fast path's base comes from that state; it is the value the base
  // attribute's getter reports. Asked also for an empty block.
  double base = 0.0;
  if (scala_notehz_block_ineffect(x->scala, in, out, count, &base, clean_stretch) !=
      SCALA_BLOCK_DEFAULT) {
    return;
  }
  if (n <= 0) {
    return;
  }
  perform_fast(in, out, n, base);
}

} // extern "C"
