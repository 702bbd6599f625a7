// Where an installation of wirrow keeps its plug-ins and its data, found
// from the running program wherever the installation was put: the
// environment's word first, then the folders beside the program, then the
// prefix the build was configured for.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wirrow::app {

// The program's own file, absolute, symbolic links resolved; empty when it
// cannot be told. Tried in order: /proc/self/exe; the file the kernel
// executed (getauxval(AT_EXECFN)), which needs no /proc; argv0 as given,
// a name without a slash looked up on PATH as the shell did. A relative
// result is taken against the working folder at the time of the call, so
// call it before the program changes folder. Why all three: /proc is
// absent in a chroot or a container that does not mount it, and there
// /proc/self/exe is all the old code tried. [main thread]
std::filesystem::path program_file(const char* argv0);

// One folder sought: where it was found (empty when nowhere) and every
// folder looked at, absolute, in order, for the message that says so.
struct FoundFolder {
  std::filesystem::path folder;
  std::vector<std::string> looked;
};

// What to look for and where.
//   variable          the environment variable that names the folder
//                     (WIRROW_PLUGINS, WIRROW_DATA)
//   subdir            the folder under an installation's prefix
//                     (lib/x86_64-linux-gnu/wirrow/plugins, share/wirrow)
//   prefix_from_bin   the prefix seen from the program's folder ("..")
//   configured_prefix the prefix the build was configured for
//   holds             true when a folder holds what is sought
struct FolderQuery {
  const char* variable;
  std::string subdir;
  std::string prefix_from_bin;
  std::filesystem::path configured_prefix;
  std::function<bool(const std::filesystem::path&)> holds;
};

// Finds the folder: the variable's folder when the variable is set and
// not empty, and then that one alone (we decided so: a user who names a
// folder means it, and a wrong one must say so rather than be passed over
// for another installation); else <program's prefix>/subdir for the
// program file found by program_file(argv0); else
// <configured prefix>/subdir. The first that `holds` accepts is the
// result. [main thread]
FoundFolder find_folder(const FolderQuery& query, const char* argv0);

// "A, B, C": the places looked at, for a message. [any thread]
std::string looked_text(const FoundFolder& found);

} // namespace wirrow::app
