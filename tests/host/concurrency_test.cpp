// Symbols interned from several threads at once.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wirrow/ext.h"

namespace {

TEST(SymbolConcurrency, ThreadsInterningTheSameTextsGetTheSameSymbols) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 2003; // prime: every stride below visits every text
  std::vector<std::vector<t_symbol*>> seen(kThreads, std::vector<t_symbol*>(kTexts));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen] {
      // Each thread walks the texts in a different order, so that first
      // insertions of a text race between threads.
      for (int k = 0; k < kTexts; ++k) {
        const int i = (k * (2 * t + 1) + t * 131) % kTexts;
        seen[t][i] = gensym(("concurrent-" + std::to_string(i)).c_str());
      }
    });
  for (auto& thread : threads)
    thread.join();
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = "concurrent-" + std::to_string(i);
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(seen[t][i], seen[0][i]) << text;
    }
    EXPECT_STREQ(seen[0][i]->s_name, text.c_str());
    EXPECT_EQ(gensym(text.c_str()), seen[0][i]);
  }
}

} // namespace
