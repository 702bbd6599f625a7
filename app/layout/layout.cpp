/*
 * Finds folders by building candidate paths and letting the caller's `holds` decide on each.
 * program_file supplies the path from which find_folder derives the candidate beside the program.
 * The helpers under it answer with an empty path instead of an error, which callers take as "try
 * the next source". Each folder is recorded before it is tested, so looked_text can list the
 * places even after a failed search.
 */
#include "layout.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <sys/auxv.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wirrow::app {

namespace {

// `file` made absolute and resolved, or empty when it names no regular
// file.
fs::path resolved_file(const fs::path& file) {
  if (file.empty())
    return {};
  std::error_code ec;
  fs::path full = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(full, ec))
    return {};
  return full;
}

// A name without a slash, looked up on PATH as execvp does (an empty
// entry is the working folder).
fs::path on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr)
    return {};
  std::string_view rest = path;
  while (true) {
    // Without a colon, substr takes all that remains and the loop ends after this entry. "/a::/b"
    // gives "/a", "." and "/b".
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const fs::path candidate = fs::path(entry.empty() ? "." : std::string(entry)) / name;
    // X_OK also holds for a folder that may be searched, so resolved_file must still confirm a
    // regular file before the search stops.
    if (::access(candidate.c_str(), X_OK) == 0) {
      fs::path found = resolved_file(candidate);
      if (!found.empty())
        return found;
    }
    if (colon == std::string_view::npos)
      return {};
    rest.remove_prefix(colon + 1);
  }
}

} // namespace

fs::path program_file(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty())
    return self;
  if (const auto* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
    fs::path found = resolved_file(executed);
    if (!found.empty())
      return found;
  }
  if (argv0 == nullptr || *argv0 == '\0')
    return {};
  const std::string_view name = argv0;
  if (name.find('/') != std::string_view::npos)
    return resolved_file(name);
  return on_path(name);
}

FoundFolder find_folder(const FolderQuery& query, const char* argv0) {
  FoundFolder found;
  auto consider = [&](const fs::path& folder) {
    found.looked.push_back(folder.string());
    if (query.holds(folder)) {
      found.folder = folder;
      return true;
    }
    return false;
  };
  if (const char* named = std::getenv(query.variable); named != nullptr && *named != '\0') {
    std::error_code ec;
    fs::path folder = fs::absolute(named, ec);
    if (ec)
      folder = named;
    // The answer is not needed: on a refusal `folder` stays empty, and the return below keeps the
    // other places from being tried.
    consider(folder.lexically_normal());
    return found;
  }
  const fs::path program = program_file(argv0);
  fs::path beside;
  if (!program.empty()) {
    // With "..", /opt/w/bin/prog and share/wirrow give /opt/w/share/wirrow.
    beside = (program.parent_path() / query.prefix_from_bin / query.subdir).lexically_normal();
    if (consider(beside))
      return found;
  }
  const fs::path configured = (query.configured_prefix / query.subdir).lexically_normal();
  // An installation at its configured prefix would otherwise be tested and listed twice. `beside`
  // is still empty when the program is unknown.
  if (configured != beside)
    consider(configured);
  return found;
}

std::string looked_text(const FoundFolder& found) {
  std::string text;
  for (const std::string& place : found.looked)
    text += (text.empty() ? "" : ", ") + place;
  return text;
}

} // namespace wirrow::app
