// Scale text export in the layout of a Scala scale file.
#pragma once

#include "scala/tuning.h"

extern "C" {

enum : long { SCALA_TEXT_BLOCK = 3000 }; // bytes of the block first obtained

// Writes the installed scale list as text (CR LF line ends, zero-terminated)
// into a new block of host memory and sets *text to it; the caller releases
// it with sysmem_freeptr. The block grows to fit the whole text. When the
// object holds no scale list, or the host cannot supply the block, *text is
// left as it was. [main thread]
void scala_scaletostring(t_scala* x, char** text);

} // extern "C"
