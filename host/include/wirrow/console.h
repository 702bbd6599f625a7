// The console.
#pragma once

extern "C" {

// Posts an error for an object: "CLASS: message", one line, where CLASS is
// the name of the object's class (the message alone for a null object) and
// the message is formatted as printf does. Goes to the console sink
// (standard error unless redirected, see runtime.h). The text is copied;
// the caller keeps its arguments. [main thread]
void object_error(void* object, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Posts a line of information: "CLASS: message" (or the message alone for a
// null object), formatted as printf does, to the console sink. The text is
// copied; the caller keeps its arguments. [main thread]
void object_post(void* object, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // extern "C"
