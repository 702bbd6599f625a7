// The owner of a tuning object, as an object using the tuning library is:
// a host object of the box class "tuningowner", which carries the tuning
// attributes and keeps its tuning object in its extension store. Used by
// the tests, the fuzz targets and the benchmarks. [main thread]
#pragma once

#include <string>
#include <vector>

#include <scala/scala.h>

namespace test_support {

// The class "tuningowner", made and registered as a box class on first use.
t_class* owner_class();

class Owner {
public:
  // Made by name, as a patch makes a box: scala_new on the leading atoms
  // (those before the first attribute setting), then the attribute
  // settings applied, in the order an owner must take these steps.
  Owner();
  explicit Owner(const std::vector<t_atom>& creation);
  // Made without the host's box machinery: scala_new given exactly `argc`
  // and `argv`, no attribute settings, for the library's own reading of
  // creation atoms.
  Owner(long argc, t_atom* argv);
  // Frees the owner, and with its extension store the tuning object.
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // The tuning object; null when the host refused the object or scala_new
  // failed.
  t_scala* x() const { return scala_; }
  // The host object, for attribute calls and object_error; null when the
  // host refused it.
  t_object* object() const { return object_; }

  // The console line that object_error on an owner posts for `message`.
  static std::string error(const std::string& message);

private:
  t_object* object_ = nullptr;
  t_scala* scala_ = nullptr;
};

} // namespace test_support
