// Whether a sanitizer watches this build, for tests that size their work
// to it or leave a check to it (LeakSanitizer judges memory instead of the
// resident size; ThreadSanitizer runs ten times slower).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define WIRROW_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WIRROW_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WIRROW_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIRROW_TEST_ASAN 1
#endif
#endif

namespace test_support {

#ifdef WIRROW_TEST_TSAN
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#ifdef WIRROW_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

} // namespace test_support
