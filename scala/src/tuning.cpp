// The tuning object: class, creation and freeing, scale installation, the
// tonic, the library setters, the in-effect test and atom-array utilities.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "common.h"
#include "realtime.h"
#include "scala/archive.h"
#include "scala/keymap.h"
#include "scala/tuning.h"

extern "C" {

t_class* s_scala_class = nullptr;
t_symbol* ps_getscala = nullptr;
t_symbol* ps_superscala = nullptr;
t_symbol* ps_x = nullptr;
t_symbol* ps_X = nullptr;
t_symbol* ps_setindex = nullptr;
t_common_symbols* s_common_symbols = nullptr;

} // extern "C"

namespace {

// The offset in octaves of one scale-list pair: cents when the denominator
// is 0 or below, otherwise the ratio, whose logarithm is taken in single
// precision (quotient in double, narrowed to float, log2f, widened).
double pair_offset(double value, double denominator) {
  if (denominator <= 0.0)
    return value / 1200.0;
  return static_cast<double>(std::log2f(static_cast<float>(value / denominator)));
}

// The default scale list: eleven degrees of 100 cents and the octave 2/1.
t_atomarray* make_default_scale() {
  t_atom atoms[25];
  atom_setlong(&atoms[0], 12);
  for (int k = 1; k <= 11; ++k) {
    atom_setlong(&atoms[2 * k - 1], 100L * k);
    atom_setlong(&atoms[2 * k], 0);
  }
  atom_setlong(&atoms[23], 2);
  atom_setlong(&atoms[24], 1);
  return atomarray_new(25, atoms);
}

// Floor division of 64-bit integers by a positive divisor.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b < 0)
    --q;
  return q;
}

} // namespace

