// Library-internal: a compiler barrier over one object. Not installed.
#pragma once

namespace scala_detail {

// Tells the compiler that `object` may have been read and changed here, so
// that stores to it stay stores and later loads from it stay loads. Why:
// the kernels write a vector of offsets or indices to memory and load the
// table entries they point to one by one; without the barrier the compiler
// turns that back into moves out of the vector, which take more steps.
// Emits no instruction. [any thread]
template <class T> inline void compiler_barrier(T& object) {
  __asm__("" : "+m"(object));
}

} // namespace scala_detail
