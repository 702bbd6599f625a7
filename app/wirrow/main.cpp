// wirrow: the command-line host. Loads plug-in modules, creates an object
// by class name with creation arguments, and runs numbers through it from
// standard input (stream mode) or runs a script of messages (script mode).
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <wirrow/runtime.h>

#include "scala/vector.h"

#include "options.h"
#include "scala/format.h"
#include "script.h"
#include "stream.h"
#include "tuningfiles.h"

namespace fs = std::filesystem;
using namespace wirrow::app;

namespace {

// The folder the running executable lies in, or empty when it cannot be
// told.
fs::path executable_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  return self.parent_path();
}

// The installed layout, mirrored by the build tree: bin/wirrow, the
// plug-ins in <prefix>/WIRROW_PLUGIN_SUBDIR, the shipped data (with
// scales/scalaarchive.json) in <prefix>/WIRROW_DATA_SUBDIR.
struct Layout {
  fs::path plugins;
  fs::path data;
};

Layout find_layout() {
  fs::path bin = executable_folder();
  if (bin.empty())
    return {};
  fs::path prefix = (bin / WIRROW_PREFIX_FROM_BIN).lexically_normal();
  return {prefix / WIRROW_PLUGIN_SUBDIR, prefix / WIRROW_DATA_SUBDIR};
}

std::string absolute_text(const std::string& folder) {
  std::error_code ec;
  fs::path full = fs::absolute(folder, ec);
  return (ec ? fs::path(folder) : full).lexically_normal().string();
}

