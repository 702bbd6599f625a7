// A plug-in module for the loading tests. ext_main registers the box class
// "hostbox~", whose objects remember their creation arguments.
#include "wirrow/ext.h"

namespace {

struct t_hostbox {
  t_object ob;
  long argc;
  t_atom first;
  t_symbol* name;
};

t_class* s_hostbox_class = nullptr;
int s_ext_main_calls = 0;

void* hostbox_new(t_symbol* name, long argc, t_atom* argv) {
  auto* x = static_cast<t_hostbox*>(object_alloc(s_hostbox_class));
  x->argc = argc;
  x->name = name;
  if (argc > 0)
    x->first = argv[0];
  return x;
}

// Methods reached by name: the creation count, the first creation atom and
// the creation name.
void* hostbox_argc(t_hostbox* x) {
  return reinterpret_cast<void*>(x->argc);
}
void* hostbox_first(t_hostbox* x) {
  return &x->first;
}
void* hostbox_name(t_hostbox* x) {
  return x->name;
}

} // namespace

// How many times the host called ext_main.
extern "C" __attribute__((visibility("default"))) int hostbox_ext_main_calls() {
  return s_ext_main_calls;
}

extern "C" __attribute__((visibility("default"))) void ext_main(void* /*reserved*/) {
  ++s_ext_main_calls;
  s_hostbox_class = class_new("hostbox~", reinterpret_cast<t_method>(hostbox_new), nullptr,
                              sizeof(t_hostbox), nullptr, ARGS_GIMME, ARGS_END);
  class_addmethod(s_hostbox_class, reinterpret_cast<t_method>(hostbox_argc), "argc", ARGS_DIRECT,
                  ARGS_END);
  class_addmethod(s_hostbox_class, reinterpret_cast<t_method>(hostbox_first), "first", ARGS_DIRECT,
                  ARGS_END);
  class_addmethod(s_hostbox_class, reinterpret_cast<t_method>(hostbox_name), "name", ARGS_DIRECT,
                  ARGS_END);
  class_register(gensym("box"), s_hostbox_class);
}
