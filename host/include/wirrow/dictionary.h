// Dictionaries read from JSON files.
#pragma once

#include "wirrow/atomarray.h"

extern "C" {

struct t_dictionary;

// Reads a JSON file `name` in folder `path` (path 0: `name` as it stands)
// into a new dictionary owned by the caller (release with object_free).
// JSON objects become dictionaries, arrays of numbers and strings atom
// arrays, integers that fit 64 bits integer atoms, other numbers float
// atoms, strings symbols. A duplicate key keeps the last value.
// Returns ERR_NOT_FOUND for a missing file, ERR_READ when it can't be read,
// ERR_FORMAT for malformed JSON or a top level that is not an object; then
// *d is untouched. [main thread]
t_err dictionary_read(const char* name, short path, t_dictionary** d);

// A new empty dictionary, owned by the caller.
t_dictionary* dictionary_new(void);

// Sets *value to the dictionary held under key; leaves it untouched and
// returns ERR_NOT_FOUND when the key is absent or holds something else.
// The value stays owned by d. [any thread] once built.
t_err dictionary_getdictionary(const t_dictionary* d, t_symbol* key, void** value);

// Sets *value to the atom array held under key; as above.
t_err dictionary_getatomarray(const t_dictionary* d, t_symbol* key, void** value);

// Other readers: an integer, float or symbol entry; ERR_NOT_FOUND otherwise.
t_err dictionary_getlong(const t_dictionary* d, t_symbol* key, long* value);
t_err dictionary_getfloat(const t_dictionary* d, t_symbol* key, double* value);
t_err dictionary_getsym(const t_dictionary* d, t_symbol* key, t_symbol** value);

// The number of entries and the key at an index, in file order; null
// outside. [any thread]
t_count dictionary_getentrycount(const t_dictionary* d);
t_symbol* dictionary_getkey(const t_dictionary* d, t_count index);

// Writers, for tools that build dictionaries: the dictionary takes over the
// value (dictionaries and atom arrays). Replacing a key frees its old value.
t_err dictionary_appenddictionary(t_dictionary* d, t_symbol* key, t_dictionary* value);
t_err dictionary_appendatomarray(t_dictionary* d, t_symbol* key, t_atomarray* value);
t_err dictionary_appendlong(t_dictionary* d, t_symbol* key, long value);
t_err dictionary_appendfloat(t_dictionary* d, t_symbol* key, double value);
t_err dictionary_appendsym(t_dictionary* d, t_symbol* key, t_symbol* value);

} // extern "C"
