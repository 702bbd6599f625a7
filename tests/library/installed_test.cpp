// wirrow::tuning as another developer gets it: from the installed package.
// The archive names nothing that Pd or the host layer defines, the library page's
// example builds and runs, the third-party external examples/tunedemo plays
// in real headless Pd what the wirrow program plays, and the manual is
// installed where --help says.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <scala/scl.h>
#include <wirrow/tuning.hpp>

#include "install.h"
#include "run.h"

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::slurp;

namespace {

const fs::path readers = WIRROW_TEST_DATA "/readers";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// The symbols an nm listing names: the last word of each line, with its
// kind letter ("U" undefined, "T" code, ...) when `kinds` is given.
std::vector<std::string> symbols(const std::string& listing, std::vector<char>* kinds = nullptr) {
  std::vector<std::string> names;
  for (const std::string& line : lines_of(listing)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;)
      w.push_back(word);
    if (w.size() < 2 || w.back().back() == ':')
      continue; // an archive member's heading
    names.push_back(w.back());
    if (kinds)
      kinds->push_back(w[w.size() - 2][0]);
  }
  return names;
}

class Installed : public testing::Test {
protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = tools_test::fresh_folder(std::string("library_installed_") + info->name());
    prefix_ = root_ / "prefix";
    ASSERT_TRUE(tools_test::install_into(prefix_));
  }
  void TearDown() override {
    if (!HasFailure())
      fs::remove_all(root_);
  }
  fs::path root_;
  fs::path prefix_;
};

