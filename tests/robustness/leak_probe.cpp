// Leaks on purpose, so that the asan build can show that LeakSanitizer is
// on and sees what the host layer and the plug-in allocate: a block of host
// memory and a whole notehz~ object, both lost. The test that runs it passes
// only when LeakSanitizer reports them (see CMakeLists.txt).
#include <cstdio>

#include "support.h"

namespace {

// Where the lost pointers pass through, so that the compiler keeps the
// allocations; overwritten before the end.
void* volatile g_last = nullptr;

} // namespace

int main() {
  using namespace robustness;
  if (!load_notehz().empty()) {
    std::fprintf(stderr, "leak probe: notehz~ did not load\n");
    return 1;
  }
  g_last = sysmem_newptr(4321);
  g_last = make_notehz({S("werck3"), S("@mid"), L(61)}).release();
  g_last = nullptr;
  std::printf("leak probe: two allocations lost\n");
  return 0;
}