extern "C" {

void common_symbols_init(void) {
  s_common_symbols = common_symbols_gettable();
}

void scala_initclass(void) {
  if (s_scala_class != nullptr)
    return;
  t_class* c =
      class_new("scala", reinterpret_cast<t_method>(scala_new),
                reinterpret_cast<t_method>(scala_free), sizeof(t_scala), nullptr, ARGS_END);
  class_register(gensym("nobox"), c);
  s_scala_class = c;
  ps_getscala = gensym("getscala");
  ps_superscala = gensym("superscala");
  ps_x = gensym("x");
  ps_X = gensym("X");
  ps_setindex = gensym("setindex");
}

t_scala* scala_new(t_object* owner, long argc, t_atom* argv) {
  if (s_scala_class == nullptr)
    scala_initclass();
  if (s_common_symbols == nullptr)
    common_symbols_init();
  auto* x = static_cast<t_scala*>(object_alloc(s_scala_class));
  if (x == nullptr)
    return nullptr;
  x->rt = new (std::nothrow) scala_rt;
  if (x->rt == nullptr) {
    object_free(x);
    return nullptr;
  }
  x->owner = owner;
  x->last_valid = 0;
  x->last_midi = 0.0;
  x->last_hz = 0.0;
  x->scale_size = 0;
  x->period = 1.0;
  x->scale_atoms = atomarray_new(0, nullptr);
  x->degrees = atomarray_new(0, nullptr);
  // mid, ref, base and the map fields are still zero here, so the tonic
  // computation inside takes its ref = mid branch: tonic_hz = base = 0.
  scala_initscale(x);
  x->map_atoms = scala_makedefaultKBM();
  x->mid = 60;
  x->ref = 69;
  x->base = 440.0;
  x->map_size = 0;
  x->first_note = 0;
  x->last_note = 0;
  x->octave_degree = 12;
  x->touching_map = 0;
  x->map_entries = 0;
  // Stored, not computed: the computation would give 440·2^(−0.75). It
  // stays until something recomputes the tonic.
  x->tonic_hz = 261.63;
  x->scale_name = s_common_symbols->s_empty;
  x->map_name = s_common_symbols->s_empty;
  scala_publish(x);
  if (x->scale_atoms == nullptr || x->degrees == nullptr || x->map_atoms == nullptr ||
      x->rt->current.load(std::memory_order_relaxed) == nullptr) {
    object_free(x);
    return nullptr;
  }
  // Stored before the named scale is loaded: a successful load announces
  // the owner's scale attribute, whose accessors find us through the store.
  object_obex_store(owner, ps_superscala, x);
  if (argc != 0 && argv != nullptr && argv[0].a_type == A_SYM)
    scala_detail::load_and_install(x, atom_getsym(&argv[0]));
  return x;
}

void scala_free(t_scala* x) {
  object_free(x->scale_atoms);
  object_free(x->map_atoms);
  object_free(x->degrees);
  x->scale_atoms = nullptr;
  x->map_atoms = nullptr;
  x->degrees = nullptr;
  // Why no waiting here: the owner frees its tuning object only after its
  // block routine has left the signal chain, so no conversion can still hold
  // a snapshot.
  delete x->rt;
  x->rt = nullptr;
}

t_scala* scala_get(t_object* owner) {
  void* result = nullptr;
  // Before the first tuning object exists the key is not even interned, and
  // no owner can hold one.
  if (ps_superscala != nullptr)
    object_obex_lookup(owner, ps_superscala, &result);
  return static_cast<t_scala*>(result);
}

void scala_initscale(t_scala* x) {
  t_atomarray* list = make_default_scale();
  x->custom_scale = 0;
  scala_updateScale(x, list);
  object_free(list);
}

int scala_updateScale(t_scala* x, t_atomarray* list) {
  const t_count size = atomarray_getsize(list);
  if (size <= 0)
    return 0;
  const t_atom_long n = atomarray_getlong(list, 0);
  // size = 2N + 1 checked without forming 2N + 1, which would overflow for
  // a huge N (and, wrapped, accept a negative one).
  if (size == 1 || (size - 1) % 2 != 0 || (size - 1) / 2 != n || n > INT32_MAX)
    return 0;
  // Copied before anything is freed: the list may be our own scale_atoms.
  t_atomarray* copy = atomarray_clone(list);
  if (copy == nullptr)
    return 0;
  t_count count = 0;
  t_atom* atoms = nullptr;
  atomarray_getatoms(copy, &count, &atoms);
  // The degrees are worked out first and then copied into an array of
  // their number. Why not appended one by one: an array grown atom by atom
  // keeps room for up to as many again, in every object of a tuning.
  std::vector<t_atom> offsets;
  try {
    offsets.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    object_free(copy);
    return 0;
  }
  double offset = 0.0;
  for (long k = 1; k <= n; ++k) {
    offset = pair_offset(atom_getfloat(&atoms[2 * k - 1]), atom_getfloat(&atoms[2 * k]));
    atom_setfloat(&offsets[static_cast<size_t>(k - 1)], offset);
  }
  t_atomarray* degrees = atomarray_new(static_cast<t_count>(n), offsets.data());
  if (degrees == nullptr) {
    object_free(copy);
    return 0;
  }
  t_atomarray* old_degrees = x->degrees;
  scala_clear_cache(x);
  object_free(x->scale_atoms);
  x->scale_atoms = copy;
  x->period = offset;
  x->scale_size = static_cast<int32_t>(atomarray_getsize(degrees));
  x->degrees = degrees;
  object_free(old_degrees);
  scala_updateRefFreq(x);
  return 1;
}

void scala_updateRefFreq(t_scala* x) {
  scala_clear_cache(x);
  // ref − mid need not fit in 32 bits when both come from a map list, so
  // the difference and its split are taken in 64 bits: the tonic then makes
  // note ref sound at base at any distance, and where the difference fits
  // this is exactly the 32-bit computation.
  const int64_t d = static_cast<int64_t>(x->ref) - static_cast<int64_t>(x->mid);
  if (d == 0) {
    x->tonic_hz = x->base;
  } else {
    const int64_t divisor = x->map_size > 0 ? x->map_size : x->scale_size;
    if (divisor > 0) {
      const int64_t q = floor_div(d, divisor);
      const int64_t r = d - q * divisor;
      int64_t degree = r;
      bool found = true;
      if (x->map_size > 0) {
        t_atom entry;
        if (r >= x->map_entries ||
            atomarray_getindex(x->map_atoms, static_cast<t_count>(7 + r), &entry) != ERR_NONE) {
          found = false;
        } else {
          degree = static_cast<int32_t>(atom_getlong(&entry));
          found = degree >= 0;
        }
      }
      if (found && degree <= atomarray_getsize(x->degrees)) {
        const double o =
            degree == 0 ? 0.0 : atomarray_getfloat(x->degrees, static_cast<long>(degree - 1));
        x->tonic_hz = x->base / std::exp2(static_cast<double>(q) * x->period + o);
      }
    }
  }
  scala_publish(x);
}

void scala_set_mid(t_scala* x, int32_t note) {
  x->mid = std::clamp<int32_t>(note, 0, 127);
  scala_updateRefFreq(x);
}

void scala_set_ref(t_scala* x, int32_t note) {
  x->ref = std::clamp<int32_t>(note, 0, 127);
  scala_updateRefFreq(x);
}

void scala_set_base(t_scala* x, double hz) {
  x->base = hz;
  scala_updateRefFreq(x);
}

int scala_ineffect(t_scala* x) {
  return x->rt->in_effect.load(std::memory_order_acquire);
}

// Outside the array (or for a null array) the getters give 0, the value an
// empty atom reads as, so a short list reads as one padded with zeros.
t_atom_long atomarray_getlong(t_atomarray* a, long index) {
  t_atom atom;
  if (atomarray_getindex(a, index, &atom) != ERR_NONE)
    return 0;
  return atom_getlong(&atom);
}

double atomarray_getfloat(t_atomarray* a, long index) {
  t_atom atom;
  if (atomarray_getindex(a, index, &atom) != ERR_NONE)
    return 0.0;
  return atom_getfloat(&atom);
}

t_err atomarray_appendlong(t_atomarray* a, long value) {
  t_atom atom;
  atom_setlong(&atom, value);
  return atomarray_appendatom(a, &atom);
}

t_err atomarray_appendfloat(t_atomarray* a, double value) {
  t_atom atom;
  atom_setfloat(&atom, value);
  return atomarray_appendatom(a, &atom);
}

} // extern "C"