// Nothing in the archive, defined or called, carries a name that Pd or the
// host layer defines: each is prefixed or in a namespace of the library's.
TEST_F(Installed, ArchiveNamesNothingAHostDefines) {
  const fs::path archive = prefix_ / WIRROW_LIBDIR / "libwirrow-tuning.a";
  ASSERT_TRUE(fs::exists(archive));
  const tools_test::Run listed = run({"nm", "--extern-only", archive.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::vector<std::string> names = symbols(listed.out);

  // The host layer's own names (C, and C++ of its namespace) and Pd's.
  std::set<std::string> forbidden{
      "gensym",     "class_new",       "object_free",        "atom_getfloat",
      "outlet_new", "class_addmethod", "atomarray_getindex", "object_alloc",
      "post",       "pd_error",        "class_register"};
  const tools_test::Run host =
      run({"nm", "-D", "--defined-only",
           (prefix_ / WIRROW_LIBDIR / "wirrow/libwirrow-host.so").string()});
  ASSERT_EQ(host.status, 0) << host.err;
  for (const std::string& name : symbols(host.out))
    if ((name[0] != '_' || name.find("6wirrow") != std::string::npos))
      forbidden.insert(name);
  if (std::string pd = WIRROW_PD_PROGRAM; !pd.empty()) {
    const tools_test::Run pd_names =
        run({"nm", "-D", "--defined-only", fs::canonical(pd).string()});
    for (const std::string& name : symbols(pd_names.out))
      if (name[0] != '_')
        forbidden.insert(name);
  }
  ASSERT_GT(forbidden.size(), 100u);

  long renamed = 0;
  for (const std::string& name : names) {
    EXPECT_EQ(forbidden.count(name), 0u) << name;
    if (name.rfind("wirrow_tuning_", 0) == 0 || name.find("wirrow_tuning_") != std::string::npos)
      ++renamed;
  }
  // The private copy is there under its own names: the host's gensym too.
  EXPECT_GT(renamed, 100);
  EXPECT_NE(std::find(names.begin(), names.end(), "wirrow_tuning_gensym"), names.end());
}

// Block `lang` of a Markdown text that holds `needle`: the first such.
std::string fenced_block(const std::string& text, const std::string& lang,
                         const std::string& needle) {
  const std::string fence = "```" + lang + "\n";
  for (std::size_t at = text.find(fence); at != std::string::npos; at = text.find(fence, at + 1)) {
    const std::size_t end = text.find("```", at + fence.size());
    if (end == std::string::npos)
      return {};
    const std::string block = text.substr(at + fence.size(), end - at - fence.size());
    if (block.find(needle) != std::string::npos)
      return block;
  }
  return {};
}

// The library page's example, its CMakeLists.txt and its program as they
// stand, against the installed package (where the page is installed too).
TEST_F(Installed, LibraryPageExampleBuildsAndRuns) {
  const std::string page = slurp(WIRROW_SOURCE_DIR "/docs/library.md");
  EXPECT_TRUE(slurp(prefix_ / WIRROW_DOCDIR / "library.md") == page);
  const std::string program = fenced_block(page, "cpp", "#include <wirrow/tuning.hpp>");
  ASSERT_FALSE(program.empty()) << "no C++ example of wirrow::Tuning in docs/library.md";
  EXPECT_LE(lines_of(program).size(), 12u) << program;
  const std::string lists = fenced_block(page, "cmake", "find_package(wirrow 0.2");
  ASSERT_FALSE(lists.empty()) << "no CMakeLists.txt in docs/library.md";
  EXPECT_NE(lists.find("target_link_libraries(tuned PRIVATE wirrow::tuning)"), std::string::npos);

  const fs::path project = root_ / "readme";
  fs::create_directories(project);
  write(project / "main.cpp", program);
  write(project / "CMakeLists.txt", lists);
  const fs::path build = root_ / "readme-build";
  const tools_test::Run configure =
      run({WIRROW_CMAKE, "-S", project.string(), "-B", build.string(),
           "-DCMAKE_PREFIX_PATH=" + prefix_.string(), "-DCMAKE_CXX_COMPILER=" WIRROW_CXX,
           "-DCMAKE_CXX_FLAGS=" WIRROW_SANITIZE_FLAGS,
           "-DCMAKE_EXE_LINKER_FLAGS=" WIRROW_SANITIZE_FLAGS});
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  const tools_test::Run compile = run({WIRROW_CMAKE, "--build", build.string()});
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

  // What the same calls give in this process.
  auto expected = [](const std::vector<fs::path>& files) {
    wirrow::Tuning t;
    for (const fs::path& f : files)
      EXPECT_TRUE(t.load(f).empty()) << f;
    std::string text;
    for (int key = 60; key <= 72; ++key) {
      char line[64];
      std::snprintf(line, sizeof line, "%d %.17g\n", key, t.hz(key));
      text += line;
    }
    return text;
  };
  const std::string exe = (build / "tuned").string();
  const tools_test::Run plain = run({exe});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, expected({}));
  const fs::path scl = readers / "werck3.scl";
  const fs::path kbm = readers / "whitekeys.kbm";
  const tools_test::Run tuned = run({exe, scl.string(), kbm.string()});
  EXPECT_EQ(tuned.status, 0) << tuned.err;
  EXPECT_EQ(tuned.err, "");
  EXPECT_EQ(tuned.out, expected({scl, kbm}));
  const fs::path bad = WIRROW_TEST_DATA "/bad/tools/not-a-pitch.scl";
  const tools_test::Run refused = run({exe, bad.string()});
  const auto problems = wirrow::scl::read_scl_file(bad).errors;
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(refused.err, bad.string() + ":" + std::to_string(problems[0].line) + ": " +
                             problems[0].reason + "\n");
  EXPECT_EQ(refused.out, expected({}));
}

// One block of notes, as Pd reads them from a patch and the wirrow program
// from its input (values that a float holds exactly).
std::vector<std::string> block_notes() {
  std::vector<std::string> notes{"-3", "-0.5", "0", "12.25", "100", "127", "127.5", "130"};
  for (int k = 0; notes.size() < 64; ++k)
    notes.push_back(std::to_string(48 + k / 2) + (k % 2 ? ".5" : ""));
  return notes;
}

// The patch: on load the notes go into the table "notes", the files into
// [tunedemo~] and DSP starts; [tabreceive~ notes] plays the table every
// block through [tunedemo~] into [tabwrite~ out], which records one block
// after 50 ms; 50 ms later the table is written as 32-bit floats to
// out.wav and Pd quits.
std::string tunedemo_patch(const std::vector<std::string>& notes, const fs::path& scl,
                           const fs::path& kbm) {
  std::string list;
  for (const std::string& n : notes)
    list += " " + n;
  return "#N canvas 0 0 600 400 12;\n"
         "#X obj 10 10 loadbang;\n"  // 0
         "#X obj 10 40 t b b b b;\n" // 1
         "#X msg 10 70 \\; notes 0" +
         list +
         ";\n" // 2
         "#X msg 10 100 scl " +
         scl.string() + " \\, kbm " + kbm.string() +
         ";\n"                                         // 3
         "#X obj 10 130 table notes 64;\n"             // 4
         "#X obj 10 160 table out 64;\n"               // 5
         "#X obj 10 190 tabreceive~ notes;\n"          // 6
         "#X obj 10 220 tunedemo~;\n"                  // 7
         "#X obj 10 250 tabwrite~ out;\n"              // 8
         "#X msg 10 280 \\; pd dsp 1;\n"               // 9
         "#X obj 300 10 delay 50;\n"                   // 10
         "#X obj 300 40 delay 50;\n"                   // 11
         "#X msg 300 70 write -bytes 4 out.wav out;\n" // 12
         "#X obj 300 100 soundfiler;\n"                // 13
         "#X msg 300 130 \\; pd quit;\n"               // 14
         "#X connect 0 0 1 0;\n#X connect 1 3 2 0;\n#X connect 1 2 3 0;\n#X connect 3 0 7 0;\n"
         "#X connect 1 1 9 0;\n#X connect 1 0 10 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n"
         "#X connect 10 0 8 0;\n#X connect 10 0 11 0;\n#X connect 11 0 12 0;\n"
         "#X connect 12 0 13 0;\n#X connect 13 0 14 0;\n";
}

std::vector<float> read_wav(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    ADD_FAILURE() << "can't read " << file << ": " << sf_strerror(nullptr);
    return {};
  }
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  return frames;
}

