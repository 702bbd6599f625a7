#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <vector>

#include "scala/format.h"
#include "show.h"

namespace wirrow::scales {

namespace {

// The drawing's measures, in pixels.
constexpr double width = 960;
constexpr double center_x = width / 2;
constexpr double center_y = 340;
constexpr double radius = 200;
constexpr double key_width = 64;
constexpr double key_height = 84;
constexpr int keys_per_row = 13;

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// The point at `cents` of the period on a circle of radius r; 0 at the
// top, clockwise.
std::pair<double, double> at(double cents, double period, double r) {
  const double turn = period > 0 ? cents / period : 0;
  const double angle = 2 * std::numbers::pi * turn;
  return {center_x + r * std::sin(angle), center_y - r * std::cos(angle)};
}

std::string text(double x, double y, const std::string& content, const std::string& style) {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + style + ">" +
         xml_escaped(content) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& style) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\" " + style + "/>\n";
}

std::string hz_text(double hz) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f Hz", hz);
  return buffer;
}

// The characters of UTF-8 text (its bytes but continuation bytes).
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Text broken at spaces into lines of at most `limit` characters (a word
// longer than that on a line of its own).
std::vector<std::string> wrapped(const std::string& text, std::size_t limit) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!line.empty() && characters(line) + 1 + characters(word) > limit) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

} // namespace

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      // Control characters other than tab and line ends are not allowed
      // in XML 1.0 at all.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += ' ';
      else
        out += c;
    }
  }
  return out;
}

