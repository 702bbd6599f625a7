#include "scala/kbm.h"

#include "textfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace wirrow::kbm {

namespace {

// Trimming, words, quoting and lines as the scale reader has them too.
using namespace textfile;

const char* const header_names[7] = {
    "map size",       "first note",          "last note",           "middle note",
    "reference note", "reference frequency", "formal octave degree"};

std::string value_name(std::size_t index) {
  if (index < 7)
    return header_names[index];
  return "mapping entry " + std::to_string(index - 7);
}

struct Reader {
  Map map;
  int blank_line = 0; // the first empty line since the last value, or 0
  int extra_line = 0; // the line of the first entry beyond the map size, or 0

  void error(int line, std::string reason) { map.errors.push_back({line, std::move(reason)}); }
  void warn(int line, std::string reason) { map.warnings.push_back({line, std::move(reason)}); }

  // A whole number without a sign for the value at `index`; "x" for an
  // entry. False after an error.
  bool integer_value(std::string_view word, int line, std::size_t index) {
    const std::string name = value_name(index);
    if (word == "x" || word == "X") {
      if (index < 7) {
        error(line, name + ": \"x\" stands only for a mapping entry");
        return false;
      }
      map.list.push_back(long_atom(-1));
      return true;
    }
    if (word.front() == '-' || word.front() == '+') {
      error(line, name + " must be a whole number without a sign, not " + quoted(word));
      return false;
    }
    long value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    const bool digits_only = word.find_first_not_of("0123456789") == std::string_view::npos;
    if ((ec == std::errc() && end == word.data() + word.size()) ||
        (digits_only && ec == std::errc::result_out_of_range)) {
      if (ec != std::errc() || value > INT32_MAX) {
        error(line, name + " too large: " + quoted(word));
        return false;
      }
    } else {
      // "60.0": a whole number written with a point reads as one.
      double d = 0;
      auto [dend, dec] =
          std::from_chars(word.data(), word.data() + word.size(), d, std::chars_format::fixed);
      if (dec != std::errc() || dend != word.data() + word.size() || std::floor(d) != d ||
          d > INT32_MAX) {
        error(line, name + " must be a whole number, not " + quoted(word));
        return false;
      }
      value = static_cast<long>(d);
      warn(line, name + " " + std::string(word) + " is read as " + std::to_string(value));
    }
    if (index >= 1 && index <= 4 && value > 127) {
      error(line, name + " " + std::to_string(value) + " lies outside 0 to 127");
      return false;
    }
    map.list.push_back(long_atom(value));
    return true;
  }

  bool frequency_value(std::string_view word, int line) {
    double value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || word.front() == '+') {
      error(line, "reference frequency expected, found " + quoted(word));
      return false;
    }
    if (!(value > 0) || !std::isfinite(value)) {
      error(line, "the reference frequency must be above 0, not " + quoted(word));
      return false;
    }
    if (word.find_first_of("eE") != std::string_view::npos)
      warn(line, "reference frequency in exponent form");
    map.list.push_back(float_atom(value));
    return true;
  }

  bool value(std::string_view word, int line) {
    if (blank_line != 0) {
      error(blank_line, "an empty line among the values (a key that plays nothing is \"x\")");
      return false;
    }
    const std::size_t index = map.list.size();
    if (index >= 7 && static_cast<long>(index - 7) == map.list[0].a_w.w_long)
      extra_line = line;
    const bool ok = index == 5 ? frequency_value(word, line) : integer_value(word, line, index);
    if (ok)
      map.lines.push_back(line);
    return ok;
  }

  bool line(std::string_view text, int number) {
    const std::string_view t = trim(text);
    if (t.empty()) {
      if (blank_line == 0)
        blank_line = number;
      return true;
    }
    if (t.front() == '!') {
      if (text.front() != '!')
        warn(number, "white space before the \"!\" of a comment");
      return true;
    }
    const std::string_view word = first_word(t);
    const std::string_view rest = trim(t.substr(word.size()));
    if (!value(word, number))
      return false;
    // A remark after a value is taken by every loader (see scan_map).
    if (!rest.empty() && rest.front() != '!') {
      warn(number, "text after the value is ignored: " + quoted(rest));
    } else if ((word == "x" || word == "X") && rest.empty() && word.size() != text.size()) {
      warn(number, "white space around \"x\"");
    }
    return true;
  }
};

