// The man pages: they render with man -l without a warning, carry the
// project's version, list exactly the options that --help lists, and are
// installed by cmake --install.
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::slurp;

namespace {

const fs::path pages = WIRROW_MAN_PAGES;

// The page as man renders it on a line wide enough that nothing is broken
// or hyphenated.
tools_test::Run render(const fs::path& page) {
  return run(
      {"env", "MANWIDTH=1000", "LC_ALL=C.UTF-8", "man", "--warnings=all", "-l", page.string()});
}

// The long and short option names ("--path", "-p") in a text.
std::set<std::string> option_names(const std::string& text) {
  static const std::regex option(R"((^|[\s,\[(])(--?[a-z][a-z-]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[2].str());
  return names;
}

// The OPTIONS section of a rendered page (up to the next heading).
std::string section(const std::string& text, const std::string& heading) {
  const std::size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos)
    return {};
  std::size_t end = start + heading.size() + 2;
  static const std::regex next_heading(R"(\n[A-Z][A-Z ~]+\n)");
  std::smatch m;
  const std::string rest = text.substr(end);
  if (std::regex_search(rest, m, next_heading))
    return rest.substr(0, static_cast<std::size_t>(m.position(0)));
  return rest;
}

// A subsection of a rendered page ("   list"), up to the next subsection
// or section.
std::string subsection(const std::string& text, const std::string& name) {
  const std::string heading = "\n   " + name + "\n";
  const std::size_t start = text.find(heading);
  if (start == std::string::npos)
    return {};
  const std::string rest = text.substr(start + heading.size());
  static const std::regex next(R"(\n(   [a-z]+|[A-Z][A-Z ~]+)\n)");
  std::smatch m;
  if (std::regex_search(rest, m, next))
    return rest.substr(0, static_cast<std::size_t>(m.position(0)));
  return rest;
}

TEST(ManPages, RenderCleanlyWithTheProjectVersion) {
  for (const char* name : {"wirrow.1", "wirrow-scales.1"}) {
    SCOPED_TRACE(name);
    const auto r = render(pages / name);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
    EXPECT_NE(slurp(pages / name).find(std::string("\"wirrow ") + WIRROW_VERSION + "\""),
              std::string::npos);
  }
}

TEST(ManPages, WirrowOptionsMatchItsHelp) {
  const auto help = run({WIRROW_HOST_PROGRAM, "--help"});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> from_help = option_names(section("\n" + help.out, "Options:"));
  from_help.insert("--"); // said in the footer
  const auto page = render(pages / "wirrow.1");
  std::set<std::string> from_page = option_names(section(page.out, "OPTIONS"));
  from_page.insert("--");
  ASSERT_FALSE(from_help.empty());
  EXPECT_EQ(from_page, from_help);
}

TEST(ManPages, WirrowScalesCommandsAndOptionsMatchTheirHelp) {
  const auto page = render(pages / "wirrow-scales.1");
  for (const char* command : {"build", "list", "show", "atoms", "check", "retune"}) {
    SCOPED_TRACE(command);
    const auto help = run({WIRROW_SCALES, command, "--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> from_help = option_names(section("\n" + help.out, "Options:"));
    from_help.erase("-h");
    from_help.erase("--help");
    const std::string part = subsection(page.out, command);
    EXPECT_FALSE(part.empty());
    std::set<std::string> from_page = option_names(part);
    from_page.erase("--"); // "-- ends the options", said once for all
    EXPECT_EQ(from_page, from_help);
  }
}

TEST(ManPages, InstalledWithTheProgram) {
  const fs::path prefix = tools_test::fresh_folder("man_prefix");
  const auto r = run({WIRROW_CMAKE, "--install", WIRROW_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"wirrow.1", "wirrow-scales.1"}) {
    SCOPED_TRACE(name);
    const fs::path installed = prefix / WIRROW_MANDIR / "man1" / name;
    EXPECT_EQ(slurp(installed), slurp(pages / name));
    const auto shown = render(installed);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, render(pages / name).out);
  }
  fs::remove_all(prefix);
}

} // namespace
