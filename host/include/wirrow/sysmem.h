// The host's memory service and small text helpers.
#pragma once

#include "wirrow/types.h"

extern "C" {

// Why [main thread] for the allocating calls: they allocate, which the
// audio thread never does; they are the C library's allocator underneath
// and no lock of the host's is taken.

// A block of `size` bytes, zero-filled; null when out of memory or for a
// negative size. The caller owns it and releases it with sysmem_freeptr.
// [main thread]
t_ptr sysmem_newptr(t_count size);
// Resizes a block (a null block: a new one), keeping its content; the
// result replaces the block, which is then no longer valid. Null (block
// untouched, still the caller's) on failure. [main thread]
t_ptr sysmem_resizeptr(t_ptr block, t_count size);
// Releases a block of sysmem_newptr or sysmem_resizeptr; null is ignored.
// [main thread]
void sysmem_freeptr(void* block);

// A handle to `size` bytes, zero-filled (a pointer to a pointer to the
// bytes). The caller owns it and releases it with sysmem_freehandle. Null
// when out of memory. [main thread]
t_handle sysmem_newhandle(t_count size);
// Changes a handle's size, keeping its content and zero-filling bytes
// gained; may move the bytes, never the handle. ERR_NONE, ERR_BAD_ARG,
// ERR_OUT_OF_MEM (handle unchanged). [main thread]
t_err sysmem_resizehandle(t_handle h, t_count size);
// The size of a handle's bytes; 0 for a null handle. [any thread]
t_count sysmem_handlesize(t_handle h);
// Releases a handle and its bytes; null is ignored. [main thread]
void sysmem_freehandle(t_handle h);

// Copies `bytes` bytes from source to destination (they may not overlap).
// Allocates nothing. [any thread]
void sysmem_copyptr(const void* source, void* destination, t_count bytes);

// Copies at most size − 1 bytes of source into destination and always ends
// it with a zero byte (size ≥ 1). Returns destination. [any thread]
char* strncpy_zero(char* destination, const char* source, t_count size);

// Nonzero when c is white space: space, tab, line feed, vertical tab, form
// feed or carriage return. Any other value, negative bytes included, is not.
// [any thread]
long charset_isspace(char c);

} // extern "C"
