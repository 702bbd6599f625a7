// loadfiles: reads a .scl and a .kbm file into a tuning object and prints
// the frequency of every MIDI key, as a small example of the tuning
// library's readers.
//
//   loadfiles SCALE.scl MAP.kbm
//
// Prints one line per key 0..127: the key and its frequency in Hz, or "-"
// for a key the map leaves silent. The reader's messages (errors with their
// line numbers, the map's warnings) go to standard error. Exit status 1
// when a file cannot be used, 2 for a wrong command line.
#include <charconv>
#include <cstdio>
#include <string>

#include <scala/scala.h>
#include <wirrow/runtime.h>

namespace {

std::string shortest(double v) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: loadfiles SCALE.scl MAP.kbm\n");
    return 2;
  }
  // A tuning object lives in an owner object's extension store; here the
  // owner is a bare object of a class of our own, and freeing it frees the
  // tuning object.
  t_class* owner_class =
      class_new("loadfiles_owner", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  t_object* owner = static_cast<t_object*>(object_alloc(owner_class));
  t_scala* tuning = scala_new(owner, 0, nullptr);

  // The pair, loaded: each call reads a file and installs it, or says why not.
  char message[4096];
  if (scala_readsclfile(tuning, argv[1], message, sizeof message) != 0 ||
      scala_readkbmfile(tuning, argv[2], message, sizeof message) != 0) {
    std::fprintf(stderr, "%s\n", message);
    object_free(owner);
    return 1;
  }
  if (message[0] != '\0')
    std::fprintf(stderr, "%s\n", message); // the map's warnings

  for (int key = 0; key <= 127; ++key) {
    const double hz = scala_notehz(tuning, key);
    std::printf("%d %s\n", key, hz == -1.0 ? "-" : shortest(hz).c_str());
  }
  object_free(owner);
  return 0;
}
