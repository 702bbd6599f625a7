/*
 * Defines a small host class whose instances hold a tuning object, and a C++ handle over one
 * instance. The class is registered on first use; creation by name goes through the host to
 * owner_new, while the argc/argv constructor allocates directly and skips attribute handling.
 */
#include "support/owner.h"

#include <wirrow/runtime.h>

namespace test_support {

namespace {

struct OwnerObject {
  t_object ob;
  t_scala* scala;
};

// Declared ahead because owner_class and owner_new refer to each other.
void* owner_new(t_symbol*, long argc, t_atom* argv);

} // namespace

t_class* owner_class() {
  static t_class* const c = [] {
    t_class* k = class_new("tuningowner", reinterpret_cast<t_method>(&owner_new), nullptr,
                           sizeof(OwnerObject), nullptr, ARGS_GIMME, ARGS_END);
    scala_classinit(k);
    class_register(gensym("box"), k);
    return k;
  }();
  return c;
}

namespace {

void* owner_new(t_symbol*, long argc, t_atom* argv) {
  auto* o = static_cast<OwnerObject*>(object_alloc(owner_class()));
  if (o == nullptr)
    return nullptr;
  const auto ac = static_cast<short>(argc);
  // The tuning object sees only the atoms before the first attribute setting; it must exist before
  // the settings are applied on the next line.
  o->scala = scala_new(&o->ob, attr_args_offset(ac, argv), argv);
  attr_args_process(o, ac, argv);
  return o;
}

} // namespace

Owner::Owner() : Owner(std::vector<t_atom>{}) {}

Owner::Owner(const std::vector<t_atom>& creation) {
  // Registers the class first, or the lookup by name below would not find it.
  owner_class();
  auto* o = static_cast<OwnerObject*>(wirrow::object_new_box("tuningowner", creation));
  if (o != nullptr) {
    object_ = &o->ob;
    scala_ = o->scala;
  }
}

Owner::Owner(long argc, t_atom* argv) {
  auto* o = static_cast<OwnerObject*>(object_alloc(owner_class()));
  if (o != nullptr) {
    object_ = &o->ob;
    o->scala = scala_new(&o->ob, argc, argv);
    scala_ = o->scala;
  }
}

// Frees just the host object; freeing scala_ here as well would release the tuning object twice.
Owner::~Owner() {
  if (object_ != nullptr)
    object_free(object_);
}

std::string Owner::error(const std::string& message) {
  std::string line = "tuningowner: ";
  line += message;
  return line;
}

} // namespace test_support
