// The map-file parser and its line reader on any bytes, then the mapname
// setter on the same bytes as a file.
//
// Checks: the line reader always ends, never keeps more than its buffer
// holds, and describes each line truly (its flags, its text when not cut);
// the parser appends one atom per line that is not a comment when it
// succeeds; an accepted list converts like any tuning (see exercise).
#include <cstring>
#include <vector>

#include "support.h"

namespace {

bool is_numeric_byte(char c) {
  return (c >= '0' && c <= '9') || c == '.' || charset_isspace(c) != 0;
}

// Reads the whole text with a buffer of `size` bytes, checking each line
// against the text; returns the number of lines that are neither comments
// nor blank, counted as the parser counts them.
long check_lines(char** text, long length, long size) {
  std::vector<char> line(static_cast<size_t>(size) + 1, '\x7f');
  long position = 0;
  long non_comment = 0;
  for (long calls = 0;; ++calls) {
    fuzz::require(calls <= length + 1, "the line reader ends");
    const long start = position;
    char is_float = 0;
    char is_numeric = 0;
    char truncated = 0;
    const long done = scala_readline(nullptr, text, length, &position, line.data(), size, &is_float,
                                     &is_numeric, &truncated);
    fuzz::require(line[static_cast<size_t>(size)] == '\x7f', "the line reader stays in its buffer");
    const size_t kept = std::strlen(line.data());
    fuzz::require(kept <= static_cast<size_t>(size - 1), "a line fits its buffer");
    fuzz::require(position >= start && position <= length, "the position moves forward");
    if (start >= length) {
      fuzz::require(done == 1 && kept == 0 && !is_float && !is_numeric, "an empty rest is the end");
      return non_comment;
    }
    fuzz::require(position > start, "a line read consumes bytes");
    // The line's own bytes, up to its line break or the end of the text.
    long end = start;
    while (end < length && (*text)[end] != '\n' && (*text)[end] != '\r')
      ++end;
    const long whole = end - start;
    fuzz::require(position == (end < length ? end + 1 : end), "the line break is consumed");
    fuzz::require(done == (end >= length ? 1 : 0), "the end of the text is reported");
    fuzz::require((truncated != 0) == (whole > size - 1), "a cut line is reported as cut");
    // A zero byte inside the line ends its C string early; compare the
    // bytes before it.
    fuzz::require(std::memcmp(line.data(), *text + start, kept) == 0,
                  "the line is kept as written");
    bool numeric = kept > 0 && whole > 0;
    bool point = false;
    for (long k = 0; k < std::min(whole, size - 1); ++k) {
      const char c = (*text)[start + k];
      numeric = numeric && is_numeric_byte(c);
      point = point || c == '.';
    }
    if (std::min(whole, size - 1) > 0 && kept == static_cast<size_t>(std::min(whole, size - 1))) {
      fuzz::require((is_numeric != 0) == numeric, "the numeric flag is true");
      fuzz::require((is_float != 0) == point, "the float flag is true");
    }
    // A blank line (empty, or white space alone) gives no value: the
    // parser takes it only after the last value and refuses it before one.
    bool blank = true;
    for (long k = 0; k < whole; ++k)
      blank = blank && charset_isspace((*text)[start + k]) != 0;
    if (!blank && (*text)[start] != '!')
      ++non_comment;
    if (done)
      return non_comment;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::Owner* const owner = fuzz::shared_owner();
  t_scala* x = owner->x();
  const long length = static_cast<long>(size);

  t_handle text = sysmem_newhandle(length);
  if (size > 0)
    std::memcpy(*text, data, size);

  // A small buffer, chosen by the first byte, cuts lines; the parser's own
  // buffer size reads them whole.
  const long small = 1 + (size > 0 ? data[0] % 16 : 0);
  check_lines(text, length, small);
  const long lines = check_lines(text, length, SCALA_LINE_BUFFER);

  t_atomarray* list = atomarray_new(0, nullptr);
  const long parsed = scala_parsemapfile(x, "fuzz.kbm", text, length, list);
  fuzz::require(parsed == 0 || parsed == -1, "the parser gives 0 or -1");
  if (parsed == 0) {
    fuzz::require(atomarray_getsize(list) == lines, "one atom per line that is not a comment");
    scala_updateMap(x, list);
    fuzz::exercise(x, {});
  }
  object_free(list);
  sysmem_freehandle(text);

  // The same bytes as a map file, through the attribute a user sets: found,
  // read with Unix line breaks, parsed and installed, or refused.
  const std::string file = fuzz::write_scratch("fuzz.kbm", {data, size});
  t_atom name;
  atom_setsym(&name, gensym(file.c_str()));
  object_attr_setvalueof(owner->object(), gensym("mapname"), 1, &name);
  fuzz::exercise(x, {});
  // Back to the default map for the next input.
  object_attr_setvalueof(owner->object(), gensym("mapname"), 0, nullptr);
  return 0;
}
