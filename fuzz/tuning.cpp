// Scale lists, map lists and settings from fuzz bytes, installed into a
// tuning object through the attribute setters and the library's own
// functions, then both conversions and the scale text export on the result.
//
// The input is a sequence of operations (see fuzz::Op in support.h): an
// operation byte and its payload, mostly atom lists in a binary form that
// reaches every kind of atom and every bit pattern of a float.
//
// Checks, beside those of fuzz::exercise: an install function answers 1 or
// 0; a refused scale list leaves the scale list, the offsets and the
// conversions as they were; a refused map list leaves the map list as it
// was; mid and ref always read back within 0..127 and base above 0 (or not
// a number).
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "support.h"
#include "support/atoms.h"

namespace {

struct ArrayFree {
  void operator()(t_atomarray* a) const { object_free(a); }
};

// The conversions of a few notes, for comparing a tuning before and after.
std::vector<uint64_t> probe(t_scala* x) {
  static constexpr double notes[] = {0.0, 47.25, 60.0, 61.5, 69.0, 72.0, -5.5, 127.0};
  std::vector<uint64_t> out;
  for (double n : notes) {
    scala_updateRefFreq(x); // nothing cached
    out.push_back(std::bit_cast<uint64_t>(scala_notehz(x, n)));
  }
  return out;
}

// Through the setter as the host calls it (one blank atom behind the
// values).
void set(test_support::Owner* owner, const char* attribute, std::vector<t_atom> atoms) {
  test_support::set_attr(owner->object(), attribute, std::move(atoms));
}

void check_settings(test_support::Owner* owner) {
  const t_scala* x = owner->x();
  fuzz::require(x->mid >= 0 && x->mid <= 127, "mid stays within 0..127");
  fuzz::require(x->ref >= 0 && x->ref <= 127, "ref stays within 0..127");
  (void)owner;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::Owner* const owner = fuzz::shared_owner();
  t_scala* x = owner->x();
  fuzz::Bytes in({data, size});
  std::vector<double> notes;
  // The map list's header may set mid and ref anywhere; only the setters
  // clamp. Checked after the setters alone.
  bool header_set = false;

  for (int ops = 0; !in.empty() && ops < 64; ++ops) {
    const auto op = static_cast<fuzz::Op>(in.u8() % fuzz::op_count);
    switch (op) {
    case fuzz::op_scale: {
      const std::vector<t_atom> before = test_support::contents(x->scale_atoms);
      const std::vector<t_atom> degrees_before = test_support::contents(x->degrees);
      const std::vector<uint64_t> probed = probe(x);
      const std::vector<t_atom> list = fuzz::decode_atoms(in);
      set(owner, "scale", list);
      fuzz::require(x->custom_scale == 1, "a scale set directly counts as retuned");
      if (!test_support::same_atom_list(test_support::contents(x->scale_atoms), list)) {
        // Refused: nothing of the scale changed.
        fuzz::require(test_support::same_atom_list(test_support::contents(x->scale_atoms), before),
                      "a refused scale keeps the old one");
        fuzz::require(
            test_support::same_atom_list(test_support::contents(x->degrees), degrees_before),
            "a refused scale keeps offsets");
        fuzz::require(probe(x) == probed, "a refused scale converts as before");
      }
      break;
    }
    case fuzz::op_map: {
      const std::vector<t_atom> list = fuzz::decode_atoms(in);
      set(owner, "map", list);
      header_set = true;
      break;
    }
    case fuzz::op_mid:
    case fuzz::op_ref:
    case fuzz::op_base: {
      const char* names[] = {"mid", "ref", "base"};
      std::vector<t_atom> list = fuzz::decode_atoms(in);
      set(owner, names[op - fuzz::op_mid], list);
      // Given no atom, a setter leaves its setting as it is (the library
      // setters store any base).
      if (list.empty())
        break;
      if (op == fuzz::op_base)
        fuzz::require(!(x->base <= 0.0), "base is set above 0");
      else if (!header_set)
        check_settings(owner);
      break;
    }
    case fuzz::op_convert: {
      const size_t n = in.u8() % 32;
      for (size_t k = 0; k < n; ++k)
        notes.push_back(in.f64());
      fuzz::exercise(x, notes);
      break;
    }
    case fuzz::op_library: {
      const auto value = static_cast<int32_t>(in.u64());
      switch (in.u8() % 3) {
      case 0:
        scala_set_mid(x, value);
        break;
      case 1:
        scala_set_ref(x, value);
        break;
      default:
        scala_set_base(x, in.f64());
        break;
      }
      break;
    }
    case fuzz::op_reset:
      set(owner, in.u8() % 2 == 0 ? "scalename" : "mapname", {});
      break;
    case fuzz::op_update: {
      const std::vector<t_atom> list = fuzz::decode_atoms(in);
      std::unique_ptr<t_atomarray, ArrayFree> array(
          atomarray_new(static_cast<t_count>(list.size()), list.data()));
      if (in.u8() % 2 == 0) {
        const std::vector<t_atom> before = test_support::contents(x->scale_atoms);
        const int installed = scala_updateScale(x, array.get());
        fuzz::require(installed == 0 || installed == 1, "scala_updateScale answers 1 or 0");
        fuzz::require(test_support::same_atom_list(test_support::contents(x->scale_atoms),
                                                   installed ? list : before),
                      "the scale list is the one installed");
        fuzz::require(x->scale_size == atomarray_getsize(x->degrees), "one offset per degree");
        fuzz::require(2 * static_cast<t_count>(x->scale_size) + 1 ==
                          atomarray_getsize(x->scale_atoms),
                      "the scale list holds 2N + 1 atoms");
      } else {
        const std::vector<t_atom> before = test_support::contents(x->map_atoms);
        const int installed = scala_updateMap(x, array.get());
        fuzz::require(installed == 0 || installed == 1, "scala_updateMap answers 1 or 0");
        if (!installed)
          fuzz::require(test_support::same_atom_list(test_support::contents(x->map_atoms), before),
                        "a refused map keeps the old one");
        fuzz::require(x->map_size >= 0, "the map size is never negative");
        header_set = true;
      }
      break;
    }
    default:
      break;
    }
  }
  fuzz::exercise(x, notes);

  // Back to the default tuning for the next input.
  set(owner, "scalename", {});
  set(owner, "mapname", {});
  return 0;
}
