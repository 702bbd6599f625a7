// Bad input for wirrow's script interpreter: a script that cannot be read,
// binary bytes, a huge line. Each runs or is reported; none ends the run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "script.h"
#include "support.h"

namespace robustness {
namespace {

wirrow::app::Options options() {
  wirrow::app::Options o;
  o.plugin_folders = {WIRROW_NOTEHZ_FOLDER};
  return o;
}

TEST(ScriptInput, AScriptThatCannotBeReadIsReportedNotTakenForItsEnd) {
  ASSERT_EQ(load_notehz(), "");
  // Found here: a read error once ended the script with status 0.
  std::ifstream in("/proc/self/mem", std::ios::binary); // opens; reading fails
  ASSERT_TRUE(in.is_open());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(wirrow::app::run_script(in, out, err, options()), 2);
  EXPECT_EQ(err.str(), "wirrow: can't read script\n");
  EXPECT_EQ(out.str(), "");
}

TEST(ScriptInput, BinaryBytesAreReportedLineByLine) {
  ASSERT_EQ(load_notehz(), "");
  std::string script = "new notehz~\n";
  script += std::string("\x00\x01\xff\xfe\x89PNG\r\n\x1a\n", 12);
  script += "signal 69\n";
  std::istringstream in(script);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(wirrow::app::run_script(in, out, err, options()), 1);
  EXPECT_EQ(out.str(), "440.0\n") << "the lines after the bad ones still run";
  EXPECT_NE(err.str().find("wirrow: line 2: "), std::string::npos) << err.str();
}

TEST(ScriptInput, AHugeLineRuns) {
  ASSERT_EQ(load_notehz(), "");
  // 200,000 samples on one line, then more lines.
  std::string script = "new notehz~\nsignal";
  for (int k = 0; k < 200000; ++k)
    script += " 69";
  script += "\nsignal 81\n";
  std::istringstream in(script);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(wirrow::app::run_script(in, out, err, options()), 0) << err.str();
  std::string first;
  std::string second;
  std::istringstream lines(out.str());
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first.size(), 200000 * std::string("440.0 ").size() - 1);
  EXPECT_FALSE(second.empty());
}

} // namespace
} // namespace robustness