// The reader's own view of the bytes: the list and the problems it finds.
Map read_map(std::string_view bytes) {
  Reader r;
  if (bytes.starts_with("\xef\xbb\xbf")) {
    bytes.remove_prefix(3);
    r.warn(1, "a byte-order mark before the first line");
  }
  int number = 0;
  bool ok = true;
  for (const Line& line : split_lines(bytes)) {
    number = line.number;
    ok = r.line(line.text, number);
    if (!ok)
      break;
  }
  Map& map = r.map;
  if (ok) {
    const std::size_t n = map.list.size();
    if (n < 6) {
      r.error(number, "the file ends after " + std::to_string(n) +
                          " values: a keyboard map needs 7 (map size, first note, last note, "
                          "middle note, reference note, reference frequency, formal octave "
                          "degree)");
    } else if (n == 6) {
      if (map.list[0].a_w.w_long != 0) {
        r.error(number, "the file ends before the formal octave degree");
      } else {
        r.warn(map.lines[5], "no formal octave degree after the reference frequency: 12 is taken");
        map.list.push_back(long_atom(12));
        map.lines.push_back(0);
      }
    }
  }
  if (map.ok()) {
    const t_atom_long size = map.list[0].a_w.w_long;
    const long entries = static_cast<long>(map.list.size()) - 7;
    const t_atom_long first = map.list[1].a_w.w_long;
    const t_atom_long last = map.list[2].a_w.w_long;
    if (first > last)
      r.warn(map.lines[2], "the last note to retune lies below the first: every note is silent");
    if (size > 0) {
      // The key of the reference note within the mapping, as the tonic is
      // computed: its offset from the middle note, floor-divided by the size.
      const t_atom_long offset = map.list[4].a_w.w_long - map.list[3].a_w.w_long;
      const t_atom_long key = ((offset % size) + size) % size;
      if (key >= entries || map.list[7 + static_cast<std::size_t>(key)].a_w.w_long < 0)
        r.warn(map.lines[4], "the reference note " + std::to_string(map.list[4].a_w.w_long) +
                                 " falls on key " + std::to_string(key) +
                                 " of the mapping, which is unmapped: no key sounds at the "
                                 "reference frequency, and the scale keeps the pitch level it "
                                 "had before");
    }
    if (size == 0 && entries > 0) {
      r.warn(map.lines[7], "a map size of 0 is a linear mapping: its mapping entries are never "
                           "played");
    } else if (r.extra_line != 0) {
      r.warn(r.extra_line, std::to_string(entries) + " mapping entries for a map size of " +
                               std::to_string(size) +
                               ": the entries from here on are never played");
    } else if (entries < size) {
      const std::string keys = entries + 1 == size
                                   ? "key " + std::to_string(entries) + " of each repetition is"
                                   : "keys " + std::to_string(entries) + " to " +
                                         std::to_string(size - 1) + " of each repetition are";
      r.warn(number, std::to_string(entries) + " mapping entries for a map size of " +
                         std::to_string(size) + ": " + keys + " unmapped");
    }
  } else {
    map.list.clear();
    map.lines.clear();
  }
  return map;
}

// The text as the host's text reading gives it to the mapname loader:
// CR LF and lone CR become LF.
std::string unix_lines(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
        ++i;
    } else {
      text += bytes[i];
    }
  }
  return text;
}

std::vector<Finding> review(std::string_view bytes, const Map& reader) {
  std::vector<Finding> findings;
  for (const Problem& p : reader.errors)
    findings.push_back({p.line, p.reason, reader_loaders});
  for (const Problem& p : reader.warnings)
    findings.push_back({p.line, p.reason, 0});
  // The mapname loader's refusals, each told once: on the reader's own
  // problem at that line when it has one (its words say more), a leniency
  // it warned of before an error of its own; else on its own.
  auto refuse = [&](int line, std::string reason) {
    Finding* on = nullptr;
    for (Finding& f : findings)
      if (f.line == line && (on == nullptr || (on->refused_by != 0 && f.refused_by == 0)))
        on = &f;
    if (on != nullptr)
      on->refused_by |= mapname_loader;
    else
      findings.push_back({line, std::move(reason), mapname_loader});
  };
  const std::string text = unix_lines(bytes);
  const MapScan scan = scan_map(text.data(), static_cast<long>(text.size()), false);
  for (const Problem& p : scan.refused)
    refuse(p.line, "unrecognized line in map file: " + p.reason);
  const std::size_t n = scan.values.size();
  // As the map's installation reads them (atom_getlong: a float beyond a
  // 64-bit integer's range is 0).
  const auto integer = [&](std::size_t i) { return atom_getlong(&scan.values[i]); };
  if (scan.refused.empty() && !(n == 1 && integer(0) == 0)) {
    // A lone 0 is the default map to the mapname loader; any other list
    // needs six values at least, seven for a map size other than 0.
    if (n < 6)
      refuse(scan.last_line, "the file ends after " + std::to_string(n) +
                                 " values: a keyboard map needs 7 (map size, first note, last "
                                 "note, middle note, reference note, reference frequency, "
                                 "formal octave degree)");
    else if (n == 6 && integer(0) != 0)
      refuse(scan.last_line, "the file ends before the formal octave degree");
    else if (!(atom_getfloat(&scan.values[5]) > 0))
      refuse(scan.lines[5], "the reference frequency must be above 0");
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return findings;
}

} // namespace

std::vector<Finding> review_kbm_text(std::string_view bytes) {
  return review(bytes, read_map(bytes));
}

std::string refused_by_text(unsigned refused_by) {
  if ((refused_by & all_loaders) == 0)
    return "all loaders take it";
  std::string text = "refused by: ";
  if (refused_by & mapname_loader)
    text += "mapname";
  if (refused_by & reader_loaders)
    text += std::string(refused_by & mapname_loader ? ", " : "") + "--kbm, kbm, Tuning::load_kbm";
  return text;
}

LoaderProblems loader_problems(const std::vector<Finding>& findings, Loader loader) {
  LoaderProblems problems;
  for (const Finding& f : findings) {
    if (f.refused_by & loader)
      problems.errors.push_back({f.line, f.reason});
    else if (f.refused_by != 0)
      problems.warnings.push_back({f.line, f.reason + " (" + refused_by_text(f.refused_by) + ")"});
    else
      problems.warnings.push_back({f.line, f.reason});
  }
  return problems;
}

Map parse_kbm_text(std::string_view bytes) {
  Map map = read_map(bytes);
  LoaderProblems problems = loader_problems(review(bytes, map), reader_loaders);
  map.errors = std::move(problems.errors);
  map.warnings = std::move(problems.warnings);
  return map;
}

Map read_kbm_file(const std::filesystem::path& file) {
  return textfile::read_file(file, parse_kbm_text);
}

} // namespace wirrow::kbm
