// Keyboard-map files and the mapname attribute.
#pragma once

#include "scala/tuning.h"

extern "C" {

enum : long {
  SCALA_NAME_BUFFER = 2048,  // bytes for a file name, terminator included
  SCALA_LINE_BUFFER = 32768, // bytes for one line of a map file, terminator included
};

// The mapname attribute's getter (host accessor form): one symbol atom, the
// map file last read or the empty symbol, in room made with atom_alloc
// (the caller releases it when it was allocated). Returns 0. [main thread]
t_err scala_getattr_mapname(t_object* owner, void* attr, t_count* ac, t_atom** av);
// The mapname attribute's setter: finds the file of the first atom's name
// on the search path, reads and installs its map (a file that can't be
// found, read or parsed changes nothing, said on the owner's console
// line); with no atoms or "none" installs the default map and clears the
// name; a number is ignored. The atoms stay the caller's. Returns 0.
// [main thread]
t_err scala_setattr_mapname(t_object* owner, void* attr, t_count ac, t_atom* av);

// Parses the text of a keyboard-map file (`length` bytes at *text; not
// zero-terminated) into `out`: one atom a line that is not a comment. 0
// when every line was a comment, a number, "x" or "X"; −1 at the first
// unrecognized line, after posting "NAME: unrecognized line in map file:
// LINE" on the owner. `name` is used in messages only. The text stays the
// caller's; the atoms are appended to `out`, also the caller's.
// [main thread]
long scala_parsemapfile(t_scala* x, const char* name, t_handle text, long length, t_atomarray* out);

// Reads the line at *position of a text of `length` bytes into `line`
// (`size` bytes, size ≥ 1), advancing *position past the line and its line
// break (LF or CR). *is_float := 1 when the line holds a ".", *is_numeric :=
// 1 when it is not empty and holds only digits, "." and white space.
// Returns 1 when the text is used up, 0 when the line ended at a line
// break. A line longer than size − 1 bytes is cut at the buffer: the rest of
// it is skipped up to its line break, *truncated (when not null) := 1 and
// the flags describe the part kept. `unused` is not read. Writes only the
// caller's buffers; allocates nothing. [any thread]
long scala_readline(void* unused, t_handle text, long length, long* position, char* line, long size,
                    char* is_float, char* is_numeric, char* truncated);

} // extern "C"
