// What wirrow checks when it creates an object or sets an attribute, on top
// of what the object posts itself: a value of the wrong kind for its
// attribute, a value that the object did not take as given (a list it
// refused, a number it clamped), a named scale asked for with no archive on
// the search path or missing from it (with the nearest names the archive
// holds). The object is not changed by any of this: wirrow only looks at
// the settings before they are made and reads the attributes back after.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <wirrow/runtime.h>

#include "session.h"

namespace wirrow::app {

// One "@name values..." setting among creation atoms, or one `set` line.
struct Setting {
  std::string name; // without the "@"
  std::vector<t_atom> values;
  // How messages name the setting: "@mid" for a creation argument, "mid"
  // for a `set` line.
  std::string shown_as() const { return prefix + name; }
  std::string prefix = "@";
};

// The settings among creation atoms, in order: each "@name" symbol and the
// atoms up to the next one. [main thread]
std::vector<Setting> split_settings(std::span<const t_atom> atoms);

// The scale archive as the tuning objects find it: scalaarchive.json in the
// first folder named "scales" on the search path.
struct ArchiveLocation {
  bool found = false;   // a folder "scales" is on the search path
  std::string file;     // .../scales/scalaarchive.json when found
  std::string searched; // the search path, folders separated by ", "
};
ArchiveLocation locate_archive();

// The scale names the archive holds, read once per process (empty when it
// cannot be read). [main thread]
const std::vector<std::string>& archive_names(const std::string& file);

// Problems that can be told before the settings are made, one line each
// ("@mid: not an integer: abc", "werck3: no scale archive: ..."). `leading`
// are the creation atoms before the first setting: a class with a
// `scalename` attribute takes a first symbol there as a scale name.
// Whether the archive holds the names is told after the creation, and only
// when it went wrong, since it means reading the archive a second time
// ("werck33: no such scale in FILE; did you mean: werck3, werck4?").
// [main thread]
std::vector<std::string> check_before(const t_class* c, std::span<const t_atom> leading,
                                      const std::vector<Setting>& settings);

// Problems seen by reading the attributes back after the settings were
// made in order: for the last setting of each attribute that no later
// setting changes again, a value the object did not take as given ("@mid:
// 200 was taken as 127", "@scale: the list was refused ..."). Settings
// that check_before already faulted are passed over. [main thread]
std::vector<std::string> check_after(void* object, const std::vector<Setting>& settings,
                                     const std::vector<bool>& faulted);

// The settings' faults of check_before, one flag per setting, for
// check_after. [main thread]
std::vector<bool> faulted_settings(const t_class* c, const std::vector<Setting>& settings);

// What went wrong in a creation or a setting: the console lines it posted
// and the problems wirrow found itself.
struct Report {
  std::vector<std::string> posted;
  std::vector<std::string> found;
  bool clean() const { return posted.empty() && found.empty(); }
};

// Session::create with the checks above around it. False, with *error set,
// only when there is no object (the class cannot be loaded or its
// constructor failed); the report tells what went wrong with an object
// that was made. [main thread]
bool create_checked(Session& session, ConsoleToStream& console, std::string_view class_name,
                    std::span<const t_atom> atoms, Report* report, std::string* error);

// Sets an attribute of the current object as the `set` message does, with
// the checks above around it. [main thread]
Report set_checked(Session& session, ConsoleToStream& console, const Setting& setting);

} // namespace wirrow::app
