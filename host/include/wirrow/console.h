// The console.
#pragma once

extern "C" {

// Posts an error for an object: "CLASS: message", one line, where CLASS is
// the name of the object's class and the message is formatted as printf
// does. Goes to the console sink (standard error unless redirected, see
// runtime.h). [main thread]
void object_error(void* object, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Posts a line of information: "CLASS: message" (or the message alone for a
// null object).
void object_post(void* object, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // extern "C"
