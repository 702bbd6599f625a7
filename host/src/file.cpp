// Files: the search path, path ids, locating, opening and reading text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "internal.h"

namespace fs = std::filesystem;

struct t_sysfile {
  std::FILE* file;
};

namespace {

struct SearchFolder {
  std::string folder;
  wirrow::SearchDepth depth;
};

struct Paths {
  std::mutex mutex;
  std::vector<SearchFolder> search;
  // Path ids: id k names folders[k - 1]. Folders are never dropped, so an id
  // and the text path_folder gives for it stay valid for the process's life.
  std::vector<std::unique_ptr<std::string>> folders;
};

Paths& paths() {
  static auto* const instance = new Paths;
  return *instance;
}

// The id of a folder, adding it to the table if new; 0 when the table is
// full (ids are positive 16-bit values).
short id_of_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec)
    absolute = folder;
  fs::path normal = absolute.lexically_normal();
  if (normal.filename().empty() && normal.has_relative_path())
    normal = normal.parent_path(); // "a/b/" and "a/b" are one folder
  const std::string text = normal.string();
  Paths& p = paths();
  const std::lock_guard lock(p.mutex);
  for (size_t i = 0; i < p.folders.size(); ++i)
    if (*p.folders[i] == text)
      return static_cast<short>(i + 1);
  if (p.folders.size() >= 32767)
    return 0;
  p.folders.push_back(std::make_unique<std::string>(text));
  return static_cast<short>(p.folders.size());
}

std::vector<SearchFolder> search_folders() {
  Paths& p = paths();
  const std::lock_guard lock(p.mutex);
  return p.search;
}

bool is_directory_entry(const fs::directory_entry& e) {
  std::error_code ec;
  // Symbolic links to folders are not followed below a search-path folder:
  // a link back up the tree would make the search endless.
  return e.is_directory(ec) && !e.is_symlink(ec);
}

// The subfolders of a folder in name order (unreadable folders: none).
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> result;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    if (is_directory_entry(*it))
      result.push_back(it->path());
  std::sort(result.begin(), result.end());
  return result;
}

// Depth first: a folder's own entries before those of its subfolders, and
// subfolders in name order, each searched whole before the next. Why the
// folder first: a file placed directly in a search-path folder is the one a
// user means, even when a subfolder happens to hold one of the same name.
// With SearchDepth::folder_only the folder's own entries alone.
std::optional<fs::path> find_file(const fs::path& folder, const std::string& name,
                                  wirrow::SearchDepth depth) {
  std::error_code ec;
  const fs::path candidate = folder / name;
  if (fs::is_regular_file(candidate, ec))
    return folder;
  if (depth == wirrow::SearchDepth::folder_only)
    return std::nullopt;
  for (const fs::path& sub : subfolders(folder))
    if (auto found = find_file(sub, name, depth))
      return found;
  return std::nullopt;
}

// A subfolder of that name: the folder's own subfolders first, then (with
// SearchDepth::subfolders) theirs, depth first in name order. A folder's
// own entry of that name may be a symbolic link to a folder (as the Pd
// external's scales/ is, installed, to the shipped archive's folder): it
// is taken, never walked into, so no link can make the search endless.
std::optional<fs::path> find_folder(const fs::path& folder, const std::string& name,
                                    wirrow::SearchDepth depth) {
  std::error_code ec;
  const fs::path direct = folder / name;
  if (fs::is_symlink(direct, ec) && fs::is_directory(direct, ec))
    return direct;
  const std::vector<fs::path> own = subfolders(folder);
  for (const fs::path& sub : own) {
    if (sub.filename() == name)
      return sub;
  }
  if (depth == wirrow::SearchDepth::folder_only)
    return std::nullopt;
  for (const fs::path& sub : own)
    if (auto found = find_folder(sub, name, depth))
      return found;
  return std::nullopt;
}

// A name with a folder in it, or an absolute one, is taken as it stands.
bool taken_as_it_stands(const char* name) {
  return std::strchr(name, '/') != nullptr;
}

// The four-character type code of a file: its extension's first four
// letters in upper case, padded with spaces ("map.kbm" is 'KBM '); 0 with
// no extension.
t_fourcc type_of(const fs::path& file) {
  std::string ext = file.extension().string();
  if (ext.size() < 2)
    return 0;
  ext = ext.substr(1, 4);
  ext.resize(4, ' ');
  t_fourcc code = 0;
  for (char ch : ext) {
    const unsigned char u = static_cast<unsigned char>(ch);
    code = (code << 8) | static_cast<t_fourcc>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u);
  }
  return code;
}

bool type_accepted(t_fourcc type, const t_fourcc* types, short numtypes) {
  if (numtypes <= 0 || types == nullptr)
    return true;
  return std::find(types, types + numtypes, type) != types + numtypes;
}

} // namespace

namespace wirrow {

void search_path_add(const std::string& folder, SearchDepth depth) {
  Paths& p = paths();
  const std::lock_guard lock(p.mutex);
  p.search.push_back({folder, depth});
}

void search_path_clear() {
  Paths& p = paths();
  const std::lock_guard lock(p.mutex);
  p.search.clear();
}

std::vector<std::string> search_path() {
  std::vector<std::string> folders;
  for (const SearchFolder& s : search_folders())
    folders.push_back(s.folder);
  return folders;
}

} // namespace wirrow

