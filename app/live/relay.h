// The retuning engine between a live MIDI input and output, with a list of
// tunings that a program change on one channel chooses among. Knows
// nothing of JACK or LV2: wirrow-live and the LV2 plug-in both feed it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <scala/retune_engine.h>
#include <scala/tuningfiles.h>

namespace wirrow::live {

class Relay {
public:
  // Sets up the engine for `settings` (which must pass retune::check) with
  // `tunings` (at least one; the first is in force). `select_channel`
  // (0..15, or -1 for none): program change N on it chooses tunings[N]
  // and goes no further. Why it goes no further: on the channel chosen
  // for it a program change means "this tuning", and a synthesizer that
  // got it too would change its sound at each change of tuning. Allocates;
  // throws std::bad_alloc. [main thread]
  Relay(const retune::Settings& settings, std::vector<tuningfiles::KeyTable> tunings,
        int select_channel);

  // Replaces the list (after the files are read again): the tuning chosen
  // stays chosen (the first when the list has become shorter) and is
  // published again. Notes sounding finish as the engine says (in the
  // tuning they started in). `tunings` must not be empty. [main thread]
  void replace(std::vector<tuningfiles::KeyTable> tunings);

  // Publishes the tuning the audio thread has chosen since the last call,
  // if any, and frees what the engine has let go. True when it published.
  // Call it often (every few milliseconds): a tuning chosen takes effect
  // from the engine's next call after this. [main thread]
  bool update();

  // The index of the tuning chosen last (published or not). [any thread]
  std::size_t chosen() const { return chosen_.load(std::memory_order_acquire); }
  std::size_t size() const { return tunings_.size(); } // [main thread]

  // The opening set-up (retune::Engine::start). [audio thread]
  std::size_t start(std::int64_t time, std::span<retune::Message> out) {
    return engine_.start(time, out);
  }

  // One event in: a program change on the select channel chooses a
  // tuning (a number beyond the list is ignored) and writes nothing; any
  // other event goes through the engine. Returns the number of messages
  // written to `out` (at most retune::Engine::max_messages). [audio thread]
  // No allocation, lock or system call.
  std::size_t process(std::int64_t time, std::span<const unsigned char> event,
                      std::span<retune::Message> out);

  // Sustain off and all notes off on every channel used. [audio thread]
  std::size_t all_notes_off(std::int64_t time, std::span<retune::Message> out) {
    return engine_.all_notes_off(time, out);
  }

  // The engine's counts. [any thread]
  retune::Counts counts() const { return engine_.counts(); }

private:
  retune::Engine engine_;
  std::vector<tuningfiles::KeyTable> tunings_; // main thread only
  int select_channel_;
  std::atomic<std::size_t> count_; // tunings_.size(), as the audio thread reads it
  std::atomic<std::size_t> chosen_{0};
  std::size_t published_ = 0; // main thread only
};

} // namespace wirrow::live
