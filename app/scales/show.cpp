/*
 * Lays out a scale as plain text: a heading, a table of degrees and a table of keys, appended to
 * one string. The pitch and cents columns are measured before their table is written, so that the
 * widest entry still lines up. Cents go through one formatter wherever they appear, so heading and
 * table round alike.
 */
#include "show.h"

#include <algorithm>
#include <cstdio>

#include "scala/format.h"

namespace wirrow::scales {

namespace {

std::string padded_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padded_right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

} // namespace

std::string cents_text(double cents) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", cents);
  std::string text = buffer;
  // A small negative such as -0.0004 prints as "-0.000"; the sign is dropped so that zero reads
  // the same from either side.
  return text == "-0.000" ? "0.000" : text;
}

std::string signed_cents_text(double cents) {
  const std::string text = cents_text(cents);
  // The sign is chosen from the rounded text: 0.0004 stays "0.000", while 3.91 becomes "+3.910".
  return text == "0.000" || text[0] == '-' ? text : "+" + text;
}

std::string show_text(const ScaleView& view) {
  std::string out = view.name;
  if (!view.description.empty() && view.description != view.name)
    out += ": " + view.description;
  out += "\n";
  // The last entry is the period and is not counted, so 13 entries print as "12 degrees". The view
  // must hold at least that entry.
  const std::size_t n = view.degrees.size() - 1;
  const ViewDegree& period = view.degrees.back();
  out += std::to_string(n) + (n == 1 ? " degree" : " degrees") + ", period " + period.written +
         " (" + cents_text(period.cents) + " cents)\n";
  out += "middle note " + std::to_string(view.mid) + ", reference note " +
         std::to_string(view.ref) + " at " + app::format_double(view.base) + " Hz, " +
         (view.map_size > 0 ? "a keyboard map of " + std::to_string(view.map_size) + " keys"
                            : "no keyboard map") +
         "\n\n";

  // The degrees.
  std::size_t pitch_width = 5;
  for (const ViewDegree& d : view.degrees)
    pitch_width = std::max(pitch_width, d.written.size());
  std::size_t cents_width = 5;
  for (const ViewDegree& d : view.degrees)
    cents_width = std::max(cents_width, cents_text(d.cents).size());
  out += "degree  " + padded_right("pitch", pitch_width) + "  " +
         padded_left("cents", cents_width) + "  12-TET  deviation\n";
  for (std::size_t k = 0; k < view.degrees.size(); ++k) {
    const ViewDegree& d = view.degrees[k];
    // The fixed widths are those of the headings: 6 for "degree" and "12-TET", 9 for "deviation".
    out += padded_left(std::to_string(k), 6) + "  " + padded_right(d.written, pitch_width) + "  " +
           padded_left(cents_text(d.cents), cents_width) + "  " +
           padded_left(std::to_string(d.step), 6) + "  " +
           padded_left(signed_cents_text(d.deviation), 9) + "\n";
  }

  // The keys.
  out += "\nkey  note  degree  Hz\n";
  for (const ViewKey& k : view.keys) {
    out += padded_left(std::to_string(k.key), 3) + "  " + padded_right(key_name(k.key), 4) + "  " +
           padded_left(k.degree >= 0 ? std::to_string(k.degree) : "-", 6) + "  " +
           app::format_double(k.hz) + "\n";
  }
  return out;
}

} // namespace wirrow::scales
