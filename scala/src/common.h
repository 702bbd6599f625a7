// Library-internal: what several of the tuning library's sources need.
// Not installed.
#pragma once

#include "scala/tuning.h"

namespace scala_detail {

// The owner's tuning object through its method "getscala", or null when the
// owner holds none. Why the null check on ps_getscala: it is interned when
// the first tuning object is created; before that no owner can hold one.
// [any thread] Allocation-free: the base getter runs on the audio thread.
inline t_scala* owner_tuning(t_object* owner) {
  if (owner == nullptr || ps_getscala == nullptr)
    return nullptr;
  return static_cast<t_scala*>(object_method_imp(owner, ps_getscala, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The empty and the none symbol of the common table, which is made first
// when it does not exist yet. [main thread]
inline t_symbol* empty_symbol() {
  if (s_common_symbols == nullptr)
    common_symbols_init();
  return s_common_symbols->s_empty;
}

inline t_symbol* none_symbol() {
  if (s_common_symbols == nullptr)
    common_symbols_init();
  return s_common_symbols->s_none;
}

// Loads the named scale and installs its list (scala_updateScale), then
// announces the owner's "scale": the callers of scala_loadnamedscale in
// the library. A failed load changes and announces nothing. [main thread]
void load_and_install(t_scala* x, t_symbol* name);

// The words a map gets when it is installed on the default scale: with no
// scale set, the middle note at 60 and the reference note at 69, the
// tuning plays twelve-tone equal temperament at 440 Hz and the map waits.
// Null when the map takes effect now. [main thread]
const char* waiting_map_notice(const t_scala* x);

} // namespace scala_detail
