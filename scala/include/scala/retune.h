// Retuning a standard MIDI file so that a synthesizer plays it in the
// tuning notehz~ plays: either with the MIDI Tuning Standard's single-note
// changes and tuning-program select at the start (for synthesizers that
// follow them), or with each sounding note on a channel of its own and a
// pitch bend before it (an MPE lower zone, for any synthesizer that
// follows pitch bend). Built on the event-by-event engine of
// retune_engine.h, whose Settings it takes.
//
// Throws nothing but std::bad_alloc. [any thread]
#pragma once

#include <string>
#include <vector>

#include "scala/midifile.h"
#include "scala/retune_engine.h"
#include "scala/tuningfiles.h"

namespace wirrow::retune {

struct Result {
  midifile::File file;
  long retuned = 0;    // notes played in the tuning
  long dropped = 0;    // notes on keys that play nothing (or out of reach), left out
  long stolen = 0;     // bend: notes that took over the channel of a sounding note
  long clamped = 0;    // bend: bends beyond the range, written at its end
  long parameters = 0; // bend: registered and non-registered parameter messages left out
  int bend_range = 0;  // bend: the range written, semitones (wider than asked when needed)
  std::string error;   // settings out of range; then `file` is empty
  bool ok() const { return error.empty(); }
};

// Retunes `in` with the key table `table` (the tuning of keys 0..127).
// Every event stays in its track at its time; meta and system-exclusive
// events stay where they are.
//
// mts: the real-time single-note changes of all 128 keys (device 7F,
// program 0) and the tuning bank and program select on each channel that
// holds notes go at the start of the first track, or, when the song begins
// with a reset message (General MIDI, GM2, GS or XG), right after it; and
// again after every later reset. Notes are kept, except those on keys the
// tuning leaves as "no change" (they play nothing), which are dropped with
// their note-offs.
//
// bend: at the start of the first track (or after a reset it begins with,
// and again after every later one), the MPE configuration message on
// channel 1 (registered parameter 0/6, the number of member channels) and
// on each member channel that can take a note the pitch-bend range (0/0)
// and a centred bend. Each note-on goes to a member channel with no
// sounding note, the one whose last note ended longest ago; with none
// free, to the channel of the oldest sounding note, which is ended first
// (counted in `stolen`). Its key is the one nearest to the tuning's pitch,
// with a bend before it that makes the key sound the tuning's frequency,
// the file's own bend on the note's channel added. Controllers, program
// changes, channel pressure and the file's bends follow to the channels
// that play the source channel's notes, and a channel taken for a new note
// first gets its source channel's program and controllers. Note-offs and
// polyphonic pressure go to the note's channel and key. The file's own
// pitch-bend range (registered parameter 0/0) is read, not passed on;
// other registered and non-registered parameter messages are left out
// (counted). The range is `bend_range`, or, when the file's own bends with
// the tuning's need more, the least whole number of semitones up to 96 that
// holds them all, for the whole file: a file can be read ahead, so nothing
// is clamped that a range of 96 holds (what still is, is counted in
// `clamped`).
//
// The percussion channel (`drums`, General MIDI's channel 10 by default)
// and the channels in `keep` are left as they are: no tuning program
// select in mts, no note moved onto them in bend, where the zone's members
// skip them. With `drums` -1 the zone is a strict MPE lower zone: a kept
// channel must lie above it.
//
// An error for the settings check() refuses and for a file with no track.
Result retune(const midifile::File& in, const tuningfiles::KeyTable& table,
              const Settings& settings);

} // namespace wirrow::retune
