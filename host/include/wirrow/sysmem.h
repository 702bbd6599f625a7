// The host's memory service and small text helpers.
#pragma once

#include "wirrow/types.h"

extern "C" {

// A block of `size` bytes, zero-filled; null when out of memory. Released
// with sysmem_freeptr. [main thread]
t_ptr sysmem_newptr(t_count size);
// Resizes a block, keeping its content; null (block untouched) on failure.
t_ptr sysmem_resizeptr(t_ptr block, t_count size);
void sysmem_freeptr(void* block);

// A handle to `size` bytes (a pointer to a pointer to the bytes), released
// with sysmem_freehandle. Its size is read with sysmem_handlesize and changed
// with sysmem_resizehandle, which may move the bytes (not the handle).
t_handle sysmem_newhandle(t_count size);
t_err sysmem_resizehandle(t_handle h, t_count size);
t_count sysmem_handlesize(t_handle h);
void sysmem_freehandle(t_handle h);

// Copies `bytes` bytes from source to destination (they may not overlap).
void sysmem_copyptr(const void* source, void* destination, t_count bytes);

// Copies at most size − 1 bytes of source into destination and always ends
// it with a zero byte (size ≥ 1). Returns destination. [any thread]
char* strncpy_zero(char* destination, const char* source, t_count size);

// Nonzero when c is white space: space, tab, line feed, vertical tab, form
// feed or carriage return. Any other value, negative bytes included, is not.
long charset_isspace(char c);

} // extern "C"