extern "C" {

short locatefile_extended(char* name, short* path, t_fourcc* type, const t_fourcc* types,
                          short numtypes) {
  if (name == nullptr || name[0] == '\0' || path == nullptr)
    return 1;
  std::optional<fs::path> folder;
  std::string file_name = name;
  if (taken_as_it_stands(name)) {
    std::error_code ec;
    const fs::path file = name;
    if (!fs::is_regular_file(file, ec))
      return 1;
    folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    file_name = file.filename().string();
  } else {
    for (const SearchFolder& search : search_folders())
      if ((folder = find_file(search.folder, file_name, search.depth)))
        break;
  }
  if (!folder)
    return 1;
  const t_fourcc file_type = type_of(file_name);
  if (!type_accepted(file_type, types, numtypes))
    return 1;
  const short id = id_of_folder(*folder);
  if (id == 0)
    return 1;
  *path = id;
  if (type != nullptr)
    *type = file_type;
  strncpy_zero(name, file_name.c_str(), MAX_PATH_CHARS);
  return 0;
}

short path_sysnameinpath(const char* name, short* path) {
  if (name == nullptr || name[0] == '\0' || path == nullptr)
    return 1;
  std::optional<fs::path> found;
  std::error_code ec;
  if (taken_as_it_stands(name)) {
    if (fs::is_directory(name, ec))
      found = fs::path(name);
  } else {
    // A search-path folder of that name first, then subfolders, folder by
    // folder in search-path order.
    for (const SearchFolder& search : search_folders()) {
      const fs::path folder = search.folder;
      fs::path normal = folder.lexically_normal();
      if (normal.filename().empty())
        normal = normal.parent_path(); // "a/scales/" is the folder "scales"
      if (normal.filename() == name && fs::is_directory(folder, ec)) {
        found = folder;
        break;
      }
      if ((found = find_folder(folder, name, search.depth)))
        break;
    }
  }
  if (!found)
    return 1;
  const short id = id_of_folder(*found);
  if (id == 0)
    return 1;
  *path = id;
  return 0;
}

const char* path_folder(short path) {
  Paths& p = paths();
  const std::lock_guard lock(p.mutex);
  if (path < 1 || static_cast<size_t>(path) > p.folders.size())
    return nullptr;
  return p.folders[static_cast<size_t>(path - 1)]->c_str();
}

short path_opensysfile(const char* name, short path, t_filehandle* fh, short /*perm*/) {
  if (name == nullptr || fh == nullptr)
    return static_cast<short>(ERR_BAD_ARG);
  fs::path file = name;
  if (path != 0) {
    const char* folder = path_folder(path);
    if (folder == nullptr)
      return static_cast<short>(ERR_NOT_FOUND);
    file = fs::path(folder) / name;
  }
  std::error_code ec;
  if (!fs::exists(file, ec))
    return static_cast<short>(ERR_NOT_FOUND);
  if (!fs::is_regular_file(file, ec))
    return static_cast<short>(ERR_READ);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr)
    return static_cast<short>(ERR_READ);
  auto* handle = new (std::nothrow) t_sysfile{f};
  if (handle == nullptr) {
    std::fclose(f);
    return static_cast<short>(ERR_OUT_OF_MEM);
  }
  *fh = handle;
  return 0;
}

t_err sysfile_readtextfile(t_filehandle fh, t_handle htext, t_count maxlen, long flags) {
  if (fh == nullptr || fh->file == nullptr || htext == nullptr || maxlen < 0)
    return ERR_BAD_ARG;
  if (std::fseek(fh->file, 0, SEEK_SET) != 0)
    return ERR_READ;
  std::string text;
  char buffer[65536];
  for (;;) {
    size_t want = sizeof buffer;
    if (maxlen > 0)
      want = std::min(want, static_cast<size_t>(maxlen) - text.size());
    if (want == 0)
      break;
    const size_t got = std::fread(buffer, 1, want, fh->file);
    text.append(buffer, got);
    if (got < want) {
      if (std::ferror(fh->file))
        return ERR_READ;
      break;
    }
  }
  if ((flags & TEXT_LB_UNIX) != 0) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        text[out++] = '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
          ++i;
      } else {
        text[out++] = text[i];
      }
    }
    text.resize(out);
  }
  const t_err err = sysmem_resizehandle(htext, static_cast<t_count>(text.size()));
  if (err != ERR_NONE)
    return err;
  sysmem_copyptr(text.data(), *htext, static_cast<t_count>(text.size()));
  return ERR_NONE;
}

t_err sysfile_close(t_filehandle fh) {
  if (fh == nullptr)
    return ERR_BAD_ARG;
  const int result = fh->file != nullptr ? std::fclose(fh->file) : 0;
  delete fh;
  return result == 0 ? ERR_NONE : ERR_READ;
}

} // extern "C"
