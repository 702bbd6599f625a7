// The examples of the reference manual, run as written: each ```console
// block in a fresh folder, its "$ " commands (with "> " continuation lines)
// through bash with the built programs first on the PATH, and what each
// prints (standard output and standard error together, then "[exit N]"
// for a status other than 0) compared with the lines that follow it.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace fs = std::filesystem;

namespace {

struct Command {
  int line = 0;       // in the manual, for messages
  std::string script; // the command and its continuation lines
  std::string expected;
};

struct Block {
  int line = 0;
  std::vector<Command> commands;
};

std::vector<Block> console_blocks(const std::string& text) {
  std::vector<Block> blocks;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (!inside) {
      if (line == "```console") {
        inside = true;
        blocks.push_back({number, {}});
      }
      continue;
    }
    if (line == "```") {
      inside = false;
      continue;
    }
    std::vector<Command>& commands = blocks.back().commands;
    if (line.rfind("$ ", 0) == 0)
      commands.push_back({number, line.substr(2) + "\n", ""});
    else if (line.rfind("> ", 0) == 0 && !commands.empty() && commands.back().expected.empty())
      commands.back().script += line.substr(2) + "\n";
    else if (!commands.empty())
      commands.back().expected += line + "\n";
    else
      ADD_FAILURE() << "reference.md:" << number << ": output before any command";
  }
  EXPECT_FALSE(inside) << "a console block is not closed";
  return blocks;
}

TEST(Manual, EveryExampleRunsAsShown) {
  const std::string manual = tools_test::slurp(WIRROW_MANUAL);
  ASSERT_FALSE(manual.empty());
  const std::vector<Block> blocks = console_blocks(manual);
  // A manual whose blocks were lost (a changed fence) must not pass for one
  // that runs, nor a block without a command.
  ASSERT_FALSE(blocks.empty());
  for (const Block& block : blocks)
    EXPECT_FALSE(block.commands.empty()) << "reference.md:" << block.line << ": no command";
  const std::string bin = fs::path(WIRROW_HOST_PROGRAM).parent_path().string();
  int serial = 0;
  for (const Block& block : blocks) {
    const fs::path folder = fs::path(testing::TempDir()) / ("manual_" + std::to_string(::getpid()) +
                                                            "_" + std::to_string(block.line));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const Command& command : block.commands) {
      SCOPED_TRACE("reference.md:" + std::to_string(command.line) + ": " + command.script);
      const fs::path script = folder / ("command_" + std::to_string(serial) + ".sh");
      const fs::path output = folder / ("command_" + std::to_string(serial++) + ".out");
      std::ofstream(script, std::ios::binary) << command.script;
      const std::string shell = "cd " + tools_test::shell_quote(folder.string()) +
                                " && PATH=" + tools_test::shell_quote(bin) + ":\"$PATH\" bash " +
                                tools_test::shell_quote(script.string()) + " </dev/null >" +
                                tools_test::shell_quote(output.string()) + " 2>&1";
      const int raw = std::system(shell.c_str());
      ASSERT_TRUE(raw != -1 && WIFEXITED(raw));
      std::string got = tools_test::slurp(output);
      fs::remove(script);
      fs::remove(output);
      if (WEXITSTATUS(raw) != 0)
        got += "[exit " + std::to_string(WEXITSTATUS(raw)) + "]\n";
      EXPECT_EQ(got, command.expected);
    }
    fs::remove_all(folder);
  }
}

} // namespace
