// Preloaded into wirrow-live by the burst test (LD_PRELOAD): counts the
// calls of malloc, calloc, realloc and free made on the JACK process
// thread inside the process callback, the cycles run and the longest
// callback in nanoseconds. It wraps the callback the program registers, so
// the program itself carries no test code. At exit it writes "CYCLES
// ALLOCATIONS LONGEST" to the file named by WIRROW_CYCLE_COUNTS.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jack/jack.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long> cycles{0};
std::atomic<long> calls{0};
std::atomic<long> longest{0};
// Static TLS: safe to touch from inside malloc.
__attribute__((tls_model("initial-exec"))) thread_local bool in_cycle = false;

JackProcessCallback program_callback = nullptr;
void* program_argument = nullptr;

long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

int counted(jack_nframes_t frames, void*) {
  const long start = now_ns();
  in_cycle = true;
  const int r = program_callback(frames, program_argument);
  in_cycle = false;
  const long took = now_ns() - start;
  if (took > longest.load(std::memory_order_relaxed))
    longest.store(took, std::memory_order_relaxed);
  cycles.fetch_add(1, std::memory_order_relaxed);
  return r;
}

void note() {
  if (in_cycle)
    calls.fetch_add(1, std::memory_order_relaxed);
}

struct Report {
  ~Report() {
    if (const char* file = std::getenv("WIRROW_CYCLE_COUNTS"))
      if (std::FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%ld %ld %ld\n", cycles.load(), calls.load(), longest.load());
        std::fclose(f);
      }
  }
} report;

} // namespace

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
  using Real = int (*)(jack_client_t*, JackProcessCallback, void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
  program_callback = callback;
  program_argument = arg;
  return real(client, counted, nullptr);
}

void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p != nullptr)
    note();
  __libc_free(p);
}
}
