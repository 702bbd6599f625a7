/*
 * Turns tuning files into atom lists and sets such lists as attributes on an object. The two
 * readers share one pattern: parse, report every problem through one formatter, then hand over the
 * list only if the parse is usable. Installing is a separate step that works on lists alone, so
 * files can be read before any object exists.
 */
#include "tuningfiles.h"

#include <scala/kbm.h>
#include <scala/scl.h>
#include <wirrow/runtime.h>

namespace wirrow::app {

namespace {

void report(std::ostream& err, const std::string& path, const scl::Problem& p, const char* kind) {
  err << "wirrow: " << path;
  if (p.line > 0)
    err << ':' << p.line;
  err << ": " << kind << ": " << p.reason << '\n';
}

} // namespace

bool read_scale_file(const std::string& path, std::vector<t_atom>& list, std::ostream& err) {
  const scl::Scale scale = scl::read_scl_file(path);
  for (const scl::Problem& p : scale.notes)
    report(err, path, p, "note");
  for (const scl::Problem& p : scale.errors)
    report(err, path, p, "error");
  // On failure the caller's list keeps its former content, since it is assigned only after this
  // test.
  if (!scale.ok())
    return false;
  list = scl::scale_list(scale);
  return true;
}

bool read_map_file(const std::string& path, std::vector<t_atom>& list, std::ostream& err) {
  const kbm::Map map = kbm::read_kbm_file(path);
  for (const scl::Problem& p : map.warnings)
    report(err, path, p, "warning");
  for (const scl::Problem& p : map.errors)
    report(err, path, p, "error");
  if (!map.ok())
    return false;
  list = map.list;
  return true;
}

std::optional<std::string> install_list(void* object, const std::string& class_name,
                                        const char* attribute, const std::vector<t_atom>& list) {
  t_symbol* name = gensym(attribute);
  // The null test must come first, as it keeps object_class from being called on a null object;
  // both cases give the same reason.
  if (object == nullptr || class_attr_find(object_class(object), name) == nullptr)
    return class_name + " has no tuning";
  // The setter gets its own copy: it may keep or change what it is given.
  std::vector<t_atom> atoms = list;
  object_attr_setvalueof(object, name, static_cast<t_count>(atoms.size()), atoms.data());
  return std::nullopt;
}

std::optional<std::string> install_option_lists(void* object, const std::string& class_name,
                                                const Options& options) {
  if (!options.scale_list.empty())
    if (auto failure = install_list(object, class_name, "scale", options.scale_list))
      return failure;
  // A failure here leaves a scale set above in place; nothing is rolled back.
  if (!options.map_list.empty())
    if (auto failure = install_list(object, class_name, "map", options.map_list))
      return failure;
  return std::nullopt;
}

} // namespace wirrow::app
