// Counting allocation functions, for tests that show a routine allocates
// and frees nothing. Linking the object library wirrow_test_allocations
// replaces the process's global operator new and delete (every form) and,
// outside builds whose sanitizer owns the allocator, malloc and friends
// too; they count while counting is on and otherwise behave as usual.
// Why an object library: a replaced operator new must be linked into the
// binaries that want it and into no other.
#pragma once

#include "support/sanitizers.h"

// 1 where a sanitizer owns the allocator (AddressSanitizer, ThreadSanitizer):
// there the C allocator is not replaced, and its calls are not counted.
#if defined(WIRROW_TEST_ASAN) || defined(WIRROW_TEST_TSAN)
#define WIRROW_TEST_SANITIZED_ALLOCATOR 1
#else
#define WIRROW_TEST_SANITIZED_ALLOCATOR 0
#endif

namespace test_support::allocations {

// The calls counted since counting last started. Null pointers freed or
// deleted are not counted.
struct Counts {
  long news = 0;    // operator new and new[], every form
  long deletes = 0; // operator delete and delete[], every form
  long mallocs = 0; // malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign
  long frees = 0;   // free
};

// Sets the counts to 0 and starts counting, on every thread of the process.
// [any thread]
void start();

// Stops counting and returns what was counted since start(). [any thread]
Counts stop();

} // namespace test_support::allocations
