// The host's memory service and small text helpers.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// A handle: the pointer to the bytes comes first, so that the handle itself
// can be used as a pointer to a pointer to the bytes.
struct Handle {
  char* bytes;
  t_count size;
};

// Why at least one byte: a block of size 0 is still a valid, distinct
// pointer that can be freed; callers never need to test for it.
size_t bytes_for(t_count size) {
  return size < 1 ? 1 : static_cast<size_t>(size);
}

} // namespace

extern "C" {

t_ptr sysmem_newptr(t_count size) {
  if (size < 0)
    return nullptr;
  return static_cast<t_ptr>(std::calloc(bytes_for(size), 1));
}

t_ptr sysmem_resizeptr(t_ptr block, t_count size) {
  if (size < 0)
    return nullptr;
  if (block == nullptr)
    return sysmem_newptr(size);
  return static_cast<t_ptr>(std::realloc(block, bytes_for(size)));
}

void sysmem_freeptr(void* block) {
  std::free(block);
}

t_handle sysmem_newhandle(t_count size) {
  if (size < 0)
    return nullptr;
  auto* h = static_cast<Handle*>(std::malloc(sizeof(Handle)));
  if (h == nullptr)
    return nullptr;
  h->bytes = static_cast<char*>(std::calloc(bytes_for(size), 1));
  if (h->bytes == nullptr) {
    std::free(h);
    return nullptr;
  }
  h->size = size;
  return &h->bytes;
}

t_err sysmem_resizehandle(t_handle handle, t_count size) {
  if (handle == nullptr || size < 0)
    return ERR_BAD_ARG;
  auto* h = reinterpret_cast<Handle*>(handle);
  auto* bytes = static_cast<char*>(std::realloc(h->bytes, bytes_for(size)));
  if (bytes == nullptr)
    return ERR_OUT_OF_MEM;
  // Bytes gained are zero-filled, as a new handle's are.
  if (size > h->size)
    std::memset(bytes + h->size, 0, static_cast<size_t>(size - h->size));
  h->bytes = bytes;
  h->size = size;
  return ERR_NONE;
}

t_count sysmem_handlesize(t_handle handle) {
  if (handle == nullptr)
    return 0;
  return reinterpret_cast<Handle*>(handle)->size;
}

void sysmem_freehandle(t_handle handle) {
  if (handle == nullptr)
    return;
  auto* h = reinterpret_cast<Handle*>(handle);
  std::free(h->bytes);
  std::free(h);
}

void sysmem_copyptr(const void* source, void* destination, t_count bytes) {
  if (source == nullptr || destination == nullptr || bytes <= 0)
    return;
  // memmove: an overlapping copy still gives the source's bytes.
  std::memmove(destination, source, static_cast<size_t>(bytes));
}

char* strncpy_zero(char* destination, const char* source, t_count size) {
  if (destination == nullptr || size < 1)
    return destination;
  t_count i = 0;
  if (source != nullptr)
    for (; i < size - 1 && source[i] != '\0'; ++i)
      destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}

long charset_isspace(char c) {
  switch (c) {
  case ' ':
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
    return 1;
  default:
    return 0;
  }
}

} // extern "C"
