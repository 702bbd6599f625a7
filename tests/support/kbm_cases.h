// Keyboard-map files that every loader of map files is run over, with the
// problems each must tell: the library's reader (Tuning::load_kbm, wirrow
// --kbm, Pd's kbm), the mapname attribute (in wirrow and in Pd) and
// wirrow-scales check.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

// One problem of a file, as the loaders must tell it.
struct KbmFinding {
  int line;
  std::string reason;
  bool mapname_refuses; // the mapname attribute refuses the file for it
  bool reader_refuses;  // the library's reader refuses the file for it
};

struct KbmCase {
  const char* file;
  std::string text;
  std::vector<KbmFinding> findings;
};

// Twelve keys after the header, key 9 (A, the reference) as `nine`.
inline std::string kbm_twelve_entries(const char* nine = "9") {
  return std::string("0\n1\n2\n3\n4\n5\n6\n7\n8\n") + nine + "\n10\n11\n";
}

inline const std::vector<KbmCase>& kbm_cases() {
  static const std::string header = "12\n0\n127\n60\n69\n440.0\n12\n";
  static const std::string unmapped_ref =
      "the reference note 69 falls on key 9 of the mapping, which is unmapped: no key sounds at "
      "the reference frequency, and the scale keeps the pitch level it had before";
  static const std::vector<KbmCase> cases = {
      // The format's comments may stand after a value too, and empty lines
      // after the last one: every loader takes both without a word.
      {"remarks.kbm",
       "! remarks.kbm\n12 ! map size\n0\n127\n60 ! middle C\n69\n440.0 ! A\n12\n" +
           kbm_twelve_entries() + "\n\n",
       {}},
      {"refx.kbm",
       "! refx.kbm\n" + header + kbm_twelve_entries("x"),
       {{6, unmapped_ref, false, false}}},
      {"short.kbm",
       "! short.kbm\n" + header + "0\n1\n2\n3\n4\n5\n6\n",
       {{6, unmapped_ref, false, false},
        {15, "7 mapping entries for a map size of 12: keys 7 to 11 of each repetition are unmapped",
         false, false}}},
      {"bom.kbm",
       "\xef\xbb\xbf! bom.kbm\n" + header + kbm_twelve_entries(),
       {{1, "a byte-order mark before the first line", true, false}}},
      {"indented.kbm",
       "! indented.kbm\n" + header + "  ! the entries\n" + kbm_twelve_entries(),
       {{9, "white space before the \"!\" of a comment", true, false}}},
      {"zero.kbm",
       "! zero.kbm\n12\n0\n127\n60\n69\n0.0\n12\n" + kbm_twelve_entries(),
       {{7, "the reference frequency must be above 0, not \"0.0\"", true, true}}},
      {"header-x.kbm",
       "! header-x.kbm\n12\n0\n127\nx\n69\n440.0\n12\n" + kbm_twelve_entries(),
       {{5, "middle note: \"x\" stands only for a mapping entry", false, true}}},
  };
  return cases;
}

// Writes every case's file into `folder`.
inline void write_kbm_cases(const std::filesystem::path& folder) {
  for (const KbmCase& c : kbm_cases())
    std::ofstream(folder / c.file, std::ios::binary) << c.text;
}

// What refuses a finding, as the loaders name it.
inline std::string kbm_refused_by(const KbmFinding& f) {
  if (!f.mapname_refuses && !f.reader_refuses)
    return "all loaders take it";
  std::string text = "refused by: ";
  if (f.mapname_refuses)
    text += "mapname";
  if (f.reader_refuses)
    text += std::string(f.mapname_refuses ? ", " : "") + "--kbm, kbm, Tuning::load_kbm";
  return text;
}

// The warnings a loader that takes the file tells ("LINE: REASON"); a
// problem that another loader refuses names it.
inline std::vector<std::string> kbm_warnings(const KbmCase& c, bool mapname) {
  std::vector<std::string> lines;
  for (const KbmFinding& f : c.findings) {
    if (mapname ? f.mapname_refuses : f.reader_refuses)
      continue;
    std::string line = std::to_string(f.line) + ": " + f.reason;
    if (f.mapname_refuses || f.reader_refuses)
      line += " (" + kbm_refused_by(f) + ")";
    lines.push_back(line);
  }
  return lines;
}

// Whether the loader refuses the file.
inline bool kbm_refuses(const KbmCase& c, bool mapname) {
  for (const KbmFinding& f : c.findings)
    if (mapname ? f.mapname_refuses : f.reader_refuses)
      return true;
  return false;
}

} // namespace test_support
