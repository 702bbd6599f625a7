// A refused setting changes nothing, the conversion cache included: the
// pair cached before it still answers both conversions afterwards, through
// the library's installers and through the attribute setters alike. A
// refusal that the map installer makes after clearing the flag, and any
// accepted change, discard the pair.
#include <string>
#include <vector>

#include "scala/scala.h"
#include "support.h"

namespace {

using namespace engine_test;

// An owner that carries the tuning attributes, so that the setters find
// their tuning object through the owner's "getscala", as in a patch.
t_class* attribute_owner_class() {
  static t_class* const c = [] {
    t_class* k =
        class_new("refusal_test_owner", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
    scala_classinit(k);
    return k;
  }();
  return c;
}

struct AttributeOwner {
  AttributeOwner() : object(static_cast<t_object*>(object_alloc(attribute_owner_class()))) {
    x = scala_new(object, 0, nullptr);
  }
  ~AttributeOwner() { object_free(object); }
  AttributeOwner(const AttributeOwner&) = delete;
  AttributeOwner& operator=(const AttributeOwner&) = delete;
  t_object* object;
  t_scala* x = nullptr;
};

enum class Via { UpdateScale, ScaleSetter, UpdateMap, MapSetter, MapnameSetter, SetBase };

struct Case {
  const char* name;
  Via via;
  std::vector<t_atom> atoms;
  bool kept; // the cached pair still answers afterwards
};

void apply(t_scala* x, t_object* owner, const Case& c) {
  std::vector<t_atom> atoms = c.atoms;
  const auto n = static_cast<t_count>(atoms.size());
  // The host hands a setter its atoms with a blank one behind them.
  atoms.push_back(t_atom{});
  switch (c.via) {
  case Via::UpdateScale: {
    Array list = make_array(c.atoms);
    EXPECT_EQ(scala_updateScale(x, list.get()), 0);
    break;
  }
  case Via::UpdateMap: {
    Array list = make_array(c.atoms);
    EXPECT_EQ(scala_updateMap(x, list.get()), 0);
    break;
  }
  case Via::ScaleSetter:
    object_attr_setvalueof(owner, gensym("scale"), n, atoms.data());
    EXPECT_EQ(x->custom_scale, 1);
    break;
  case Via::MapSetter:
    object_attr_setvalueof(owner, gensym("map"), n, atoms.data());
    break;
  case Via::MapnameSetter:
    object_attr_setvalueof(owner, gensym("mapname"), n, atoms.data());
    break;
  case Via::SetBase:
    scala_set_base(x, atom_getfloat(&c.atoms[0]));
    break;
  }
}

TEST(RefusedSettings, KeepTheCachedPair) {
  const std::vector<Case> cases = {
      {"empty scale list", Via::UpdateScale, {}, true},
      {"one atom", Via::UpdateScale, atoms_of({7}), true},
      {"one atom 0", Via::UpdateScale, atoms_of({0}), true},
      {"size not 2N+1", Via::UpdateScale, atoms_of({2, 100, 0}), true},
      {"even size", Via::UpdateScale, atoms_of({1, 100, 0, 5}), true},
      {"negative count", Via::UpdateScale, atoms_of({-1, 100, 0}), true},
      {"setter, empty scale list", Via::ScaleSetter, {}, true},
      {"setter, one atom", Via::ScaleSetter, atoms_of({7}), true},
      {"setter, size not 2N+1", Via::ScaleSetter, atoms_of({2, 100, 0}), true},
      {"setter, even size", Via::ScaleSetter, atoms_of({1, 100, 0, 5}), true},
      {"setter, negative count", Via::ScaleSetter, atoms_of({-1, 100, 0}), true},
      {"empty map list", Via::UpdateMap, {}, true},
      {"one-atom map list", Via::UpdateMap, atoms_of({7}), true},
      {"short map list", Via::UpdateMap, atoms_of({12, 0, 127, 60, 69}), true},
      {"map setter, empty list", Via::MapSetter, {}, true},
      {"map setter, one atom", Via::MapSetter, atoms_of({7}), true},
      {"map setter, two atoms", Via::MapSetter, atoms_of({12, 0}), true},
      {"mapname setter, a number", Via::MapnameSetter, atoms_of({5}), true},
      {"mapname setter, no such file", Via::MapnameSetter, atoms_of({"no-such-map-anywhere.kbm"}),
       true},
      // Refused after the flag was cleared, and accepted changes.
      {"map size without octave degree", Via::UpdateMap, atoms_of({12, 0, 127, 60, 69, 440.0}),
       false},
      {"negative map size", Via::UpdateMap, atoms_of({-1, 0, 0, 60, 69, 440.0, 12}), false},
      {"base set to its own value", Via::SetBase, atoms_of({440.0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttributeOwner o;
    t_scala* x = o.x;
    ASSERT_NE(x, nullptr);
    Array scale = make_list({5, 200, 0, 400, 0, 700, 0, 900, 0, 1200, 0});
    ASSERT_EQ(scala_updateScale(x, scale.get()), 1);
    scala_set_base(x, 440.0);
    const double hz = scala_notehz(x, 61.3);
    // Computed anew, the reverse conversion of hz is not exactly 61.3
    // (61.30000042915344): only the cached pair gives the note back exactly.
    scala_clear_cache(x);
    ASSERT_NE(scala_hznote(x, hz), 61.3);
    ASSERT_EQ(scala_notehz(x, 61.3), hz);
    ASSERT_EQ(scala_hznote(x, hz), 61.3);

    apply(x, o.object, c);
    if (c.kept) {
      EXPECT_EQ(x->last_valid, 1);
      EXPECT_EQ(scala_hznote(x, hz), 61.3);
      // The block conversion answers from the same pair.
      double out = 0.0;
      const double in = 61.3;
      scala_notehz_block(x, &in, &out, 1);
      EXPECT_EQ(out, hz);
    } else {
      EXPECT_EQ(x->last_valid, 0);
      EXPECT_NE(scala_hznote(x, hz), 61.3);
    }
  }
}

} // namespace
