// tunedump: prints the frequency of every MIDI note under a scale of the
// installed archive, as a small example of an object that carries the
// tuning attributes.
//
//   tunedump [SCALENAME]
//
// Prints one line per note 0..127: the note number and its frequency in Hz
// (middle note 60, note 69 at 440 Hz), or "-" for a note without one.
// Without a name the scale is twelve-tone equal temperament. Exit status 1
// when the scale name is not in the archive.
#include <charconv>
#include <cstdio>
#include <string>

#include <scala/scala.h>
#include <wirrow/runtime.h>

namespace {

// The owner object: the tuning attributes live on its class and its
// tuning object in its extension store.
struct t_tunedump {
  t_object ob;
  t_scala* tuning;
};

t_class* s_tunedump_class = nullptr;

// Constructor of the box class "tunedump": creation atoms as in a patch
// (an optional scale name, then "@name value" settings). [main thread]
void* tunedump_new(t_symbol* /*name*/, long argc, t_atom* argv) {
  auto* x = static_cast<t_tunedump*>(object_alloc(s_tunedump_class));
  if (x == nullptr)
    return nullptr;
  const long leading = attr_args_offset(static_cast<short>(argc), argv);
  x->tuning = scala_new(&x->ob, leading, argv);
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

void tunedump_classinit() {
  t_class* c = class_new("tunedump", reinterpret_cast<t_method>(tunedump_new), nullptr,
                         sizeof(t_tunedump), nullptr, ARGS_GIMME, ARGS_END);
  scala_classinit(c); // getscala and the seven tuning attributes
  class_register(gensym("box"), c);
  s_tunedump_class = c;
}

std::string shortest(double v) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

} // namespace

int main(int argc, char** argv) {
  wirrow::search_path_add(TUNEDUMP_DATA_DIR);
  tunedump_classinit();

  // The same atoms a patch would give: NAME @base 440.
  t_atom atoms[3] = {};
  long count = 0;
  if (argc > 1)
    atom_setsym(&atoms[count++], gensym(argv[1]));
  atom_setsym(&atoms[count++], gensym("@base"));
  atom_setfloat(&atoms[count++], 440.0);
  void* object = wirrow::object_new_box("tunedump", std::span<const t_atom>(atoms, count));
  if (object == nullptr) {
    std::fprintf(stderr, "tunedump: can't create the object\n");
    return 2;
  }
  t_scala* tuning = scala_get(static_cast<t_object*>(object));
  if (argc > 1 && tuning->scale_name != gensym(argv[1])) {
    object_free(object);
    return 1; // the loader has said why on the console
  }
  for (int note = 0; note <= 127; ++note) {
    const double hz = scala_notehz(tuning, note);
    std::printf("%d %s\n", note, hz == -1.0 ? "-" : shortest(hz).c_str());
  }
  object_free(object);
  return 0;
}
