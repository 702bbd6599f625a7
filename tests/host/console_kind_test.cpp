// The console sink that keeps each line's kind: errors apart from
// information, in order, and the plain sink back once it is cleared.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wirrow/ext.h"
#include "wirrow/runtime.h"

namespace {

TEST(ConsoleKind, ErrorsAndPostsKeepTheirKindAndOrder) {
  t_class* c = class_new("kindbox~", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  void* x = object_alloc(c);
  wirrow::ConsoleCapture plain;
  std::vector<std::pair<wirrow::ConsoleKind, std::string>> got;
  wirrow::console_set_kind_sink([&](wirrow::ConsoleKind kind, std::string_view line) {
    got.emplace_back(kind, std::string(line));
  });
  object_error(x, "%s: no named scale", "werck33");
  object_post(x, "loaded %d scales", 3);
  object_post(nullptr, "plain");
  object_error(nullptr, "bare error");
  wirrow::console_set_kind_sink({});
  using K = wirrow::ConsoleKind;
  EXPECT_EQ(got,
            (std::vector<std::pair<K, std::string>>{{K::error, "kindbox~: werck33: no named scale"},
                                                    {K::post, "kindbox~: loaded 3 scales"},
                                                    {K::post, "plain"},
                                                    {K::error, "bare error"}}));
  // While the kind sink was set, the plain one saw nothing; cleared, it
  // gets the lines again.
  EXPECT_TRUE(plain.lines().empty());
  object_error(x, "after");
  EXPECT_EQ(plain.lines(), std::vector<std::string>{"kindbox~: after"});
  EXPECT_EQ(got.size(), 4u);
  object_free(x);
}

} // namespace
