// Standard MIDI files: reading one (formats 0 and 1, any division, running
// status, system-exclusive and meta events) into tracks of events with
// absolute times, and writing tracks back. The reader refuses what is not
// a standard MIDI file with the byte offset and the reason.
//
// Throws nothing but std::bad_alloc. [any thread]
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wirrow::midifile {

// One event of a track.
struct Event {
  enum class Kind : std::uint8_t {
    channel, // a channel message: `status` 80..EF, `data` its 1 or 2 data bytes
    sysex,   // F0 and `data` (the bytes after F0, normally ending in F7)
    escape,  // F7 and `data`: a sysex continuation or bytes sent as they are
    meta,    // FF, the type in `status`, `data` the contents
  };
  std::uint64_t tick = 0; // absolute ticks from the track's start
  Kind kind = Kind::channel;
  unsigned char status = 0;
  std::string data;
  std::size_t offset = 0; // where the event starts in the file read; 0 for one made

  int channel() const { return status & 0x0F; }
  int type() const { return status & 0xF0; } // of a channel message: 80, 90, … E0

  // A channel message from its status and data bytes.
  static Event channel_message(std::uint64_t tick, unsigned char status, unsigned char first,
                               int second = -1);
  // A channel message from its bytes as sent (status, then the data bytes).
  static Event from_bytes(std::uint64_t tick, std::string_view message);
  // A system-exclusive message as sent (F0 … F7).
  static Event sysex(std::uint64_t tick, std::string_view message);
  static Event meta(std::uint64_t tick, unsigned char type, std::string data);
};

struct Track {
  std::vector<Event> events; // in the track's order; times never go down
  std::uint64_t end = 0;     // the time of the end-of-track event
};

struct File {
  int format = 0;               // 0 or 1
  std::uint16_t division = 480; // as in the header: ticks a quarter note, or SMPTE (top bit set)
  std::vector<Track> tracks;
};

struct ReadResult {
  File file;
  std::string error;      // empty when the file was read
  std::size_t offset = 0; // of the error: the byte where the fault lies
  bool ok() const { return error.empty(); }
};

// Reads the bytes of a standard MIDI file. Chunks other than MTrk are
// skipped; bytes after a track's end-of-track event are ignored; running
// status is kept across meta and system-exclusive events (as players do).
// Refused, with the offset and the reason: a file that does not start with
// an MThd chunk of at least 6 bytes, a format other than 0 or 1, a format
// 0 file without exactly one track, a chunk whose length runs past the end
// of the file, a file that ends before the tracks the header counts, an
// event cut short by the end of its chunk, a data byte with no status
// before it, a status byte a file cannot hold (F1..F6, F8..FE), a number
// of more than four bytes.
ReadResult read_file(std::string_view bytes);

// The bytes of a file: the header, then each track with its events in
// order (each with its status byte: no running status) and an
// end-of-track event at `end` or the last event's time, whichever is
// later. Deltas are the differences of the times; events whose times go
// down are written at the time before them. A delta longer than a
// variable-length number holds (2^28 − 1 ticks) is written in such steps,
// each closed by an empty text event (FF 01 00).
std::string write_file(const File& file);

// The system-exclusive messages (F0 … F7) of a byte string that holds one
// or more in a row.
std::vector<std::string> split_sysex(std::string_view bytes);

} // namespace wirrow::midifile
