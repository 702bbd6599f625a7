// Keyboard-map files: the mapname attribute, the map-file parser and its
// line reader.
#include "scala/mapfile.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scala/attributes.h"
#include "scala/kbm.h"
#include "scala/keymap.h"

#include "common.h"

using scala_detail::empty_symbol;
using scala_detail::none_symbol;
using scala_detail::owner_tuning;

namespace {

// What one line read gave: the flags of scala_readline and the number of
// bytes kept in the buffer (a line may hold zero bytes, which the text of a
// C string cannot tell apart from its end).
struct LineRead {
  bool at_end = false; // the text is used up
  bool is_float = false;
  bool is_numeric = false;
  bool truncated = false;
  long kept = 0;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the line at *position into `line` (`size` bytes), keeping at most
// size − 1 bytes and a terminating zero. Bytes past the buffer are skipped
// up to the line break and do not count for the flags.
LineRead read_line(const char* text, long length, long* position, char* line, long size) {
  LineRead r;
  const long room = size > 0 ? size - 1 : 0; // bytes of text the buffer can keep
  long p = *position;
  if (text == nullptr || length < 0) {
    length = 0;
  }
  if (p < 0) {
    p = 0;
  }
  if (p >= length) {
    if (size > 0) {
      line[0] = '\0';
    }
    *position = p;
    r.at_end = true;
    return r;
  }
  r.is_numeric = true;
  while (true) {
    if (p >= length) {
      r.at_end = true;
      break;
    }
    const char c = text[p++];
    if (c == '\n' || c == '\r') {
      break;
    }
    if (r.kept >= room) {
      r.truncated = true;
      continue;
    }
    line[r.kept++] = c;
    if (c == '.') {
      r.is_float = true;
    } else if (!is_digit(c) && charset_isspace(c) == 0) {
      r.is_numeric = false;
    }
  }
  // Numeric means "not empty": an empty line, and a line of which nothing
  // could be kept, is not.
  if (r.kept == 0) {
    r.is_numeric = false;
  }
  if (size > 0) {
    line[r.kept] = '\0';
  }
  *position = p;
  return r;
}

// The value of a numeric line (digits, points and white space only), as a
// float atom when it holds a point and as an integer atom otherwise; false
// when no value can be taken from it.
// Decided here: a line from which no number can be scanned (white space
// only, or points and white space only) and a number too large for its type
// (a float that overflows, an integer outside the signed 32-bit range) are
// refused as unrecognized lines, so that no value that was never set is
// appended. Why strtod/strtol and not sscanf: they scan exactly as "%lf"
// and "%d" do (leading white space skipped, the rest of the line ignored)
// and, unlike sscanf, report a value out of range.
bool numeric_value(const char* line, bool is_float, t_atom* out) {
  char* end = nullptr;
  errno = 0;
  if (is_float) {
    const double v = std::strtod(line, &end);
    if (end == line || !std::isfinite(v)) {
      return false;
    }
    atom_setfloat(out, v);
    return true;
  }
  const long v = std::strtol(line, &end, 10);
  if (end == line || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  atom_setlong(out, v);
  return true;
}

// One line of a map file as the mapname loader sees it.
enum class LineKind { comment, blank, value, refused };

// Classifies the line read into `line` (r.kept bytes) and, for a value,
// sets *out.
// Decided here, for every loader of map files alike: a remark after a
// value ("60 ! middle C", "x ! silent key") is taken, as is an empty or
// blank line after the last value. Real files carry both, the format's
// own comment lines may stand anywhere, and a file refused for what a
// musician cannot see helps no one. An empty line among the values stays
// refused: it reads as a missing value, and a key that plays nothing is
// written "x".
LineKind classify(const char* line, const LineRead& r, t_atom* out) {
  if (line[0] == '!')
    return LineKind::comment; // however long: its first character is all that counts
  // Decided here: a line longer than the buffer is refused as an
  // unrecognized line, its first SCALA_LINE_BUFFER − 1 bytes quoted; no
  // value is taken from a line that was not read whole.
  if (r.truncated)
    return LineKind::refused;
  std::string_view value(line, static_cast<std::size_t>(r.kept));
  bool is_float = r.is_float;
  bool is_numeric = r.is_numeric;
  if (const std::size_t bang = value.find('!'); bang != std::string_view::npos) {
    std::size_t end = bang;
    while (end > 0 && charset_isspace(value[end - 1]) != 0)
      --end;
    if (end > 0) {
      // A remark after a value: the value alone is read, its flags anew.
      value = value.substr(0, end);
      is_float = value.find('.') != std::string_view::npos;
      is_numeric = true;
      for (char c : value)
        if (!is_digit(c) && c != '.' && charset_isspace(c) == 0)
          is_numeric = false;
    }
  }
  bool blank = true;
  for (char c : value)
    if (charset_isspace(c) == 0)
      blank = false;
  if (blank)
    return LineKind::blank;
  if (is_numeric)
    return numeric_value(std::string(value).c_str(), is_float, out) ? LineKind::value
                                                                    : LineKind::refused;
  if (value == "x" || value == "X") {
    // Why not gensym and compare with ps_x / ps_X: that would intern
    // every refused line for the life of the process.
    atom_setlong(out, -1);
    return LineKind::value;
  }
  return LineKind::refused;
}

} // namespace

namespace wirrow::kbm {

MapScan scan_map(const char* bytes, long length, bool first_only) {
  MapScan scan;
  // On the heap: 32 KiB is more than a host's main-thread stack should give.
  std::vector<char> line(SCALA_LINE_BUFFER);
  long p = 0;
  int number = 0;
  int blank_line = 0; // the first blank line since the last value, or 0
  std::string blank_text;
  while (bytes != nullptr && p < length) {
    ++number;
    const LineRead r = read_line(bytes, length, &p, line.data(), SCALA_LINE_BUFFER);
    t_atom a{};
    const LineKind kind = classify(line.data(), r, &a);
    if (kind == LineKind::blank && blank_line == 0) {
      blank_line = number;
      blank_text.assign(line.data(), static_cast<std::size_t>(r.kept));
    }
    if (kind == LineKind::value && blank_line != 0) {
      scan.refused.push_back({blank_line, blank_text});
      if (first_only)
        return scan;
    }
    if (kind == LineKind::value) {
      blank_line = 0;
      scan.values.push_back(a);
      scan.lines.push_back(number);
    } else if (kind == LineKind::refused) {
      scan.refused.push_back({number, line.data()});
      if (first_only)
        return scan;
    }
    if (r.at_end)
      break;
  }
  scan.last_line = number;
  return scan;
}

} // namespace wirrow::kbm

namespace {

struct HandleFree {
  void operator()(char** h) const { sysmem_freehandle(h); }
};
struct ObjectFree {
  void operator()(void* o) const { object_free(o); }
};
using unique_handle = std::unique_ptr<char*, HandleFree>;
using unique_atomarray = std::unique_ptr<t_atomarray, ObjectFree>;

// Returns the tuning object to the default map list and forgets the file
// name; announces nothing.
void reset_map(t_scala* x) {
  unique_atomarray list(scala_makedefaultKBM());
  if (list) {
    scala_updateMap(x, list.get());
  }
  x->map_name = empty_symbol();
}

} // namespace

extern "C" {

long scala_readline(void*, t_handle text, long length, long* position, char* line, long size,
                    char* is_float, char* is_numeric, char* truncated) {
  const char* bytes = text != nullptr ? *text : nullptr;
  const LineRead r = read_line(bytes, length, position, line, size);
  *is_float = r.is_float ? 1 : 0;
  *is_numeric = r.is_numeric ? 1 : 0;
  if (truncated != nullptr) {
    *truncated = r.truncated ? 1 : 0;
  }
  return r.at_end ? 1 : 0;
}

long scala_parsemapfile(t_scala* x, const char* name, t_handle text, long length,
                        t_atomarray* out) {
  const char* bytes = text != nullptr ? *text : nullptr;
  t_object* owner = x != nullptr ? x->owner : nullptr;
  const wirrow::kbm::MapScan scan = wirrow::kbm::scan_map(bytes, length, true);
  // The values before a refused line are appended all the same, as the
  // caller's list has always been filled line by line.
  for (const t_atom& a : scan.values)
    if (atomarray_appendatom(out, &a) != ERR_NONE)
      return -1; // out of memory: a list with a line missing must not be installed
  if (!scan.refused.empty()) {
    object_error(owner, "%s: unrecognized line in map file: %s", name,
                 scan.refused.front().reason.c_str());
    return -1;
  }
  return 0;
}

t_err scala_getattr_mapname(t_object* owner, void*, t_count* ac, t_atom** av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr || atom_alloc(ac, av, nullptr) != ERR_NONE) {
    *ac = 0;
    return 0;
  }
  atom_setsym(*av, x->map_name);
  return 0;
}

t_err scala_setattr_mapname(t_object* owner, void*, t_count ac, t_atom* av) {
  t_scala* x = owner_tuning(owner);
  if (x == nullptr) {
    return 0;
  }
  if (ac <= 0 || av == nullptr) {
    reset_map(x);
    return 0;
  }
  if (av[0].a_type != A_SYM) {
    return 0;
  }
  t_symbol* given = av[0].a_w.w_sym;
  if (given == none_symbol()) {
    reset_map(x);
    return 0;
  }

  // The name as given, cut to the buffer, is what messages quote; the
  // search rewrites its own copy to the name of the file found.
  char name[SCALA_NAME_BUFFER];
  strncpy_zero(name, given->s_name, SCALA_NAME_BUFFER);
  static_assert(static_cast<long>(SCALA_NAME_BUFFER) <= static_cast<long>(MAX_PATH_CHARS));
  char found[MAX_PATH_CHARS];
  strncpy_zero(found, name, MAX_PATH_CHARS);
  short path = 0;
  t_fourcc type = 0;
  if (locatefile_extended(found, &path, &type, nullptr, 0) != 0) {
    object_error(x->owner, "%s: can't find file", name);
    return 0;
  }

  // Decided here: a file that is found but cannot be opened or read posts
  // "NAME: can't read file" and changes nothing; no text is parsed.
  unique_handle text(sysmem_newhandle(0));
  unique_atomarray list(atomarray_new(0, nullptr));
  t_filehandle fh = nullptr;
  if (!text || !list || path_opensysfile(found, path, &fh, PATH_READ_PERM) != 0) {
    object_error(x->owner, "%s: can't read file", name);
    return 0;
  }
  const t_err read = sysfile_readtextfile(fh, text.get(), 0, TEXT_LB_UNIX);
  sysfile_close(fh);
  if (read != ERR_NONE) {
    object_error(x->owner, "%s: can't read file", name);
    return 0;
  }

  // Every loader of map files tells the same problems (kbm.h), in line
  // order: those this loader refuses the file for as errors, the rest as
  // warnings. "NAME:LINE: error: REASON", as wirrow and Pd tell a file's
  // problems; "NAME: error: REASON" for the file as a whole.
  const t_count size = sysmem_handlesize(text.get());
  const std::string_view bytes(size > 0 ? *text.get() : "", static_cast<std::size_t>(size));
  for (const wirrow::kbm::Finding& f : wirrow::kbm::review_kbm_text(bytes)) {
    const bool refused = (f.refused_by & wirrow::kbm::mapname_loader) != 0;
    // The loaders that refuse it, when some other loader takes the file. A
    // zero byte of the file is shown, not taken for the end of the line.
    std::string reason;
    for (char c : f.reason) {
      reason += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    if (f.refused_by != 0 && f.refused_by != wirrow::kbm::all_loaders) {
      reason += " (" + wirrow::kbm::refused_by_text(f.refused_by) + ")";
    }
    const char* kind = refused ? "error" : "warning";
    if (f.line > 0) {
      (refused ? object_error : object_post)(x->owner, "%s:%d: %s: %s", name, f.line, kind,
                                             reason.c_str());
    } else {
      (refused ? object_error : object_post)(x->owner, "%s: %s: %s", name, kind, reason.c_str());
    }
  }
  // A line it cannot read changes nothing.
  const wirrow::kbm::MapScan scan = wirrow::kbm::scan_map(bytes.data(), size, true);
  if (!scan.refused.empty()) {
    return 0;
  }
  for (const t_atom& a : scan.values) {
    if (atomarray_appendatom(list.get(), &a) != ERR_NONE) {
      return 0; // out of memory: a list with a line missing must not be installed
    }
  }
  // A list that the installation refuses (too short, say) leaves the map
  // as it was; the name is taken and the attributes announced all the same.
  if (scala_updateMap(x, list.get()) != 0) {
    if (const char* notice = scala_detail::waiting_map_notice(x)) {
      object_post(x->owner, "%s: %s", name, notice);
    }
  }
  x->map_name = given;
  scala_touch_map(x);
  object_attr_touch(x->owner, gensym("mid"));
  object_attr_touch(x->owner, gensym("ref"));
  object_attr_touch(x->owner, gensym("base"));
  return 0;
}

} // extern "C"
