// Symbols: interned names compared by identity.
#pragma once

#include "wirrow/types.h"

extern "C" {

// One interned handle per text. Its first field is its text, which stays
// valid for the life of the process. Symbols are never freed.
struct t_symbol {
  const char* s_name;
};

// The symbol of a text: the same pointer for the same text, every time.
// Null text gives the empty symbol. [any thread] Safe to call concurrently;
// takes a lock and may allocate, so not from the audio thread.
t_symbol* gensym(const char* text);

// The symbol of a text, as gensym gives it: the host would translate it
// for display, ours keeps it as it is. [any thread] Safe to call
// concurrently; takes a lock and may allocate, so not from the audio thread.
t_symbol* gensym_tr(const char* text);

// The host's table of predefined symbols, filled once by the host.
struct t_common_symbols {
  t_symbol* s_empty;   // "" : the absence of a name
  t_symbol* s_none;    // "none" : the word a user types to clear a name
  t_symbol* s_atom;    // "atom" : attribute type, a list of atoms
  t_symbol* s_long;    // "long" : attribute type, a 64-bit integer
  t_symbol* s_float64; // "float64" : attribute type, a 64-bit float
  t_symbol* s_symbol;  // "symbol" : attribute type, a symbol
};

// The table of predefined symbols; the pointer and its content stay valid
// for the life of the process. [any thread]
t_common_symbols* common_symbols_gettable(void);

} // extern "C"