// [tunedemo~], built against the installed package with wirrow::tuning
// alone, plays in Pd what `wirrow --scl F --kbm F notehz~` plays, each
// sample its double rounded to float.
TEST_F(Installed, TunedemoInPdPlaysAsWirrow) {
  const std::string pd = WIRROW_PD_PROGRAM;
  if (pd.empty())
    GTEST_SKIP() << "Pure Data (pd) is not installed";
  const fs::path build = root_ / "tunedemo";
  ASSERT_TRUE(tools_test::build_example("tunedemo", prefix_, build));
  ASSERT_TRUE(fs::exists(build / "tunedemo~.pd_linux"));
  // The external shows Pd its setup function and nothing of the library
  // (only the standard library's shared instantiations besides).
  const tools_test::Run exported =
      run({"nm", "-D", "--defined-only", (build / "tunedemo~.pd_linux").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::vector<std::string> shown = symbols(exported.out);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "tunedemo_tilde_setup"), shown.end());
  for (const std::string& name : shown)
    EXPECT_TRUE(name == "tunedemo_tilde_setup" ||
                (name.find("wirrow") == std::string::npos && name.rfind("_Z", 0) == 0))
        << name;
  if (std::string(WIRROW_SANITIZE_FLAGS) != "")
    GTEST_SKIP() << "built with sanitizers, which Pd does not load";

  const std::vector<std::string> notes = block_notes();
  struct Pair {
    fs::path scl, kbm;
  };
  for (const Pair& pair : {Pair{readers / "werck3.scl", readers / "whitekeys.kbm"},
                           Pair{readers / "partch_43.scl", readers / "a442.kbm"}}) {
    SCOPED_TRACE(pair.scl.string());
    const fs::path patch_dir = root_ / ("patch-" + pair.scl.stem().string());
    fs::create_directories(patch_dir);
    write(patch_dir / "play.pd", tunedemo_patch(notes, pair.scl, pair.kbm));
    const tools_test::Run played =
        run({pd, "-nogui", "-batch", "-noaudio", "-nomidi", "-noprefs", "-path", build.string(),
             "-open", (patch_dir / "play.pd").string()},
            patch_dir);
    ASSERT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(played.err.find("error"), std::string::npos) << played.err;
    const std::vector<float> got = read_wav(patch_dir / "out.wav");
    ASSERT_EQ(got.size(), notes.size()) << played.err;

    std::string input;
    for (const std::string& n : notes)
      input += n + "\n";
    write(patch_dir / "notes.txt", input);
    const tools_test::Run wirrow =
        run({"sh", "-c",
             tools_test::shell_quote((prefix_ / "bin/wirrow").string()) + " --scl " +
                 tools_test::shell_quote(pair.scl.string()) + " --kbm " +
                 tools_test::shell_quote(pair.kbm.string()) + " notehz~ < notes.txt"},
            patch_dir);
    ASSERT_EQ(wirrow.status, 0) << wirrow.err;
    const std::vector<std::string> want = lines_of(wirrow.out);
    ASSERT_EQ(want.size(), notes.size());
    int sounding = 0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
      const float expected = static_cast<float>(std::strtod(want[k].c_str(), nullptr));
      EXPECT_EQ(got[k], expected) << "note " << notes[k] << ": wirrow " << want[k];
      sounding += expected > 0.0f;
    }
    EXPECT_GT(sounding, 20); // the table is not all silence
  }
}

// The manual where --help and the man pages send the reader.
TEST_F(Installed, ManualIsInstalled) {
  for (const char* page : {"reference.md", "formats.md", "internals.md"}) {
    const fs::path source = fs::path(WIRROW_SOURCE_DIR) / "docs" / page;
    const fs::path installed = prefix_ / WIRROW_DOCDIR / page;
    if (!fs::exists(source)) {
      EXPECT_FALSE(fs::exists(installed)) << page;
      continue;
    }
    ASSERT_TRUE(fs::exists(installed)) << page;
    EXPECT_TRUE(slurp(installed) == slurp(source)) << page;
  }
  for (const char* program : {"wirrow", "wirrow-scales"}) {
    const tools_test::Run help = run({(prefix_ / "bin" / program).string(), "--help"});
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_NE(help.out.find(WIRROW_FULL_DOCDIR "/reference.md"), std::string::npos)
        << program << ": " << help.out;
  }
  for (const char* page : {"wirrow.1", "wirrow-scales.1"}) {
    const std::string text = slurp(fs::path(WIRROW_SOURCE_DIR) / "docs/man" / page);
    EXPECT_NE(text.find("/usr/share/doc/wirrow/reference.md"), std::string::npos) << page;
  }
}

} // namespace
