// The notehz~ signal object: note numbers in, frequencies in Hz out, in
// twelve-tone equal temperament from the base attribute or through the
// object's tuning object. Also the module's entry point.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include <wirrow/ext.h>

#include "scala/attributes.h"
#include "scala/convert.h"
#include "scala/tuning.h"

extern "C" {

// The object's record.
struct t_notehz {
  t_pxobject header;
  t_scala* scala; // the tuning object; also in the extension store under "superscala"
};

// Written once by ext_main, read-only afterwards.
t_class* s_notehz_class = nullptr;
t_symbol* ps_base = nullptr;

void* notehz_new(t_symbol* name, long argc, t_atom* argv);
void notehz_dsp64(t_notehz* x, void* chain, short* count, double samplerate, long maxvectorsize,
                  long flags);
void notehz_assist(t_notehz* x, void* box, long selector, long index, char* text);
void notehz_perform64(t_notehz* x, void* chain, double** ins, long numins, double** outs,
                      long numouts, long sampleframes, long flags, void* userparam);

} // extern "C"

namespace {

// exp(note · kPerNote + kAtNote0) · base: note 69 gives base exactly.
constexpr double kPerNote = 0.057762265;
constexpr double kAtNote0 = -3.985596285;
constexpr double kNoFrequency = -1.0; // the tuning library's "this key plays nothing"

// y unless it is infinite, NaN or subnormal, in which case 0.
inline double clean_fast(double y) {
  const double a = std::fabs(y);
  return (a >= DBL_MIN && a <= DBL_MAX) || y == 0.0 ? y : 0.0;
}

// As clean_fast, and the tuning library's −1.0 also becomes 0.
inline double clean_tuned(double y) {
  return y == kNoFrequency ? 0.0 : clean_fast(y);
}

inline double equal_tempered(double note, double base) {
  return clean_fast(std::exp(note * kPerNote + kAtNote0) * base);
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

void perform_fast(const double* in, double* out, long n, double base) {
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  // Two at a time reads two inputs before writing two outputs, which is
  // only the same as one at a time when the first output cannot land on
  // the second input: not when out starts less than two samples after in.
  if (o >= i && o < i + 2 * sizeof(double)) {
    for (long k = 0; k < n; ++k) {
      out[k] = equal_tempered(in[k], base);
    }
    return;
  }
  long k = 0;
  for (; k + 1 < n; k += 2) {
    const double a = in[k];
    const double b = in[k + 1];
    out[k] = equal_tempered(a, base);
    out[k + 1] = equal_tempered(b, base);
  }
  if (k < n) {
    out[k] = equal_tempered(in[k], base);
  }
}

void perform_tuned(t_scala* x, const double* in, double* out, long n) {
  // Each output sample is the cleaned conversion of the input sample as it
  // is when its turn comes. When out starts d samples after in (0 < d < n),
  // later inputs are earlier cleaned outputs, so convert d samples at a
  // time: each chunk reads only what earlier chunks have finished.
  const long d = overlap_ahead(in, out, n);
  const long chunk = d > 0 ? d : n;
  for (long start = 0; start < n; start += chunk) {
    const long len = std::min(chunk, n - start);
    scala_notehz_block(x, in + start, out + start, len);
    for (long k = start; k < start + len; ++k) {
      out[k] = clean_tuned(out[k]);
    }
  }
}

} // namespace

extern "C" {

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
  if (scala_ineffect(x->scala)) {
    if (n <= 0) {
      return;
    }
    perform_tuned(x->scala, in, out, n);
    return;
  }
  // Read before the sample count is looked at, so also for an empty block.
  const double base = object_attr_getfloat(x, ps_base);
  if (n <= 0) {
    return;
  }
  perform_fast(in, out, n, base);
}

} // extern "C"
