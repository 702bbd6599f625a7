// The retuner, one MIDI event at a time: set up on the main thread with
// the settings and a tuning (the key table of keys 0..127), it takes each
// event of a live stream or a file on the audio (or player) thread and
// writes the events a synthesizer is to get, in either mode of retune.h,
// without allocating, locking or calling the system. A new tuning is
// published from the main thread at any time; each event is retuned in one
// whole tuning, old or new.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scala/tuningfiles.h"

namespace wirrow::retune {

enum class Mode { mts, bend };

struct Settings {
  Mode mode = Mode::bend;
  // bend: semitones of a full bend, 1..96. The engine cannot read ahead:
  // it keeps this range, writes a bend beyond it at its end and counts it
  // (Counts::clamped). The file retuner widens it, for the whole file, when
  // the song's own bends need more (see retune.h).
  int bend_range = 2;
  // bend: the zone's member channels 2..members+1 (indices 1..members),
  // 1..15. Of these, all but the percussion channel and kept channels
  // take notes.
  int members = 15;
  // Channels (0..15) whose events pass as they are, not retuned.
  std::vector<int> keep;
  // The percussion channel (General MIDI's channel 10, index 9), or -1 for
  // none. Its events pass as they are, like a kept channel's, and in bend
  // no note is moved onto it. Why the default: a General MIDI song's drums
  // would otherwise be bent out of tune and, in bend, its notes stolen
  // for the melody. With -1 the zone is a strict MPE lower zone.
  int drums = 9;
  // mts: the channels (bit c for channel c) whose tuning program select
  // goes with the opening set-up; any other channel gets it just before its
  // first note. Kept and percussion channels never get it. The file
  // retuner sets the channels that hold notes.
  std::uint16_t select_at_start = 0;
};

// The settings' error (what is out of range, what the zone cannot hold), or
// empty when they are sound. [any thread]
std::string check(const Settings& settings);

// Whether a system-exclusive message (F0 … F7) is a reset after which a
// synthesizer forgets its tunings and pitch-bend ranges: General MIDI
// System On (F0 7E dd 09 01 F7), GM2 System On (F0 7E dd 09 03 F7), the GS
// reset (F0 41 dd 42 12 40 00 7F 00 41 F7) and XG System On (F0 43 1n 4C
// 00 00 7E 00 F7), whatever the device id dd or number n. [any thread]
bool is_reset(std::span<const unsigned char> message);

// One MIDI message out. A channel message's bytes are held in `short_bytes`;
// a longer one (system exclusive) is viewed in `long_bytes`: the tuning's
// own bytes or the input event's, valid until the next call of the
// engine's [audio thread] functions and, for input bytes, while they live.
struct Message {
  std::int64_t time = 0; // the time given with the input (frame, tick, …)
  std::array<unsigned char, 3> short_bytes{};
  std::uint8_t short_size = 0;
  std::span<const unsigned char> long_bytes;
  std::span<const unsigned char> bytes() const {
    return long_bytes.empty() ? std::span<const unsigned char>(short_bytes.data(), short_size)
                              : long_bytes;
  }
};

// What the engine did, counted since it was made. Read from any thread;
// each count is exact on its own, not with the others at one instant.
struct Counts {
  long retuned = 0;    // notes played in the tuning
  long dropped = 0;    // notes on keys that play nothing (or out of the bend's reach)
  long stolen = 0;     // bend: notes that took the channel of a sounding note
  long clamped = 0;    // bend: bends of a sounding note beyond the range, sent at its end
  long parameters = 0; // bend: registered and non-registered parameter messages left out
  long overflow = 0;   // messages that did not fit the sink given, left out
};

// The [audio thread] functions (start, process, all_notes_off) are called
// from one thread at a time; publish and collect from the main thread, at
// any time, also while one of them runs.
class Engine {
public:
  // The most messages one call of start, process or all_notes_off writes.
  // Why this many: a note-on in bend may end a stolen note (1) and bring
  // its new channel to the source channel's bank, program, 110 other
  // controllers and pressure (114), then its bend and note (2); a reset
  // message passes (1) and is followed by the whole set-up again: in bend
  // the zone's configuration (6) and on up to 15 member channels a
  // pitch-bend range (6 each) and a centred bend, 111; in mts two
  // single-note messages and up to 16 channels' program selects (8 each),
  // 130, plus the tuning a change publishes (2). all_notes_off: sustain off
  // and all notes off on each of 16 channels, 32.
  static constexpr std::size_t max_messages = 136;

