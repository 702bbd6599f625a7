// Files: the search path, locating, opening and reading text.
#pragma once

#include "wirrow/types.h"

extern "C" {

// A 16-bit path id names a folder known to the host (0 is never an id).
// A file type is a four-character code.
typedef uint32_t t_fourcc;
struct t_sysfile;
typedef t_sysfile* t_filehandle;

enum : short { PATH_READ_PERM = 1 };
enum : long { TEXT_LB_NATIVE = 0, TEXT_LB_UNIX = 8 }; // sysfile_readtextfile flags
enum : int { MAX_PATH_CHARS = 2048 };

// Finds a file. A plain name is looked for in each folder of the search path
// and its subfolders (depth first, entries in name order; only the folder's
// own entries for a folder added with SearchDepth::folder_only, see
// runtime.h), folder by folder in search-path order; an absolute path, or a
// relative one with a folder in it, is taken as it stands (relative to the
// working folder). On success returns 0, sets *path to the id of the folder
// holding it and rewrites `name` (MAX_PATH_CHARS bytes) to the file's own
// name in that folder; *type (when not null) is set to the file's type: the
// first four letters of its extension in upper case, padded with spaces
// ("a.kbm": 'KBM '), 0 without one. `types`/`numtypes` filter by type: 0
// types = any. Returns nonzero when not found. [main thread]
short locatefile_extended(char* name, short* path, t_fourcc* type, const t_fourcc* types,
                          short numtypes);

// Finds a folder named `name` on the search path (a search-path folder of
// that name, or a subfolder of one, searched as deep as locatefile_extended
// searches that folder).
// Returns 0 and sets *path when found. [main thread]
short path_sysnameinpath(const char* name, short* path);

// Opens file `name` in folder `path` (path 0: `name` as it stands) for
// reading. 0 on success, with *fh set to a handle the caller owns and
// closes with sysfile_close; nonzero when the file cannot be opened.
// [main thread]
short path_opensysfile(const char* name, short path, t_filehandle* fh, short perm);

// The text of a folder's path, or null for an unknown id. The text stays
// the host's and valid for the life of the process. [main thread]
const char* path_folder(short path);

// Reads the whole text of an open file into a handle (resized to fit;
// maxlen 0 means no limit, otherwise at most maxlen bytes). The text is not
// zero-terminated; its length is sysmem_handlesize. With TEXT_LB_UNIX every
// CR LF pair and every lone CR become LF. The handle stays the caller's.
// ERR_NONE, ERR_BAD_ARG for a null argument, ERR_READ on a read error,
// ERR_OUT_OF_MEM. [main thread]
t_err sysfile_readtextfile(t_filehandle fh, t_handle htext, t_count maxlen, long flags);

// Closes an open file and releases its handle. ERR_NONE, ERR_BAD_ARG for a
// null handle, ERR_READ when closing failed (the handle is released all
// the same). [main thread]
t_err sysfile_close(t_filehandle fh);

} // extern "C"
