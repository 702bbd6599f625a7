/*
 * Puts a counting step in front of the process's allocation functions. The operator new forms
 * funnel into allocate or allocate_aligned and the operator delete forms into release; these call
 * the C functions, which are themselves replaced further down unless a sanitizer owns the
 * allocator. One new expression can therefore add 1 to the new count and 1 to the malloc count.
 * The four counters and the flag are shared by the whole process, so start() and stop() must
 * bracket the measured code and cannot be nested.
 */
#include "support/allocations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized atomics: they are ready before any dynamic initializer runs, so an
// allocation made during static start-up finds them usable.
std::atomic<bool> g_counting{false};
std::atomic<long> g_new_calls{0};
std::atomic<long> g_delete_calls{0};
std::atomic<long> g_malloc_calls{0};
std::atomic<long> g_free_calls{0};

// Runs inside every allocation function here, so it must not allocate itself or it would recurse.
// Relaxed order is enough because each counter is a tally on its own and no other data is
// published through it.
void count(std::atomic<long>& counter) {
  if (g_counting.load(std::memory_order_relaxed)) {
    counter.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  count(g_new_calls);
  // malloc(0) may return null, which the check below would take for exhaustion, while operator new
  // must give a non-null pointer; so a request for 0 bytes asks for 1.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  count(g_new_calls);
  void* p = nullptr;
  // posix_memalign refuses an alignment smaller than a pointer: with 8-byte pointers, a request
  // for 4 is raised to 8.
  const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
  if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return p;
}

// Serves every operator delete form, since free accepts blocks from both malloc and
// posix_memalign. The size and alignment passed to delete are not needed.
void release(void* p) {
  if (p != nullptr) {
    count(g_delete_calls);
  }
  std::free(p);
}

} // namespace

namespace test_support::allocations {

void start() {
  // The counters are cleared before the flag goes up, so the new count starts from 0 rather than
  // losing calls to a late reset.
  g_new_calls = 0;
  g_delete_calls = 0;
  g_malloc_calls = 0;
  g_free_calls = 0;
  g_counting = true;
}

Counts stop() {
  g_counting = false;
  return {g_new_calls.load(), g_delete_calls.load(), g_malloc_calls.load(), g_free_calls.load()};
}

} // namespace test_support::allocations

// ---- the replaced allocation functions --------------------------------------

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// The nothrow forms turn the helper's bad_alloc into null; letting it leave a noexcept function
// would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
// The language calls the nothrow delete forms when a constructor throws after a nothrow new, so
// they must release memory like the others.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}

#if !WIRROW_TEST_SANITIZED_ALLOCATOR
// The C allocator of the whole process, the host layer and any loaded
// module included, counted on its way to the C library's own functions.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  count(g_malloc_calls);
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count(g_malloc_calls);
  return __libc_calloc(n, size);
}
// Counts one malloc call whatever the arguments; a block freed or moved inside the C library does
// not reach the free below and adds nothing to its count.
void* realloc(void* p, std::size_t size) {
  count(g_malloc_calls);
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  count(g_malloc_calls);
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  count(g_malloc_calls);
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  count(g_malloc_calls);
  // Goes straight to the C library rather than through memalign above, which would count the call
  // twice. On failure *out is left untouched.
  void* p = __libc_memalign(align, size);
  if (p == nullptr) {
    return ENOMEM;
  }
  *out = p;
  return 0;
}
void free(void* p) {
  if (p != nullptr) {
    count(g_free_calls);
  }
  __libc_free(p);
}
} // extern "C"
#endif
