// Host-internal: the JSON reader behind dictionary_read.
#pragma once

#include <string>

#include "wirrow/runtime.h"

namespace wirrow::detail {

// Reads the JSON file `file`, whose top level must be one object, into a
// new dictionary that the caller owns (*d, set only on success). Numbers,
// strings and booleans become entries, objects dictionaries, arrays atom
// arrays; a null value leaves its key out. ERR_READ when the file cannot be
// read, ERR_FORMAT when it is not such JSON, ERR_OUT_OF_MEM when memory runs
// out. [main thread]
t_err read_json(const std::string& file, t_dictionary** d);

} // namespace wirrow::detail
