// Everything a plug-in may call of the host.
#pragma once

#include "wirrow/atom.h"
#include "wirrow/atomarray.h"
#include "wirrow/console.h"
#include "wirrow/dictionary.h"
#include "wirrow/dsp.h"
#include "wirrow/file.h"
#include "wirrow/object.h"
#include "wirrow/symbol.h"
#include "wirrow/sysmem.h"
#include "wirrow/types.h"

// The entry point every plug-in module exports; the host calls it once
// after loading the module. [main thread]
extern "C" void ext_main(void* reserved);
