// Memory: creating and freeing 100,000 notehz~ objects, and changing one
// object's tuning 100,000 times, leave the process's resident memory where
// it was after a warm-up.
//
// Resident memory is read from /proc/self/statm. Under the sanitizers the
// allocator keeps freed memory back on purpose (AddressSanitizer's
// quarantine), so there the loops run shorter and only LeakSanitizer judges
// them, at the end of the process (the asan build runs every test that way).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "support.h"

namespace robustness {
namespace {

constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;
constexpr long kObjects = kSanitized ? 10000 : 100000;
constexpr long kSettings = kSanitized ? 10000 : 100000;
constexpr long kWarmUp = kObjects / 10;
// Growth allowed from the measurement after the warm-up to the one after
// the loop. One leaked tuning object per created object would be several
// megabytes (well over a hundred bytes each).
constexpr long kSlackBytes = 1 << 20;

long resident_bytes() {
  malloc_trim(0); // what is free goes back where it can, before and after alike
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The creation arguments of object i: a plain one, a named scale, attribute
// settings, a scale list, a map list, and now and then a map file.
Atoms creation_atoms(long i) {
  switch (i % 6) {
  case 0:
    return {};
  case 1:
    return {S("werck3")};
  case 2:
    return {S("@mid"), L(62), S("@base"), F(432.0)};
  case 3:
    return {S("@scale"), L(3), L(200), L(0), L(500), L(0), L(1200), L(0)};
  case 4:
    return {S("@map"), L(7), L(0), L(127), L(60), L(69), F(440.0), L(12),
            L(0),      L(2), L(4), L(5),   L(7),  L(9),  L(11)};
  default:
    if (i % 60 == 5)
      return {S("pyth_12"), S("@mapname"), S("seven.kbm")};
    return {S("bohlen-p"), S("@ref"), L(70)};
  }
}

// Makes and frees one object; every tenth also runs a block through its
// chain and changes its scale, so that replaced states are reclaimed too.
void make_and_free(long i) {
  Box box = make_notehz(creation_atoms(i));
  ASSERT_NE(box, nullptr);
  if (i % 10 == 0) {
    wirrow::SignalChain chain(box.get(), 44100.0, 64);
    ASSERT_TRUE(chain.compile());
    std::vector<double> in(64, 60.5);
    std::vector<double> out(64);
    chain.run(in, out);
    set_attr(box.get(), "scalename", {S("slendro")});
    chain.run(in, out);
  }
}

TEST(Memory, CreatingAndFreeingObjectsLeavesMemoryFlat) {
  ASSERT_EQ(load_notehz(), "");
  for (long i = 0; i < kWarmUp; ++i)
    make_and_free(i);
  const long before = resident_bytes();
  for (long i = 0; i < kObjects; ++i) {
    make_and_free(i);
    if (HasFatalFailure())
      return;
  }
  const long after = resident_bytes();
  RecordProperty("resident_before", std::to_string(before));
  RecordProperty("resident_after", std::to_string(after));
  std::printf("memory: %ld objects: resident %ld -> %ld bytes\n", kObjects, before, after);
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' allocator keeps freed memory; LeakSanitizer judges this run";
  EXPECT_LE(after - before, kSlackBytes);
}

// The heap in use, in bytes.
long heap_bytes() {
  return static_cast<long>(mallinfo2().uordblks);
}

// What voices of one tuning take on the heap: the first, and each further
// one on average over 255.
struct VoiceCost {
  long first;
  long further;
  // Of `further`: the voice's own copies of its scale list, its degrees
  // and its map list, which every tuning object keeps (its record's three
  // atom arrays), measured as copies of them made the same way.
  long lists;
  // The rest: the host's bookkeeping of the object, the object's and its
  // tuning object's records, the real-time state and its snapshot.
  long rest() const { return further - lists; }
};

VoiceCost voice_cost(const Atoms& creation) {
  constexpr long kVoices = 256;
  std::vector<Box> voices;
  voices.reserve(kVoices);
  std::vector<t_atomarray*> copies;
  copies.reserve(3 * kVoices);
  const long empty = heap_bytes();
  voices.push_back(make_notehz(creation));
  const long one = heap_bytes();
  for (long i = 1; i < kVoices; ++i)
    voices.push_back(make_notehz(creation));
  const long all = heap_bytes();
  for (long i = 1; i < kVoices; ++i) {
    const t_scala* x = tuning_of(voices[static_cast<size_t>(i)].get());
    copies.push_back(atomarray_clone(x->scale_atoms));
    copies.push_back(atomarray_clone(x->degrees));
    copies.push_back(atomarray_clone(x->map_atoms));
  }
  const long lists = heap_bytes() - all;
  for (t_atomarray* copy : copies)
    object_free(copy);
  return {one - empty, (all - one) / (kVoices - 1), lists / (kVoices - 1)};
}

// 256 voices of one tuning: the key table and the degree index are built
// for the first and shared by every other, and every snapshot reads the
// scale's offsets and the map's entries from them. Beyond its own copies of
// the lists, a further voice then costs the same whatever the size of its
// tuning.
TEST(Memory, VoicesOfOneTuningShareItsTables) {
  ASSERT_EQ(load_notehz(), "");
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' allocator counts its own way";
  make_and_free(1); // the archive read, the class made
  const VoiceCost werck3 = voice_cost({S("werck3")});
  Atoms large = {S("@scale"), L(600)};
  for (long k = 1; k <= 600; ++k) {
    large.push_back(L(2 * k)); // cents
    large.push_back(L(0));
  }
  const VoiceCost degrees_600 = voice_cost(large);
  const long per_tuning = werck3.first - werck3.further;
  for (const auto& [name, cost] : {std::pair{"werck3", werck3}, {"600 degrees", degrees_600}})
    std::printf("memory: 256 voices of %s: %ld bytes the first, %ld each further voice (%ld its "
                "lists, %ld the rest)\n",
                name, cost.first, cost.further, cost.lists, cost.rest());
  std::printf("memory: werck3's shared tables: %ld bytes\n", per_tuning);
  RecordProperty("bytes_per_further_voice", std::to_string(werck3.further));
  RecordProperty("bytes_per_further_voice_beyond_its_lists", std::to_string(werck3.rest()));
  RecordProperty("bytes_per_tuning", std::to_string(per_tuning));
  // Without the sharing each voice carried its own tables, over 20 KB.
  EXPECT_GT(per_tuning, 8 * werck3.further);
  EXPECT_LT(werck3.rest(), 1024);
  // A snapshot with copies of its own (8 bytes a degree) or degrees grown
  // atom by atom (up to 16 more a degree) would be thousands apart here.
  EXPECT_LE(std::abs(degrees_600.rest() - werck3.rest()), 64);
}

TEST(Memory, ChangingATuningOverAndOverLeavesMemoryFlat) {
  ASSERT_EQ(load_notehz(), "");
  Box box = make_notehz({S("werck3")});
  ASSERT_NE(box, nullptr);
  wirrow::SignalChain chain(box.get(), 44100.0, 64);
  ASSERT_TRUE(chain.compile());
  std::vector<double> in(64, 61.25);
  std::vector<double> out(64);
  struct Setting {
    const char* attribute;
    t_atom value;
  };
  const Setting settings[] = {
      {"scalename", S("pyth_12")},
      {"mid", L(58)},
      {"base", F(415.3)},
      {"scalename", S("no such scale")}, // refused, with a message
      {"ref", L(72)},
      {"scalename", S("none")},
  };

  wirrow::ConsoleCapture console;
  auto change = [&](long i) {
    const Setting& s = settings[i % std::size(settings)];
    set_attr(box.get(), s.attribute, {s.value});
    if (i % 3 == 0)
      chain.run(in, out);
    if (i % 1000 == 0)
      console.clear();
  };
  for (long i = 0; i < kSettings / 10; ++i)
    change(i);
  const long before = resident_bytes();
  for (long i = 0; i < kSettings; ++i)
    change(i);
  const long after = resident_bytes();
  std::printf("memory: %ld settings: resident %ld -> %ld bytes\n", kSettings, before, after);
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' allocator keeps freed memory; LeakSanitizer judges this run";
  EXPECT_LE(after - before, kSlackBytes);
}

} // namespace
} // namespace robustness
