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

// The named scales an archive holds, in the file's order: names[i] and
// descriptions[i] (empty when it has none) of each.
struct ArchiveEntries {
  std::vector<std::string> names;
  std::vector<std::string> descriptions;
};

// The entries of an archive file, read once per process until
// forget_archives (empty when it cannot be read). The reference stays
// valid until then. [main thread]
const ArchiveEntries& archive_entries(const std::string& file);

// The scale names the archive holds (archive_entries). [main thread]
const std::vector<std::string>& archive_names(const std::string& file);

// Forgets the archives read so far: the next look-up reads the file again
// (after a host switched archives, say). [main thread]
void forget_archives();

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

// After a creation or a setting was made: when the object did not end up
// with the last scale name asked for (a first symbol among the creation
// atoms, `leading`, or a scalename setting), or `posted` says the object
// posted something, the names the archive lacks, each with the archive
// file and the nearest names it holds ("werck33: no such scale in FILE;
// did you mean: werck3, werck1, werck4?"). [main thread]
std::vector<std::string> check_names(void* object, std::span<const t_atom> leading,
                                     const std::vector<Setting>& settings, bool posted);

} // namespace wirrow::app
