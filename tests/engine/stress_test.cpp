// One thread converts blocks of changing note numbers, block-wise and one
// call at a time, while the main thread cycles through a fixed sequence of
// scale, map, mid, ref and base changes (and converts now and then itself,
// competing for the cache). Every result must be, bit for bit, the
// conversion of its note under one of the tunings the sequence passes
// through, and all results of one block under the same tuning.
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "realtime.h"
#include "support.h"

namespace {

using namespace engine_test;

struct Change {
  const char* what;
  std::function<void(t_scala*)> apply;
};

std::vector<Change> cycle() {
  const auto scale = [](std::vector<t_atom> atoms) {
    return [atoms](t_scala* x) {
      const Array list = make_array(atoms);
      scala_updateScale(x, list.get());
    };
  };
  const auto map = [](std::vector<t_atom> atoms) {
    return [atoms](t_scala* x) { install_map(x, atoms); };
  };
  return {
      {"default scale", [](t_scala* x) { scala_initscale(x); }},
      {"linear map", map(atoms_of({0, 0, 0, 60, 69, 440.0}))},
      {"mid 62", [](t_scala* x) { scala_set_mid(x, 62); }},
      {"three degrees", scale(atoms_of({3, 200, 0, 500, 0, 1200, 0}))},
      {"base 415", [](t_scala* x) { scala_set_base(x, 415.0); }},
      {"seven keys", map(atoms_of({7, 0, 127, 60, 62, 440.0, 12, 0, 2, 4, 5, 7, 9, "x"}))},
      {"ref 64", [](t_scala* x) { scala_set_ref(x, 64); }},
      {"just ratios", scale(atoms_of({5, 9, 8, 5, 4, 4, 3, 3, 2, 2, 1}))},
      {"formal octave 7",
       map(atoms_of({12, 20, 100, 60, 60, 330.0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))},
      {"base 300", [](t_scala* x) { scala_set_base(x, 300.0); }},
      {"tritave", scale(atoms_of({3, 500, 0, 1000, 0, 3, 1}))},
      {"mid 58", [](t_scala* x) { scala_set_mid(x, 58); }},
  };
}

std::vector<double> note_table() {
  std::vector<double> notes;
  for (int i = 0; i < 48; ++i)
    notes.push_back(30.0 + i * 1.37);
  for (const double v : {-12.5, -1.0, -0.25, 0.0, 12.0, 60.0, 61.5, 69.0, 72.0, 99.75, 127.0, 127.5,
                         200.0, 1e12, -1e12, std::numeric_limits<double>::quiet_NaN()})
    notes.push_back(v);
  return notes;
}

TEST(Concurrency, ConversionsSeeWholeTuningsWhileTheMainThreadChangesThem) {
  const std::vector<Change> changes = cycle();
  const std::vector<double> notes = note_table();
  const size_t n_notes = notes.size();

  // Expected results of every tuning the sequence passes through: the fresh
  // object, then the first cycle, then the second (every later cycle
  // repeats the second, since each cycle sets every field).
  std::vector<std::vector<double>> expected;
  std::set<double> bases;
  {
    Owner reference;
    t_scala* r = reference.x();
    const auto record = [&] {
      std::vector<double> row;
      for (const double note : notes)
        row.push_back(reference_notehz(r, note));
      expected.push_back(row);
      bases.insert(r->base);
    };
    record();
    for (int pass = 0; pass < 2; ++pass)
      for (const Change& c : changes) {
        c.apply(r);
        record();
      }
  }
  const size_t n_states = expected.size();

  Owner o;
  t_scala* x = o.x();
  std::atomic<bool> stop{false};
  std::vector<std::string> failures;
  std::vector<bool> seen(n_states, false);
  long blocks = 0;

  std::thread audio([&] {
    constexpr size_t kBlock = 64;
    std::vector<size_t> index(kBlock);
    std::vector<double> in(kBlock), out(kBlock);
    size_t start = 0;
    const auto fail = [&](std::string text) {
      if (failures.size() < 10)
        failures.push_back(std::move(text));
    };
    size_t held = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      // One call at a time, each note twice, the held note last: the block
      // below starts from the cache it leaves.
      for (size_t j = 0; j < 16; ++j) {
        const size_t k = (start + j / 2 * 5) % n_notes;
        const double hz = scala_notehz(x, notes[k]);
        bool any = false;
        for (size_t s = 0; s < n_states && !any; ++s)
          any = same_bits(hz, expected[s][k]);
        if (!any)
          fail("note " + std::to_string(notes[k]) + " gave " + std::to_string(hz));
      }
      scala_notehz(x, notes[held]);
      // Each block holds the previous block's last note for a while, then
      // glides through the table: a held note crosses blocks, and so crosses
      // changes, as the cache must not answer it with a replaced tuning.
      for (size_t j = 0; j < kBlock; ++j) {
        index[j] = j < 16 ? held : (start + (j / (1 + blocks % 3))) % n_notes;
        in[j] = notes[index[j]];
      }
      held = index[kBlock - 1];
      start = (start + 7) % n_notes;
      scala_notehz_block(x, in.data(), out.data(), static_cast<long>(kBlock));
      size_t state = n_states;
      for (size_t s = 0; s < n_states && state == n_states; ++s) {
        bool all = true;
        for (size_t j = 0; j < kBlock && all; ++j)
          all = same_bits(out[j], expected[s][index[j]]);
        if (all)
          state = s;
      }
      if (state == n_states)
        fail("block " + std::to_string(blocks) + " matches no single tuning");
      else
        seen[state] = true;
      if (bases.count(scala_published_base(x)) == 0)
        fail("base " + std::to_string(scala_published_base(x)));
      const int in_effect = scala_ineffect(x);
      if (in_effect != 0 && in_effect != 1)
        fail("in effect " + std::to_string(in_effect));
      ++blocks;
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  long cycles = 0;
  size_t k = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Change& c : changes) {
      c.apply(x);
      // The main thread converts too, competing for the cache.
      scala_notehz(x, notes[k]);
      k = (k + 1) % n_notes;
    }
    ++cycles;
  }
  stop.store(true);
  audio.join();

  for (const std::string& f : failures)
    ADD_FAILURE() << f;
  EXPECT_GT(cycles, 1);
  EXPECT_GT(blocks, 1);
  long distinct = 0;
  for (const bool s : seen)
    distinct += s ? 1 : 0;
  // Many changes happened while the audio thread ran.
  EXPECT_GE(distinct, 2);
  // Once no reader remains, the next change frees every replaced snapshot.
  scala_publish(x);
  EXPECT_EQ(scala_detail::retired_count(x), 0u);
}

} // namespace
