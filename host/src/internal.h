// Host-internal records and helpers shared by the host layer's sources.
// Nothing here is part of the plug-in interface.
#pragma once

#include <cstdarg>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wirrow/runtime.h"

struct t_attribute;

// A method registered by name: the function and the argument type it was
// registered with.
struct t_host_method {
  t_symbol* name;
  t_method function;
  int type;
};

// A class. Classes are never freed (they live for the life of the process),
// so method and attribute lookups can hand out plain pointers.
struct t_class {
  t_symbol* name = nullptr;
  t_method constructor = nullptr;
  t_method free_routine = nullptr;
  long size = 0;
  // The first creation-argument type (ARGS_GIMME, or ARGS_END for none).
  int constructor_type = ARGS_END;
  bool is_signal = false;
  std::vector<t_host_method> methods;
  std::vector<t_attribute*> attributes; // owned by the class
};

// An attribute: a host object of the host's internal class "attribute".
struct t_attribute {
  t_object ob;
  t_symbol* name;
  t_symbol* type;
  long flags;
  t_getter getter;
  t_setter setter;
  std::vector<std::pair<t_symbol*, t_symbol*>> properties; // (property, value)
};

// An outlet of an object: the type it was created with.
struct t_host_outlet {
  void* owner;
  t_symbol* type;
};

// Per-object bookkeeping, created on first need (on the main thread).
struct t_object_private {
  // The extension store, in the order of storing. Why a vector: lookups are
  // made from the audio thread and must not lock or allocate; a handful of
  // entries is searched faster linearly than through any map.
  std::vector<std::pair<t_symbol*, void*>> extensions;
  std::vector<std::unique_ptr<t_host_outlet>> outlets;
};

namespace wirrow::detail {

// The symbol of a text (up to its first zero byte, if any); gensym for text
// that is not zero-terminated. [any thread]
t_symbol* intern(std::string_view text);

// The object's bookkeeping, created when it has none yet. Null when out of
// memory. [main thread]
t_object_private* private_of(void* object);

// Host-internal classes (not registered in a name space).
t_class* atomarray_class();
t_class* dictionary_class();
t_class* attribute_class();

// Allocates an object of a host-internal class whose record is the C++ type
// T (starting with a t_object named `ob`), constructing T in place. Null
// when out of memory. The class's free routine must run ~T.
template <typename T> T* new_host_object(t_class* c) {
  void* memory = object_alloc(c);
  if (memory == nullptr)
    return nullptr;
  T* record = new (memory) T{};
  record->ob.o_class = c;
  record->ob.o_private = nullptr;
  return record;
}

// Formats as printf does into a string.
std::string vformat(const char* format, va_list args);

// Sends one line to the console sink.
void console_line(std::string_view line, ConsoleKind kind);

} // namespace wirrow::detail
