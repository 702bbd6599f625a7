// wirrow-scales show: the degrees of a scale as written, in cents and
// against 12-TET; the frequencies of an octave of keys, bit for bit what
// notehz~ plays under wirrow; the picture as well-formed SVG that shows the
// same; and the mistakes a user makes, each with a clear message.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace fs = std::filesystem;

namespace {

const std::string tool = WIRROW_SCALES;
const std::string host = WIRROW_HOST_PROGRAM;

fs::path folder() {
  static const fs::path f = [] {
    const fs::path p = tools_test::fresh_folder("show_test");
    fs::create_directories(p);
    return p;
  }();
  return f;
}

fs::path write(const std::string& name, const std::string& text) {
  const fs::path file = folder() / name;
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The key lines of show's table: key number and the frequency as printed.
std::vector<std::pair<int, std::string>> shown_keys(const std::string& out) {
  std::vector<std::pair<int, std::string>> keys;
  const std::vector<std::string> all = lines(out);
  bool inside = false;
  for (const std::string& line : all) {
    if (line == "key  note  degree  Hz") {
      inside = true;
      continue;
    }
    if (!inside || line.empty())
      continue;
    std::istringstream in(line);
    int key = 0;
    std::string note, degree, hz;
    in >> key >> note >> degree >> hz;
    keys.emplace_back(key, hz);
  }
  return keys;
}

// The frequencies notehz~ sends under wirrow for these keys, one line each.
std::vector<std::string> played(const std::vector<std::string>& wirrow_args,
                                const std::vector<int>& keys) {
  std::string input;
  for (int k : keys)
    input += std::to_string(k) + "\n";
  const fs::path in = write("keys.txt", input);
  std::string command = tools_test::shell_quote(host);
  for (const std::string& a : wirrow_args)
    command += " " + tools_test::shell_quote(a);
  command += " < " + tools_test::shell_quote(in.string());
  const tools_test::Run r = tools_test::run({"/bin/sh", "-c", command});
  EXPECT_EQ(r.status, 0) << r.err;
  return lines(r.out);
}

// The skip map (12 keys, key 61 unmapped) with its middle and reference
// notes and frequency as given.
fs::path skip_map(const std::string& name, int mid, int ref, const std::string& base) {
  return write(name, "! " + name + "\n12\n0\n127\n" + std::to_string(mid) + "\n" +
                         std::to_string(ref) + "\n" + base +
                         "\n12\n0\nx\n2\n3\n4\n5\n6\n7\n8\n9\n"
                         "10\n11\n");
}

TEST(ScalesShow, KeysPlayBitForBitWhatNotehzPlays) {
  const fs::path scl = write("mixed.scl", "! mixed.scl\nRatios & cents <mixed>\n4\n100.0\n"
                                          "5/4\n701.955\n2/1\n");
  const fs::path seven =
      write("seven.kbm", "! seven.kbm\n7\n0\n127\n60\n69\n440.0\n4\n0\n1\n2\nx\n3\n4\n0\n");
  const std::string skip = skip_map("skip.kbm", 60, 69, "440.0").string();
  const std::string skip62 = skip_map("skip62.kbm", 62, 69, "440.0").string();
  const std::string skip_ref = skip_map("skipref.kbm", 60, 64, "330.0").string();
  struct Case {
    const char* what;
    std::vector<std::string> show;   // after "show"
    std::vector<std::string> wirrow; // the same tuning for wirrow's stream mode
    std::size_t keys;                // how many keys show lists
  };
  const Case cases[] = {
      {"12-TET", {}, {"notehz~"}, 13},
      {"a named scale", {"werck3"}, {"notehz~", "werck3"}, 13},
      {"ref and base",
       {"werck3", "--ref", "60", "--base", "264"},
       {"notehz~", "werck3", "@ref", "60", "@base", "264"},
       13},
      {"mid, a period of 3/1",
       {"bohlen-p", "--mid", "62"},
       {"notehz~", "bohlen-p", "@mid", "62"},
       13},
      {"a file and a map",
       {scl.string(), "--kbm", skip},
       {"--scl", scl.string(), "--kbm", skip, "notehz~"},
       13},
      // --mid, --ref and --base after --kbm: wirrow takes them from the map.
      {"mid after the map",
       {"bohlen-p", "--kbm", skip, "--mid", "62"},
       {"--kbm", skip62, "notehz~", "bohlen-p"},
       13},
      {"ref and base after the map",
       {"werck3", "--kbm", skip, "--ref", "64", "--base", "330"},
       {"--kbm", skip_ref, "notehz~", "werck3"},
       13},
      {"a map of 7 keys",
       {scl.string(), "--kbm", seven.string()},
       {"--scl", scl.string(), "--kbm", seven.string(), "notehz~"},
       8},
      {"--scl as export takes it",
       {"--scl", scl.string(), "--mid", "61"},
       {"--scl", scl.string(), "notehz~", "@mid", "61"},
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{tool, "show"};
    argv.insert(argv.end(), c.show.begin(), c.show.end());
    const tools_test::Run r = tools_test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto keys = shown_keys(r.out);
    ASSERT_EQ(keys.size(), c.keys) << r.out;
    std::vector<int> numbers;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].first, 60 + static_cast<int>(i));
      numbers.push_back(keys[i].first);
    }
    const std::vector<std::string> hz = played(c.wirrow, numbers);
    ASSERT_EQ(hz.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE("key " + std::to_string(keys[i].first));
      EXPECT_EQ(keys[i].second, hz[i]);
      const double a = std::strtod(keys[i].second.c_str(), nullptr);
      const double b = std::strtod(hz[i].c_str(), nullptr);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
  }
}

TEST(ScalesShow, DegreesAsWrittenInCentsAndAgainst12Tet) {
  const fs::path scl =
      write("mixed.scl", "! mixed.scl\nRatios & cents <mixed>\n4\n100.0\n5/4\n701.955\n2/1\n");
  const tools_test::Run r = tools_test::run(
      {tool, "show", scl.string(), "--kbm", skip_map("skip.kbm", 60, 69, "440.0").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expected = {
      "mixed: Ratios & cents <mixed>",
      "4 degrees, period 2/1 (1200.000 cents)",
      "middle note 60, reference note 69 at 440.0 Hz, a keyboard map of 12 keys",
      "",
      "degree  pitch       cents  12-TET  deviation",
      "     0  1/1         0.000       0      0.000",
      "     1  100.0     100.000       1      0.000",
      "     2  5/4       386.314       4    -13.686",
      "     3  701.955   701.955       7     +1.955",
      "     4  2/1      1200.000      12      0.000",
      "",
      "key  note  degree  Hz",
  };
  const std::vector<std::string> got = lines(r.out);
  ASSERT_GT(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
  // The unmapped key plays nothing; the others their degree, by the map.
  EXPECT_EQ(got[12].substr(0, 17), " 60  C4         0");
  EXPECT_EQ(got[13], " 61  C#4        -  0.0");
  EXPECT_EQ(got[14].substr(0, 17), " 62  D4         2");
  EXPECT_EQ(got[24].substr(0, 17), " 72  C5         0");

  // A named scale: its description from the archive, the pitches as the
  // archive holds them (cents with their point).
  const tools_test::Run w = tools_test::run({tool, "show", "werck3"});
  ASSERT_EQ(w.status, 0) << w.err;
  const std::vector<std::string> werck = lines(w.out);
  ASSERT_GT(werck.size(), 18u);
  EXPECT_EQ(werck[0], "werck3: Andreas Werckmeister's temperament III (the most famous one, 1681)");
  EXPECT_EQ(werck[1], "12 degrees, period 2/1 (1200.000 cents)");
  EXPECT_EQ(werck[2], "middle note 60, reference note 69 at 440.0 Hz, no keyboard map");
  EXPECT_EQ(werck[6], "     1  256/243      90.225       1     -9.775");
  EXPECT_EQ(werck[7], "     2  192.18      192.180       2     -7.820");
  EXPECT_EQ(werck[11], "     6  1024/729    588.270       6    -11.730");
}

// The picture: parsed by Python's XML parser, which fails on anything
// not well-formed; then its parts counted and its texts read.
TEST(ScalesShow, TheSvgIsWellFormedAndShowsTheSame) {
  const fs::path scl =
      write("mixed.scl", "! mixed.scl\nRatios & cents <mixed>\n4\n100.0\n5/4\n701.955\n2/1\n");
  struct Case {
    std::vector<std::string> show;
    std::string title;
    std::size_t degrees;
    std::size_t keys;
    std::vector<std::string> texts; // among the texts of the picture
  };
  const Case cases[] = {
      {{scl.string(), "--kbm", skip_map("skip.kbm", 60, 69, "440.0").string()},
       "mixed",
       4,
       13,
       {"Ratios & cents <mixed>", "2:  5/4", "386.314 \u00a2  (-13.686)", "unmapped", "silent",
        "C#4"}},
      {{"werck3"}, "werck3", 12, 13, {"1:  256/243", "90.225 \u00a2  (-9.775)", "263.40 Hz"}},
      {{"bohlen-p"},
       "bohlen-p",
       13,
       13,
       {"13 degrees, period 3/1 (1901.955 cents); middle "
        "note 60, reference note 69 at 440.0 Hz"}},
      // Many degrees: only their numbers.
      {{"fokker_31"}, "fokker_31", 31, 13, {"0", "30", "degree of the scale"}},
  };
  const std::string python =
      "import sys, xml.etree.ElementTree as E\n"
      "ns = '{http://www.w3.org/2000/svg}'\n"
      "root = E.parse(sys.argv[1]).getroot()\n"
      "assert root.tag == ns + 'svg', root.tag\n"
      "print(root.find(ns + 'title').text)\n"
      "print(sum(1 for c in root.iter(ns + 'circle') if c.get('fill') == '#1f5fbf') - 1)\n"
      "print(sum(1 for r in root.iter(ns + 'rect') if r.get('rx') == '4'))\n"
      "for t in root.iter(ns + 'text'): print(t.text)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path svg = folder() / (c.title + ".svg");
    std::vector<std::string> argv{tool, "show", "--svg", svg.string()};
    argv.insert(argv.end(), c.show.begin(), c.show.end());
    const tools_test::Run r = tools_test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // The table still goes to standard output.
    EXPECT_EQ(r.out.rfind(c.title, 0), 0u);
    const tools_test::Run parsed = tools_test::run({"python3", "-c", python, svg.string()});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    const std::vector<std::string> got = lines(parsed.out);
    ASSERT_GT(got.size(), 3u);
    EXPECT_EQ(got[0], c.title);
    EXPECT_EQ(got[1], std::to_string(c.degrees)); // the legend's dot not counted
    EXPECT_EQ(got[2], std::to_string(c.keys));
    for (const std::string& t : c.texts)
      EXPECT_NE(std::find(got.begin() + 3, got.end(), t), got.end()) << t;
  }
  // A description wider than the picture comes on lines of at most 100
  // characters, the words as they were.
  {
    const fs::path svg = folder() / "long.svg";
    const tools_test::Run r = tools_test::run({tool, "show", "unimarv19", "--svg", svg.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string description = lines(r.out)[0].substr(std::string("unimarv19: ").size());
    ASSERT_GT(description.size(), 150u);
    const tools_test::Run parsed = tools_test::run({"python3", "-c", python, svg.string()});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    const std::vector<std::string> got = lines(parsed.out);
    ASSERT_GT(got.size(), 6u);
    EXPECT_EQ(got[3], "unimarv19");
    EXPECT_LE(got[4].size(), 100u);
    EXPECT_LE(got[5].size(), 100u);
    EXPECT_EQ(got[4] + " " + got[5], description);
    EXPECT_EQ(got[6].rfind("19 degrees, period 2/1", 0), 0u);
  }
  // "--svg -": the picture alone on standard output.
  const tools_test::Run out = tools_test::run({tool, "show", "werck3", "--svg", "-"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_EQ(out.out.find("degree  pitch"), std::string::npos);
}

TEST(ScalesShow, MistakesAreToldAndWriteNothing) {
  const fs::path broken = write("broken.scl", "! broken.scl\nBroken\n2\nfifth\n2/1\n");
  const fs::path svg = folder() / "never.svg";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err; // the start of standard error
  };
  const Case cases[] = {
      {{"werck3", "--scl", broken.string()},
       2,
       "wirrow-scales: show: give a scale or --scl or --scale, not two\n"},
      {{"werck3", "--scale", "werck4"},
       2,
       "wirrow-scales: show: give a scale or --scl or --scale, not two\n"},
      {{broken.string()}, 1, broken.string() + ":4: error: "},
      {{(folder() / "missing.scl").string()}, 1, (folder() / "missing.scl").string()},
      {{"werck33"}, 1, ""}, // the loader's own message, with the nearest names
      {{"werck3", "--mid", "200"}, 2, "wirrow-scales: --mid: Value 200 not in range"},
      {{"werck3", "--svg", "/no/such/folder/x.svg"},
       2,
       "wirrow-scales: can't write /no/such/folder/x.svg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> argv{tool, "show"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (std::find(c.args.begin(), c.args.end(), "--svg") == c.args.end())
      argv.insert(argv.end(), {"--svg", svg.string()});
    const tools_test::Run r = tools_test::run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_FALSE(fs::exists(svg));
  }
}

TEST(ScalesCommands, AnUnknownCommandNamesTheNearest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"lsit"}, "wirrow-scales: unknown command lsit; did you mean list?\n"},
      {{"shwo", "werck3"}, "wirrow-scales: unknown command shwo; did you mean show?\n"},
      {{"--version", "exprot"}, "wirrow-scales: unknown command exprot; did you mean export?\n"},
      {{"chek", "a.scl"}, "wirrow-scales: unknown command chek; did you mean check?\n"},
      {{"frobnicate"},
       "wirrow-scales: unknown command frobnicate (the commands: build list show atoms check "
       "edo make export retune)\n"},
      // CLI11's own messages stay for everything else.
      {{}, "wirrow-scales: A subcommand is required (see --help)\n"},
      {{"--bogus", "list"},
       "wirrow-scales: The following argument was not expected: --bogus (see --help)\n"},
      {{"-p", "mine", "list"},
       "wirrow-scales: The following arguments were not expected: mine -p (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const tools_test::Run r = tools_test::run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

} // namespace