  // Sets up for `settings` (which must pass check(); otherwise the engine
  // passes every event as it is) and the first tuning `table`. Allocates;
  // throws std::bad_alloc. [main thread]
  Engine(const Settings& settings, const tuningfiles::KeyTable& table);
  // Frees every tuning it holds. No audio-thread call may run. [main thread]
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Publishes a new tuning. The audio thread takes it at the start of its
  // next call; each call sees one whole tuning. Notes sounding then finish
  // in the tuning they started in: in bend a note keeps its channel, key
  // and the bend of its pitch (the song's later bends still ride on it) and
  // its note-off finds them in the note table; in mts the new single-note
  // changes are sent before that call's own messages, and as real-time
  // changes they retune notes sounding on a synthesizer that follows them
  // (as MTS defines). In both, a note-off ends whatever its note-on sent,
  // whether or not its key plays in the new tuning. Also frees the tunings
  // the audio thread has let go. Allocates; never waits for the audio
  // thread; throws std::bad_alloc (the previous tuning then stays).
  // [main thread]
  void publish(const tuningfiles::KeyTable& table);

  // Frees a tuning the audio thread has let go since the last publish;
  // publish does it too. [main thread]
  void collect();

  // The opening set-up, written to `out`: mts, the single-note changes of
  // all 128 keys (device 7F, program 0) and the tuning program select on
  // the channels of `select_at_start`; bend, the MPE configuration message
  // on channel 1 (registered parameter 0/6, the number of member channels)
  // and on each member channel that can take a note (not the percussion
  // channel or a kept one) the pitch-bend range (0/0) and a centred bend.
  // Returns the number of messages written (at most max_messages; what
  // does not fit `out` is left out and counted).
  // [audio thread] No allocation, lock or system call.
  std::size_t start(std::int64_t time, std::span<Message> out);

  // Retunes one event: a channel message (status 80..EF and its data
  // bytes), a system-exclusive message (F0 … F7) or any other bytes, which
  // pass as they are (a thru), as do a kept or percussion channel's
  // messages. A General MIDI, GM2, GS or XG reset message passes and is
  // followed by the set-up again (the synthesizer forgets its tunings and
  // pitch-bend ranges on it). What each mode writes for a channel message:
  // see retune.h. Returns the number of messages written, each with `time`
  // (at most max_messages; what does not fit `out` is left out and
  // counted). [audio thread] No allocation, lock or system call.
  std::size_t process(std::int64_t time, std::span<const unsigned char> event,
                      std::span<Message> out);

  // For a clean stop: sustain off and all notes off (controllers 64 and
  // 123) on every channel a note went to since the start, the percussion
  // and kept channels' own notes included. Returns the
  // number of messages (at most 32). [audio thread] No allocation, lock or
  // system call.
  std::size_t all_notes_off(std::int64_t time, std::span<Message> out);

  // The counts so far. [any thread] Lock-free.
  Counts counts() const;

  // bend: the widest bend, in semitones up (≥ 0) and down (≤ 0), that a
  // sounding note was to get, clamped or not: what a range must cover.
  // [audio thread]
  double widest_up() const;
  double widest_down() const;

  struct Tuning; // the immutable snapshot of one tuning
  struct State;  // what the audio thread keeps
private:
  std::atomic<const Tuning*> pending_{nullptr}; // published, not yet taken
  std::atomic<const Tuning*> retired_{nullptr}; // let go by the audio thread
  State* state_ = nullptr;                      // owned; the audio thread's
};

} // namespace wirrow::retune
