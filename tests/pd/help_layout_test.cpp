// The help patches as Pd lays them out: every box's extent computed from
// the patch file with Pd's default font metrics and its rules for line
// breaks, then checked for boxes that overlap, boxes beyond their window's
// width and comments that Pd would break at a semicolon.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;

namespace {

const fs::path pd_folder = WIRROW_PD_SOURCE_DIR; // holds the help patches

// Pd's metrics for its six font sizes when the GUI reports none: the
// width and height of a character in pixels.
struct Font {
  int size, width, height;
};
constexpr Font kFonts[] = {{8, 5, 11},   {10, 6, 13},  {12, 7, 16},
                           {16, 10, 19}, {24, 14, 29}, {36, 22, 44}};

// The font Pd uses for a size: the largest of its sizes not above it.
Font font_for(int size) {
  Font chosen = kFonts[0];
  for (const Font& f : kFonts)
    if (f.size <= size)
      chosen = f;
  return chosen;
}

// One atom of a record as Pd reads it.
struct Atom {
  enum class Kind { word, comma, semicolon, separator } kind = Kind::word;
  std::string text;
};

// The records of a patch file ("#X obj 10 10 osc~;"), each as atoms: a
// backslash takes the next character literally, an escaped comma or
// semicolon standing alone is one inside a box's text, an unescaped comma
// separates the messages of one record (", f 60").
std::vector<std::vector<Atom>> records(const std::string& text) {
  std::vector<std::vector<Atom>> result(1);
  std::string word;
  bool in_word = false;
  bool escaped = false;
  auto end_word = [&] {
    if (!in_word)
      return;
    Atom a;
    a.text = word;
    if (escaped && word == ",")
      a.kind = Atom::Kind::comma;
    else if (escaped && word == ";")
      a.kind = Atom::Kind::semicolon;
    result.back().push_back(a);
    word.clear();
    in_word = false;
    escaped = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      in_word = true;
      escaped = true;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      end_word();
    } else if (c == ',') {
      end_word();
      result.back().push_back({Atom::Kind::separator, ","});
    } else if (c == ';') {
      end_word();
      result.emplace_back();
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  std::erase_if(result, [](const std::vector<Atom>& r) { return r.empty(); });
  return result;
}

// A word as Pd shows it: a number in its own float format.
std::string shown(const std::string& word) {
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  const bool numeric = !word.empty() && end == word.c_str() + word.size() &&
                       (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' ||
                        word[0] == '+' || word[0] == '.');
  if (!numeric)
    return word;
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(static_cast<float>(value)));
  return text;
}

// The text of a box as Pd shows it: atoms between single blanks, a comma
// or semicolon against the word before it, a line break after a semicolon.
std::string box_text(const std::vector<Atom>& atoms) {
  std::string text;
  for (const Atom& a : atoms) {
    if (a.kind == Atom::Kind::comma || a.kind == Atom::Kind::semicolon) {
      if (!text.empty() && text.back() == ' ')
        text.pop_back();
      text += a.text;
      text += a.kind == Atom::Kind::semicolon ? '\n' : ' ';
    } else {
      text += shown(a.text) + ' ';
    }
  }
  if (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

size_t characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The lines Pd breaks a text into: at line breaks, and where a line would
// pass `limit` characters at the last blank within it (or at the limit
// when there is none).
std::vector<std::string> wrapped(const std::string& text, size_t limit) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const std::string rest = text.substr(at);
    const size_t newline = rest.find('\n');
    if (newline != std::string::npos && characters(rest.substr(0, newline)) < limit) {
      lines.push_back(rest.substr(0, newline));
      at += newline + 1;
    } else if (characters(rest) > limit) {
      // ASCII from here on: help texts hold nothing else (checked).
      const size_t blank = rest.substr(0, limit + 1).rfind(' ');
      const size_t cut = blank == std::string::npos ? limit : blank;
      lines.push_back(rest.substr(0, cut));
      at += cut + (blank == std::string::npos ? 0 : 1);
    } else {
      lines.push_back(rest);
      at = text.size();
    }
  }
  if (lines.empty())
    lines.emplace_back();
  return lines;
}

struct Box {
  std::string kind; // obj, msg, text, floatatom
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
  // The right edge: a message box's flag reaches beyond its text.
  int right() const { return x + width + (kind == "msg" ? height / 4 : 0); }
  std::string describe() const {
    return kind + " at " + std::to_string(x) + " " + std::to_string(y) + " \"" + text + "\"";
  }
};

struct Canvas {
  std::string name;
  int width = 0;
  Font font{};
  std::vector<Box> boxes;
};

// The extent of a box whose atoms (after kind, x and y) are `content`,
// with the width `chars` set by ", f N" (0: none).
Box measure(const std::string& kind, int x, int y, const std::vector<Atom>& content, int chars,
            const Font& font) {
  Box box{kind, x, y, 0, 0, box_text(content)};
  const std::vector<std::string> lines =
      wrapped(box.text, chars > 0 ? static_cast<size_t>(chars) : 60);
  size_t columns = static_cast<size_t>(chars);
  if (chars == 0) {
    for (const std::string& l : lines)
      columns = std::max(columns, characters(l));
    columns = std::max<size_t>(columns, kind == "text" ? 1 : 3);
  }
  box.width = static_cast<int>(columns) * font.width + 4;
  box.height = static_cast<int>(lines.size()) * font.height + 5;
  return box;
}

int number(const std::vector<Atom>& r, size_t i) {
  return i < r.size() ? std::atoi(r[i].text.c_str()) : 0;
}

// Every canvas of a patch file with its boxes, the top one first, or a
// failure for what this measure does not know.
std::vector<Canvas> layout(const std::string& text) {
  std::vector<Canvas> done;
  std::vector<Canvas> open;
  for (const std::vector<Atom>& r : records(text)) {
    const std::string head = r.size() >= 2 ? r[0].text + " " + r[1].text : r[0].text;
    if (head == "#N canvas") {
      Canvas c;
      c.width = number(r, 4);
      if (open.empty()) {
        c.font = font_for(number(r, 6));
        c.name = "(top)";
      } else {
        c.font = open.front().font;
        c.name = r.size() > 6 ? r[6].text : "?";
      }
      open.push_back(c);
      continue;
    }
    if (r[0].text != "#X" || r.size() < 2 || open.empty()) {
      ADD_FAILURE() << "no layout rule for a record beginning " << head;
      continue;
    }
    const std::string& kind = r[1].text;
    if (kind == "connect" || kind == "declare")
      continue;
    if (kind == "restore") {
      Canvas inner = open.back();
      open.pop_back();
      done.push_back(inner);
      if (open.empty()) {
        ADD_FAILURE() << "restore without its canvas";
        continue;
      }
      std::vector<Atom> label(r.begin() + 4, r.end());
      open.back().boxes.push_back(
          measure("obj", number(r, 2), number(r, 3), label, 0, open.back().font));
      continue;
    }
    if (kind == "floatatom") {
      const int chars = std::max(number(r, 4), 1);
      const Font& f = open.back().font;
      open.back().boxes.push_back(
          {kind, number(r, 2), number(r, 3), chars * f.width + 2, f.height + 4, "(number)"});
      continue;
    }
    if (kind != "obj" && kind != "msg" && kind != "text") {
      ADD_FAILURE() << "no layout rule for #X " << kind;
      continue;
    }
    // The content up to ", f N", which sets the width in characters.
    std::vector<Atom> content(r.begin() + 4, r.end());
    int chars = 0;
    const auto separator = std::find_if(content.begin(), content.end(), [](const Atom& a) {
      return a.kind == Atom::Kind::separator;
    });
    if (separator != content.end()) {
      if (separator + 3 == content.end() && (separator + 1)->text == "f")
        chars = std::atoi((separator + 2)->text.c_str());
      else
        ADD_FAILURE() << "a record with more than its width after a comma: " << head;
      content.erase(separator, content.end());
    }
    // A toggle without a label: a square of its size, as Pd draws it
    // ("tgl SIZE INIT SEND RECEIVE LABEL ...").
    if (kind == "obj" && !content.empty() && content[0].text == "tgl") {
      if (content.size() < 6 || content[5].text != "empty")
        ADD_FAILURE() << "no layout rule for a toggle with a label";
      const int size = std::max(number(content, 1), 1);
      open.back().boxes.push_back({"tgl", number(r, 2), number(r, 3), size, size, "(toggle)"});
      continue;
    }
    static const char* const guis[] = {"bng", "hsl", "vsl", "hradio", "vradio", "cnv", "vu", "nbx"};
    if (kind == "obj" && !content.empty() &&
        std::find(std::begin(guis), std::end(guis), content[0].text) != std::end(guis))
      ADD_FAILURE() << "no layout rule for [" << content[0].text << "]";
    open.back().boxes.push_back(
        measure(kind, number(r, 2), number(r, 3), content, chars, open.back().font));
  }
  if (open.size() != 1)
    ADD_FAILURE() << open.size() << " canvases open at the end";
  for (Canvas& c : open)
    done.insert(done.begin(), c);
  return done;
}

// What is wrong with the layout, one line each.
std::vector<std::string> faults(const std::vector<Canvas>& canvases) {
  std::vector<std::string> found;
  for (const Canvas& c : canvases) {
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      const Box& a = c.boxes[i];
      if (a.x < 0 || a.y < 0 || a.right() > c.width)
        found.push_back(c.name + ": beyond the window's width " + std::to_string(c.width) + ": " +
                        a.describe());
      if (a.kind == "text" && a.text.find(';') != std::string::npos)
        found.push_back(c.name + ": a comment with a semicolon: " + a.describe());
      if (std::any_of(a.text.begin(), a.text.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
        found.push_back(c.name + ": not ASCII: " + a.describe());
      for (size_t j = i + 1; j < c.boxes.size(); ++j) {
        const Box& b = c.boxes[j];
        if (a.x < b.right() && b.x < a.right() && a.y < b.y + b.height && b.y < a.y + a.height)
          found.push_back(c.name + ": " + a.describe() + " overlaps " + b.describe());
      }
    }
  }
  return found;
}

// The measure itself: boxes Pd draws overlapping are found, those it
// draws apart are not, as Pd breaks and sizes their text.
TEST(HelpLayout, TheMeasureFindsWhatOverlaps) {
  struct Case {
    const char* what;
    const char* patch; // after "#N canvas 0 0 600 300 12;"
    size_t faults;
  };
  const Case cases[] = {
      {"one line apart", "#X obj 20 20 osc~;\n#X obj 20 41 dac~;", 0},
      {"one pixel too close", "#X obj 20 20 osc~;\n#X obj 20 40 dac~;", 1},
      // "\; pd dsp 1" shows on two lines: 2 * 16 + 5 pixels high.
      {"a semicolon breaks the line", "#X msg 20 20 \\; pd dsp 1;\n#X obj 20 50 line~;", 1},
      {"below the two lines", "#X msg 20 20 \\; pd dsp 1;\n#X obj 20 57 line~;", 0},
      // 61 characters wrap at the last blank: two lines.
      {"a comment wraps at 60 characters",
       "#X text 20 20 aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa a;\n"
       "#X obj 20 45 osc~;",
       1},
      {"a width of its own", "#X text 20 20 a b c, f 10;\n#X obj 93 20 osc~;", 1},
      {"right of that width", "#X text 20 20 a b c, f 10;\n#X obj 94 20 osc~;", 0},
      // A message box's flag: 5 pixels beyond a box of one line.
      {"a message's flag", "#X msg 20 20 abc;\n#X obj 49 20 osc~;", 1},
      {"past the flag", "#X msg 20 20 abc;\n#X obj 50 20 osc~;", 0},
      // A toggle of size 15 from x 20 to 35.
      {"beside a toggle",
       "#X obj 20 20 tgl 15 0 empty empty empty 17 7 0 10 #fcfcfc #000000 "
       "#000000 0 1;\n#X obj 35 20 osc~;",
       0},
      {"on a toggle",
       "#X obj 20 20 tgl 15 0 empty empty empty 17 7 0 10 #fcfcfc #000000 "
       "#000000 0 1;\n#X obj 34 34 osc~;",
       1},
      {"a number shows in Pd's format", "#X obj 20 20 f 1.500000000;\n#X obj 80 20 osc~;", 0},
      {"beyond the window", "#X obj 580 20 osc~;", 1},
      {"a semicolon in a comment", "#X text 20 20 one \\; two;", 1},
      {"a subpatch is a box of its own",
       "#N canvas 0 0 300 200 sub 0;\n#X obj 10 10 osc~;\n#X obj 10 20 dac~;\n"
       "#X restore 20 20 pd sub;\n#X obj 20 40 osc~;",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> found =
        faults(layout(std::string("#N canvas 0 0 600 300 12;\n") + c.patch + "\n"));
    std::string all;
    for (const std::string& f : found)
      all += f + "\n";
    EXPECT_EQ(found.size(), c.faults) << all;
  }
}

// The help patch and the voice its chords example clones: no box on
// another, none beyond its window, no comment broken at a semicolon.
TEST(HelpLayout, NoTwoBoxesOverlap) {
  for (const char* file : {"notehz~-help.pd", "notehz~-voice.pd"}) {
    SCOPED_TRACE(file);
    const std::string text = test_support::slurp(pd_folder / file);
    ASSERT_FALSE(text.empty());
    const std::vector<Canvas> canvases = layout(text);
    size_t boxes = 0;
    for (const Canvas& c : canvases)
      boxes += c.boxes.size();
    EXPECT_GT(boxes, 10u);
    EXPECT_EQ(faults(canvases), std::vector<std::string>{});
  }
  // The examples are there.
  const std::vector<Canvas> help = layout(test_support::slurp(pd_folder / "notehz~-help.pd"));
  std::vector<std::string> names;
  for (const Canvas& c : help)
    names.push_back(c.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"(top)", "chords", "glide", "middle-c-31edo",
                                             "reference", "scl-file", "unmapped-keys"}));
}

} // namespace
