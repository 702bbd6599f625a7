// Messages that an object of the wrong kind cannot take: wirrow refuses
// them line by line and carries on, whatever the object lacks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace wirrow::test {
namespace {

std::vector<std::string> with_modules(std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugins", test_modules().string()});
  return args;
}

TEST(OtherClasses, ScriptRefusesWhatTheObjectCannotDo) {
  Result r = wirrow(with_modules({"--script", "-"}), "new plainbox @level 3\n"
                                                     "get level\n"
                                                     "get tag\n"
                                                     "attrs\n"
                                                     "signal 69\n"
                                                     "notehz 69\n"
                                                     "hznote 440\n"
                                                     "hztodeg 440\n"
                                                     "scaletext\n"
                                                     "assist\n"
                                                     "get base\n"
                                                     "set tag \"a b\"\n"
                                                     "get tag\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "level 3\n"
                   "tag \"\"\n"
                   "level long label \"Level\"\n"
                   "tag symbol\n"
                   "tag \"a b\"\n");
  EXPECT_EQ(r.err, "wirrow: line 5: plainbox is not a signal object\n"
                   "wirrow: line 6: plainbox has no tuning\n"
                   "wirrow: line 7: plainbox has no tuning\n"
                   "wirrow: line 8: plainbox has no tuning\n"
                   "wirrow: line 9: plainbox has no tuning\n"
                   "wirrow: line 10: plainbox has no description\n"
                   "wirrow: line 11: no such attribute: base\n");
}

TEST(OtherClasses, NotifyReadsTheAnnouncedAttributeOfAnyObject) {
  // Setting tag announces level: the line shows level's value.
  Result r = wirrow(with_modules({"--notify", "--script", "-"}),
                    "new plainbox @level 5\nset tag t\nset level 7\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "notify level 5\nnotify level 5\nnotify level 7\n");
}

TEST(OtherClasses, StreamModeNeedsASignalObject) {
  Result r = wirrow(with_modules({"plainbox"}), "69\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "wirrow: plainbox is not a signal object\n");
  EXPECT_EQ(r.out, "");
}

TEST(OtherClasses, BothKindsInOneScript) {
  Result r = wirrow(with_modules({"--script", "-"}),
                    "new plainbox\nnew notehz~\nsignal 69\nnew plainbox\nsignal 69\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "440.0\n");
  EXPECT_EQ(r.err, "wirrow: line 5: plainbox is not a signal object\n");
}

} // namespace
} // namespace wirrow::test

namespace wirrow::test {
namespace {

TEST(OtherClasses, AClassIsANameNotAPath) {
  // plainbox.so is there, but only by way of the plug-in folders.
  const std::string by_path = (test_modules() / "plainbox").string();
  Result r =
      wirrow({"--script", "-"}, "new " + by_path + "\nnew ../plainbox\nnew \"\"\nnew .hidden\n",
             test_modules());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wirrow: line 1: not a class name: " + by_path +
                       "\n"
                       "wirrow: line 2: not a class name: ../plainbox\n"
                       "wirrow: line 3: not a class name: \n"
                       "wirrow: line 4: not a class name: .hidden\n");
  r = wirrow({by_path}, "69\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "wirrow: not a class name: " + by_path + "\n");
}

} // namespace
} // namespace wirrow::test
