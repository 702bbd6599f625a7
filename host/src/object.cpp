// Classes, name spaces, objects, methods by name and the extension store.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::pair<t_symbol*, t_symbol*>, t_class*> classes; // (name space, name)
};

// Every class ever made, registered or not: classes live for the life of
// the process, and this list is what keeps them.
std::vector<t_class*>& all_classes() {
  static auto* const instance = new std::vector<t_class*>;
  return *instance;
}

Registry& registry() {
  static Registry* const instance = new Registry; // never destroyed, as classes aren't
  return *instance;
}

// The form every method reached by name is called with.
// Why: a method registered by name may take fewer arguments than the caller
// passes. With the platform's calling convention the caller owns the
// argument registers and stack, so the surplus pointer arguments are simply
// not read by a callee that declares fewer.
using t_method9 = void* (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*);

} // namespace

namespace wirrow::detail {

t_object_private* private_of(void* object) {
  auto* ob = static_cast<t_object*>(object);
  if (ob->o_private == nullptr)
    ob->o_private = new (std::nothrow) t_object_private;
  return ob->o_private;
}

} // namespace wirrow::detail

extern "C" {

t_class* class_new(const char* name, t_method constructor, t_method free_routine, long size,
                   t_method /*menu_function*/, int type, ...) {
  auto* c = new (std::nothrow) t_class;
  if (c == nullptr)
    return nullptr;
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    all_classes().push_back(c);
  }
  c->name = gensym(name);
  c->constructor = constructor;
  c->free_routine = free_routine;
  // A record is never smaller than its header.
  c->size = size < static_cast<long>(sizeof(t_object)) ? static_cast<long>(sizeof(t_object)) : size;
  // Only the first argument type decides the constructor's form: ARGS_GIMME
  // or none at all. The rest of the list is read up to ARGS_END and ignored.
  c->constructor_type = type;
  if (type != ARGS_END) {
    va_list args;
    va_start(args, type);
    for (int i = 0; i < 16 && va_arg(args, int) != ARGS_END; ++i) {
    }
    va_end(args);
  }
  return c;
}

t_err class_addmethod(t_class* c, t_method m, const char* name, int type, ...) {
  if (c == nullptr || m == nullptr || name == nullptr)
    return ERR_BAD_ARG;
  t_symbol* s = gensym(name);
  // Adding a method under a name the class already has replaces it.
  for (auto& method : c->methods)
    if (method.name == s) {
      method.function = m;
      method.type = type;
      return ERR_NONE;
    }
  c->methods.push_back({s, m, type});
  return ERR_NONE;
}

t_err class_register(t_symbol* name_space, t_class* c) {
  if (name_space == nullptr || c == nullptr)
    return ERR_BAD_ARG;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const bool inserted = r.classes.emplace(std::pair{name_space, c->name}, c).second;
  return inserted ? ERR_NONE : ERR_GENERIC;
}

t_class* class_findbyname(t_symbol* name_space, t_symbol* class_name) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto found = r.classes.find({name_space, class_name});
  return found == r.classes.end() ? nullptr : found->second;
}

t_symbol* class_nameget(const t_class* c) {
  return c == nullptr ? common_symbols_gettable()->s_empty : c->name;
}

void* object_alloc(t_class* c) {
  if (c == nullptr)
    return nullptr;
  void* memory = std::calloc(1, static_cast<size_t>(c->size));
  if (memory == nullptr)
    return nullptr;
  auto* ob = static_cast<t_object*>(memory);
  ob->o_class = c;
  ob->o_private = nullptr;
  return memory;
}

void object_free(void* object) {
  if (object == nullptr)
    return;
  auto* ob = static_cast<t_object*>(object);
  if (ob->o_class != nullptr && ob->o_class->free_routine != nullptr)
    reinterpret_cast<void (*)(void*)>(ob->o_class->free_routine)(object);
  if (t_object_private* p = ob->o_private) {
    // Taken out first: a stored object's free routine may look at its owner.
    auto extensions = std::move(p->extensions);
    p->extensions.clear();
    for (auto& [key, value] : extensions)
      object_free(value);
    delete p;
    ob->o_private = nullptr;
  }
  std::free(object);
}

t_class* object_class(const void* object) {
  return object == nullptr ? nullptr : static_cast<const t_object*>(object)->o_class;
}

void* object_method_imp(void* object, t_symbol* name, void* p1, void* p2, void* p3, void* p4,
                        void* p5, void* p6, void* p7, void* p8) {
  const t_class* c = object_class(object);
  if (c == nullptr)
    return nullptr;
  for (const auto& method : c->methods)
    if (method.name == name)
      return reinterpret_cast<t_method9>(method.function)(object, p1, p2, p3, p4, p5, p6, p7, p8);
  return nullptr;
}

t_err object_obex_store(void* object, t_symbol* key, void* value) {
  if (object == nullptr || key == nullptr)
    return ERR_BAD_ARG;
  auto* ob = static_cast<t_object*>(object);
  if (ob->o_private == nullptr && value == nullptr)
    return ERR_NONE;
  t_object_private* p = wirrow::detail::private_of(object);
  if (p == nullptr)
    return ERR_OUT_OF_MEM;
  auto& store = p->extensions;
  for (auto entry = store.begin(); entry != store.end(); ++entry)
    if (entry->first == key) {
      void* previous = entry->second;
      if (previous == value)
        return ERR_NONE;
      if (value == nullptr)
        store.erase(entry);
      else
        entry->second = value;
      object_free(previous);
      return ERR_NONE;
    }
  if (value != nullptr)
    store.emplace_back(key, value);
  return ERR_NONE;
}

t_err object_obex_lookup(void* object, t_symbol* key, void** value) {
  if (object == nullptr || value == nullptr)
    return ERR_BAD_ARG;
  const t_object_private* p = static_cast<t_object*>(object)->o_private;
  if (p != nullptr)
    for (const auto& [stored_key, stored] : p->extensions)
      if (stored_key == key) {
        *value = stored;
        return ERR_NONE;
      }
  return ERR_NOT_FOUND;
}

} // extern "C"
