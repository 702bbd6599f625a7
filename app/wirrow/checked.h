// A creation or a setting in a wirrow session with the checks of checks.h
// around it: what the object posted and what wirrow found itself.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/runtime.h>

#include "scala/checks.h"
#include "session.h"

namespace wirrow::app {

// What went wrong in a creation or a setting: the console lines it posted
// and the problems wirrow found itself.
struct Report {
  std::vector<std::string> posted;
  std::vector<std::string> found;
  bool clean() const { return posted.empty() && found.empty(); }
};

// Session::create with the checks of checks.h around it. False, with *error set,
// only when there is no object (the class cannot be loaded or its
// constructor failed); the report tells what went wrong with an object
// that was made. [main thread]
bool create_checked(Session& session, ConsoleToStream& console, std::string_view class_name,
                    std::span<const t_atom> atoms, Report* report, std::string* error);

// Sets an attribute of the current object as the `set` message does, with
// the checks of checks.h around it. [main thread]
Report set_checked(Session& session, ConsoleToStream& console, const Setting& setting);

} // namespace wirrow::app
