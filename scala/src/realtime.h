// Library-internal: the bridge between the main thread's record and what
// the audio thread converts from. Not installed.
#pragma once

#include "scala/tuning.h"

// Rebuilds the immutable snapshot of what conversions and scala_ineffect
// read (offsets, map entries, header fields, period, tonic, base, the
// in-effect flag) from the record's fields and publishes it. Every main-
// thread change of such a field ends with it: scala_updateRefFreq calls it,
// and so must any other change (scale_name, custom_scale). Replaced
// snapshots are freed once no reader can hold them; this never waits.
// [main thread]
void scala_publish(t_scala* x);

// Clears the one-entry conversion cache (last_valid := 0) without a data
// race against a conversion running on another thread. [main thread]
void scala_clear_cache(t_scala* x);

// The reference frequency as the audio thread may read it: the base of the
// last published snapshot. [any thread] Lock-free, allocation-free.
double scala_published_base(t_scala* x);