std::string show_svg(const ScaleView& view) {
  const std::size_t n = view.degrees.size() - 1;
  const double period = view.degrees.back().cents;
  const std::size_t rows = (view.keys.size() + keys_per_row - 1) / keys_per_row;
  const double keys_top = center_y + radius + 118;
  // Why wrap: a tenth of the archive's descriptions run wider than the
  // picture on one line (up to 166 characters).
  const std::vector<std::string> description =
      view.description == view.name ? std::vector<std::string>() : wrapped(view.description, 100);
  const double shift = description.size() > 1 ? 18.0 * static_cast<double>(description.size() - 1)
                                              : 0.0; // the rest moves down as far
  const double height = shift + keys_top + static_cast<double>(rows) * (key_height + 12) + 20;

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"sans-serif\">\n";
  svg += "<title>" + xml_escaped(view.name) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

  // The heading.
  svg += text(24, 38, view.name, "font-size=\"24\" font-weight=\"bold\" fill=\"#111\"");
  for (std::size_t i = 0; i < description.size(); ++i)
    svg += text(24, 62 + 18 * static_cast<double>(i), description[i],
                "font-size=\"15\" fill=\"#333\"");
  svg += "<g transform=\"translate(0 " + number(shift) + ")\">\n";
  svg += text(
      24, 84,
      std::to_string(n) + (n == 1 ? " degree" : " degrees") + ", period " +
          view.degrees.back().written + " (" + cents_text(period) + " cents); middle note " +
          std::to_string(view.mid) + ", reference note " + std::to_string(view.ref) + " at " +
          app::format_double(view.base) + " Hz" +
          (view.map_size > 0 ? ", keyboard map of " + std::to_string(view.map_size) + " keys" : ""),
      "font-size=\"13\" fill=\"#555\"");

  // The circle and the 12-TET steps inside it.
  svg += "<circle cx=\"" + number(center_x) + "\" cy=\"" + number(center_y) + "\" r=\"" +
         number(radius) + "\" fill=\"none\" stroke=\"#888\" stroke-width=\"1.5\"/>\n";
  const long steps = period > 0 ? static_cast<long>(std::ceil(period / 100.0 - 1e-9)) : 0;
  // Why the stride: past four octaves of steps the numbers would touch.
  const long label_stride = steps > 48 ? 12 : 1;
  for (long s = 0; s < steps && s < 1200; ++s) {
    const double c = 100.0 * static_cast<double>(s);
    const auto [x1, y1] = at(c, period, radius);
    const auto [x2, y2] = at(c, period, radius - 12);
    svg += line(x1, y1, x2, y2, "stroke=\"#aaa\" stroke-width=\"1.5\"");
    // A step just short of the period would write its number over 0's.
    if (s % label_stride == 0 && (s == 0 || period - c > period / 40)) {
      const auto [tx, ty] = at(c, period, radius - 24);
      svg += text(tx, ty + 4, std::to_string(s),
                  "font-size=\"11\" fill=\"#999\" text-anchor=\"middle\"");
    }
  }

  // The degrees: a spoke and a dot each, labelled outside the circle.
  // Why fewer labels for large scales: past 16 degrees two lines of label
  // overlap their neighbours, past 48 even the numbers do.
  const std::size_t label_every = n <= 48 ? 1 : (n + 47) / 48;
  for (std::size_t k = 0; k < n; ++k) {
    const ViewDegree& d = view.degrees[k];
    const auto [x, y] = at(d.cents, period, radius);
    // Past 48 degrees the spokes would fill the circle and big dots hide
    // the 12-TET ticks.
    if (n <= 48)
      svg += line(center_x, center_y, x, y, "stroke=\"#c9d6ee\" stroke-width=\"1\"");
    svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" +
           (n <= 48 ? "5" : "2.5") + "\" fill=\"#1f5fbf\"/>\n";
    if (k % label_every != 0)
      continue;
    const auto [lx, ly] = at(d.cents, period, radius + 16);
    const double side = lx - center_x;
    const std::string anchor = std::abs(side) < 12 ? "middle" : side > 0 ? "start" : "end";
    // Labels at the top and bottom sit above and below the dot.
    const double dy = ly < center_y - radius * 0.8 ? -14 : ly > center_y + radius * 0.8 ? 12 : 0;
    const std::string style = "text-anchor=\"" + anchor + "\"";
    if (n <= 16) {
      svg += text(lx, ly + dy, std::to_string(k) + ":  " + d.written,
                  "font-size=\"14\" font-weight=\"bold\" fill=\"#1f3f7f\" " + style);
      svg += text(lx, ly + dy + 15,
                  cents_text(d.cents) + " \u00a2  (" + signed_cents_text(d.deviation) + ")",
                  "font-size=\"12\" fill=\"#444\" " + style);
    } else {
      svg += text(lx, ly + dy + 4, std::to_string(k),
                  "font-size=\"11\" font-weight=\"bold\" fill=\"#1f3f7f\" " + style);
    }
  }
  svg += "<circle cx=\"" + number(center_x) + "\" cy=\"" + number(center_y) +
         "\" r=\"72\" fill=\"#ffffff\" fill-opacity=\"0.9\"/>\n";
  svg += text(center_x, center_y - 6, "period " + view.degrees.back().written,
              "font-size=\"14\" fill=\"#555\" text-anchor=\"middle\"");
  svg += text(center_x, center_y + 12, "= 360 degrees of the circle",
              "font-size=\"12\" fill=\"#777\" text-anchor=\"middle\"");

  // The legend.
  const double legend_y = center_y + radius + 60;
  svg += "<circle cx=\"30\" cy=\"" + number(legend_y - 4) + "\" r=\"5\" fill=\"#1f5fbf\"/>\n";
  svg += text(42, legend_y,
              n <= 16 ? "degree: pitch as written, cents (deviation from the nearest 12-TET step)"
                      : "degree of the scale",
              "font-size=\"12\" fill=\"#333\"");
  svg += line(24, legend_y + 14, 36, legend_y + 14, "stroke=\"#aaa\" stroke-width=\"1.5\"");
  svg += text(42, legend_y + 18, "12-TET steps, in semitones from degree 0",
              "font-size=\"12\" fill=\"#333\"");

  // The keys.
  if (!view.keys.empty())
    svg += text(24, keys_top - 14,
                "Keys " + std::to_string(view.keys.front().key) + " to " +
                    std::to_string(view.keys.back().key) + ": note, key, degree, frequency",
                "font-size=\"14\" font-weight=\"bold\" fill=\"#111\"");
  const double row_width =
      static_cast<double>(std::min<std::size_t>(view.keys.size(), keys_per_row)) * key_width;
  const double left = (width - row_width) / 2;
  for (std::size_t i = 0; i < view.keys.size(); ++i) {
    const ViewKey& k = view.keys[i];
    const double x = left + static_cast<double>(i % keys_per_row) * key_width;
    const double y = keys_top + static_cast<double>(i / keys_per_row) * (key_height + 12);
    const bool black = is_black_key(k.key);
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
           number(key_width - 4) + "\" height=\"" + number(key_height) + "\" rx=\"4\" fill=\"" +
           (black ? "#2b2b2b" : "#fafafa") + "\" stroke=\"#777\"/>\n";
    const std::string ink = black ? "fill=\"#ffffff\"" : "fill=\"#111\"";
    const double mx = x + (key_width - 4) / 2;
    const std::string middle = " text-anchor=\"middle\"";
    svg +=
        text(mx, y + 20, key_name(k.key), "font-size=\"14\" font-weight=\"bold\" " + ink + middle);
    svg += text(mx, y + 38, "key " + std::to_string(k.key), "font-size=\"11\" " + ink + middle);
    svg += text(mx, y + 55, k.degree >= 0 ? "deg " + std::to_string(k.degree) : "unmapped",
                "font-size=\"11\" " + ink + middle);
    svg +=
        text(mx, y + 72, k.hz > 0 ? hz_text(k.hz) : "silent", "font-size=\"10\" " + ink + middle);
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

} // namespace wirrow::scales
