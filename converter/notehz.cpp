// The notehz~ signal object: note numbers in, frequencies in Hz out, in
// twelve-tone equal temperament from the base attribute or through the
// object's tuning object. Also the module's entry point.
#include <algorithm>
#include <climits>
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
  // The host counts a block's samples in 32 bits. The library decides the
  // route, converts and cleans the whole block under one state of the
  // tuning (its fast path's base included: the value the base attribute's
  // getter reports); asked also for an empty block.
  const auto n = static_cast<int32_t>(sampleframes);
  scala_sound_block(x->scala, ins[0], outs[0], n > 0 ? n : 0);
}

} // extern "C"