std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  for (char& c : text)
    if (c == '\n')
      c = ' ';
  return text;
}

} // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);

  CLI::App app{"Runs note numbers through a plug-in object and prints frequencies.\n"
               "  wirrow [OPTIONS] CLASS [ARGS...]   stream mode: numbers on standard input\n"
               "  wirrow [OPTIONS] --script FILE     script mode (\"-\" reads standard input)",
               "wirrow"};
  // The version, and the vector target the tuning library runs with (its
  // copy in this program; every copy chooses alike on one processor).
  app.set_version_flag("--version", std::string("wirrow ") + WIRROW_VERSION +
                                        "\nvector: " + scala_vector_report());

  std::vector<std::string> paths;
  std::vector<std::string> plugin_folders;
  Options options;
  std::string script;
  std::string block;
  app.add_option("-p,--path", paths,
                 "Add a folder, with its subfolders, to the search path (repeatable, in order)")
      ->type_name("DIR")
      ->allow_extra_args(false);
  app.add_option("--plugins", plugin_folders, "Add a folder to look for plug-in modules in")
      ->type_name("DIR")
      ->allow_extra_args(false);
  app.add_option("-b,--block", block, "Block size, 1 to 4096 (default 64)")->type_name("N");
  app.add_flag("--in-place", options.in_place, "Run blocks in place (one buffer in and out)");
  app.add_flag("--notify", options.notify, "Print every attribute notification");
  app.add_flag("--lenient", options.lenient,
               "Stream mode: run the object even when creating it went wrong");
  app.add_flag("--strict", options.strict,
               "Script mode: a line that posted an error or whose setting was not taken fails");
  app.add_option("--script", script, "Run a script of messages (\"-\": standard input)")
      ->type_name("FILE");
  std::string scl_file;
  std::string kbm_file;
  app.add_option("--scl", scl_file, "Install a Scala scale file into every object made")
      ->type_name("FILE");
  app.add_option("--kbm", kbm_file, "Install a keyboard-map file into every object made")
      ->type_name("FILE");
  // Everything from CLASS on belongs to the object, even words that look
  // like options (a creation argument of -3).
  app.prefix_command();
  app.footer("Stream mode: CLASS [ARGS...] creates the object with ARGS as creation arguments; "
             "\"--\" ends the options.\n"
             "Exit status: 0 done; 1 input that is not a number, a failed creation check, a "
             "script line that failed; 2 a wrong command line, class or file.\n"
             "See wirrow(1) and the manual, " WIRROW_DOC_DIR "/reference.md.\n");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0)
      return app.exit(e);
    std::cerr << "wirrow: " << one_line(e.what()) << '\n';
    return exit_usage;
  }
  std::vector<std::string> rest = app.remaining();
  // "--" ends the options: what follows is CLASS, even when it looks like
  // an option.
  bool options_ended = false;
  if (!rest.empty() && rest[0] == "--") {
    rest.erase(rest.begin());
    options_ended = true;
  }
  // An option's error names the option as the user wrote it.
  auto spelling = [&](const char* short_name, const char* long_name) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view word = argv[i];
      if (word == "--")
        break;
      if (word.starts_with(long_name))
        return long_name;
    }
    return short_name;
  };
  if (app.count("--block") > 0) {
    long value = 0;
    const auto [end, ec] = std::from_chars(block.data(), block.data() + block.size(), value);
    if (block.empty() || ec != std::errc() || end != block.data() + block.size() || value < 1 ||
        value > max_block) {
      std::cerr << "wirrow: " << spelling("-b", "--block") << ": not a number from 1 to "
                << max_block << ": " << escape_text(block) << '\n';
      return exit_usage;
    }
    options.block = value;
  }
  std::error_code folder_ec;
  for (const std::string& folder : paths)
    if (!fs::is_directory(folder, folder_ec)) {
      std::cerr << "wirrow: " << spelling("-p", "--path")
                << ": no such folder: " << escape_text(folder) << '\n';
      return exit_usage;
    }
  for (const std::string& folder : plugin_folders)
    if (!fs::is_directory(folder, folder_ec)) {
      std::cerr << "wirrow: --plugins: no such folder: " << escape_text(folder) << '\n';
      return exit_usage;
    }
  const bool script_mode = app.count("--script") > 0;
  if (script_mode && !rest.empty()) {
    std::cerr << "wirrow: give a CLASS or --script, not both\n";
    return exit_usage;
  }
  // Options end where CLASS begins, so an option CLI11 does not know shows
  // up here, in CLASS's place.
  if (!options_ended && !rest.empty() && rest[0].size() > 1 && rest[0][0] == '-') {
    std::cerr << "wirrow: unknown option: " << rest[0] << '\n';
    return exit_usage;
  }
  if (script_mode && options.lenient) {
    std::cerr << "wirrow: --lenient: for stream mode only (script mode is lenient unless "
                 "--strict)\n";
    return exit_usage;
  }
  if (!script_mode && options.strict) {
    std::cerr << "wirrow: --strict: for script mode only (stream mode is strict unless "
                 "--lenient)\n";
    return exit_usage;
  }
  if (!script_mode && rest.empty()) {
    std::cerr << "wirrow: no CLASS given (see --help)\n";
    return exit_usage;
  }

  // The files are read before anything runs: one that cannot be used ends
  // the run (status 2) with the reader's errors and their line numbers.
  if (!scl_file.empty() && !read_scale_file(scl_file, options.scale_list, std::cerr))
    return exit_usage;
  if (!kbm_file.empty() && !read_map_file(kbm_file, options.map_list, std::cerr))
    return exit_usage;

  // The search path: the --path folders in order and their subfolders,
  // then the shipped data, then the working folder itself, so that a map
  // file beside the user is found by its plain name while the user's own
  // folders and the shipped archive take precedence over it. The working
  // folder's subfolders are not searched: run from / or a home folder, a
  // missing name would walk the whole tree, and of two files of one name
  // in two subfolders one would be taken without a word.
  Layout layout = find_layout();
  for (const std::string& folder : paths)
    wirrow::search_path_add(absolute_text(folder));
  std::error_code ec;
  if (!layout.data.empty() && fs::is_directory(layout.data, ec))
    wirrow::search_path_add(layout.data.string());
  fs::path working = fs::current_path(ec);
  if (!ec)
    wirrow::search_path_add(working.string(), wirrow::SearchDepth::folder_only);

  // Plug-ins: the --plugins folders first, then the built or installed
  // ones, so a folder given adds to what is there rather than hiding it.
  for (const std::string& folder : plugin_folders)
    options.plugin_folders.push_back(absolute_text(folder));
  if (!layout.plugins.empty())
    options.plugin_folders.push_back(layout.plugins.string());

  if (script_mode) {
    if (script == "-")
      return run_script(std::cin, std::cout, std::cerr, options);
    std::ifstream file(script, std::ios::binary);
    if (!file || fs::is_directory(script, ec)) {
      std::cerr << "wirrow: can't open script: " << script << '\n';
      return exit_usage;
    }
    return run_script(file, std::cout, std::cerr, options);
  }

  std::vector<t_atom> atoms;
  for (size_t i = 1; i < rest.size(); ++i) {
    // A word of the command line is one token, white space and all; a word
    // written between double quotes is a symbol without them.
    Token token{rest[i], false};
    if (token.text.size() >= 2 && token.text.front() == '"' && token.text.back() == '"') {
      token.text = token.text.substr(1, token.text.size() - 2);
      token.quoted = true;
    }
    atoms.push_back(token_atom(token));
  }
  int status = run_stream(STDIN_FILENO, std::cout, std::cerr, rest[0], atoms, options);
  std::cout.flush();
  return status;
}
