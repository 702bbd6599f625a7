// The console: object lines and capture.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wirrow/ext.h"
#include "wirrow/runtime.h"

namespace {

// Checks that console lines carry the class name when an object is given and the bare message when
// it is null, and that captures take the place of the standard error sink while they live.
TEST(Console, ErrorPostsClassNameAndFormattedMessage) {
  t_class* c = class_new("notehz~", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  void* x = object_alloc(c);
  wirrow::ConsoleCapture console;
  object_error(x, "%s: can't find file", "missing.kbm");
  object_error(x, "%d%%", 50);
  object_post(nullptr, "plain %s", "line");
  object_post(x, "info");
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"notehz~: missing.kbm: can't find file", "notehz~: 50%",
                                      "plain line", "notehz~: info"}));
  object_free(x);
}

TEST(Console, LongMessagesAreNotCut) {
  wirrow::ConsoleCapture console;
  // Far longer than a typical fixed line buffer, so a formatter that truncates would fail here.
  const std::string name(5000, 'n');
  object_error(nullptr, "%s: no named scale", name.c_str());
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0], name + ": no named scale");
}

TEST(Console, CapturesNestAndRestoreThePreviousSink) {
  wirrow::ConsoleCapture outer;
  {
    // Takes over from outer until the end of this block, where its destructor puts the previous
    // sink back.
    wirrow::ConsoleCapture inner;
    object_post(nullptr, "to inner");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"to inner"});
  }
  object_post(nullptr, "to outer");
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"to outer"});
}

TEST(Console, DefaultSinkWritesLinesToStandardError) {
  testing::internal::CaptureStderr();
  object_post(nullptr, "to standard error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to standard error\n");
}

} // namespace
