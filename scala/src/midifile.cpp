// Standard MIDI files read and written.
#include "scala/midifile.h"

#include <cstdio>

namespace wirrow::midifile {

namespace {

// Data bytes a channel message of each kind carries: 8n 9n An Bn 2, Cn Dn
// 1, En 2.
int data_bytes(unsigned char status) {
  // The low four bits are the channel and do not matter here: 0x93 becomes 0x90 and gives 2, 0xC5
  // becomes 0xC0 and gives 1. A status from 0xF0 up would also give 2, so read_track deals with
  // those before it asks.
  const int type = status & 0xF0;
  return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

std::string hex(unsigned char byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// Walks the bytes once, front to back. Offsets are counted from the start of the whole file,
// within tracks too, so that an error can point at the exact byte. The accessors at, be32 and be16
// check no bounds: each caller first makes sure that the bytes are there.
class Reader {
public:
  // Only the view is kept, so the bytes must outlive the read; event data is copied out of them.
  explicit Reader(std::string_view bytes) : b_(bytes) {}

  ReadResult read() {
    ReadResult r;
    if (b_.size() < 8 || b_.substr(0, 4) != "MThd")
      return fail(r, 0, "not a standard MIDI file: it does not start with an MThd chunk");
    const std::uint32_t header = be32(4);
    if (header < 6)
      return fail(r, 4,
                  "the header chunk is " + std::to_string(header) + " bytes long, 6 expected");
    // Together with the minimum of 6 this guarantees bytes 8 to 13, which the three fields below
    // are read from. The subtraction cannot wrap, as the size is at least 8 by now.
    if (header > b_.size() - 8)
      return fail(r, 4,
                  "the header chunk's length " + std::to_string(header) +
                      " runs past the end of the file (" + std::to_string(b_.size() - 8) +
                      " bytes left)");
    const unsigned format = be16(8);
    const unsigned tracks = be16(10);
    r.file.division = static_cast<std::uint16_t>(be16(12));
    if (format > 1)
      return fail(r, 8,
                  format == 2 ? "format 2 (independent sequences) is not supported: only formats "
                                "0 and 1 are"
                              : "format " + std::to_string(format) +
                                    " is not a standard MIDI file format (0, 1 or 2)");
    if (format == 0 && tracks != 1)
      return fail(r, 10,
                  "a format 0 file holds one track, the header says " + std::to_string(tracks));
    if (tracks == 0)
      return fail(r, 10, "the header says the file holds no track");
    if (r.file.division == 0)
      return fail(r, 12, "the division is 0 ticks a quarter note");
    r.file.format = static_cast<int>(format);
    // Steps by the stated length, not by 6, so the extra bytes of a longer header are passed over.
    std::size_t at = 8 + header;
    // Counts tracks, not chunks: a chunk of another type is skipped and does not use up one of the
    // declared tracks, and whatever follows the last declared track is not looked at. `at` never
    // passes the end of the file, since each chunk length is checked first, so `size - at` cannot
    // wrap.
    while (r.file.tracks.size() < tracks) {
      // Errors in a chunk's own header are told without the number of the track read before it.
      track_ = 0;
      if (b_.size() - at < 8)
        return fail(r, at,
                    "the file ends after " + std::to_string(r.file.tracks.size()) + " of " +
                        std::to_string(tracks) + " tracks");
      const std::uint32_t length = be32(at + 4);
      if (length > b_.size() - at - 8)
        return fail(r, at + 4,
                    "the chunk length " + std::to_string(length) +
                        " runs past the end of the file (" + std::to_string(b_.size() - at - 8) +
                        " bytes left)");
      if (b_.substr(at, 4) == "MTrk") {
        track_ = static_cast<int>(r.file.tracks.size()) + 1;
        Track& t = r.file.tracks.emplace_back();
        // A failure has emptied r.file, and `t` with it, so nothing may touch `t` after a false
        // return.
        if (!read_track(r, t, at + 8, at + 8 + length))
          return r;
      }
      at += 8 + length;
    }
    return r;
  }

private:
  std::string_view b_;
  int track_ = 0;

  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(b_[i]); }
  std::uint32_t be32(std::size_t i) const {
    return static_cast<std::uint32_t>(at(i)) << 24 | static_cast<std::uint32_t>(at(i + 1)) << 16 |
           static_cast<std::uint32_t>(at(i + 2)) << 8 | at(i + 3);
  }
  unsigned be16(std::size_t i) const { return static_cast<unsigned>(at(i)) << 8 | at(i + 1); }

  // Drops everything read so far, so that a failed read never hands out half a file. The track
  // number is put before the reason only while track_ is set.
  ReadResult& fail(ReadResult& r, std::size_t offset, std::string reason) const {
    r.offset = offset;
    r.error = track_ > 0 ? "track " + std::to_string(track_) + ": " + reason : reason;
    r.file = {};
    return r;
  }

  // A variable-length number at `i` before `end`; false, with the error,
  // when it runs past `end` or has more than four bytes.
  bool number(ReadResult& r, std::size_t& i, std::size_t end, std::size_t event,
              std::uint64_t& value) {
    value = 0;
    // Seven bits a byte, highest first, the top bit set on all but the last: 81 48 gives 1 * 128 +
    // 72 = 200. On success `i` stands just after the number.
    for (int n = 0;; ++n) {
      if (i >= end) {
        fail(r, event, "the track ends in the middle of an event");
        return false;
      }
      if (n == 4) {
        fail(r, i - 4, "a variable-length number of more than 4 bytes");
        return false;
      }
      const unsigned char c = at(i++);
      value = value << 7 | (c & 0x7F);
      if (!(c & 0x80))
        return true;
    }
  }

  // The data of a meta or sysex event at `i`: its variable-length count,
  // then that many bytes before `end`, into `data`; false, with the error,
  // when either runs past `end`.
  bool payload(ReadResult& r, std::size_t& i, std::size_t end, std::size_t event,
               std::string& data) {
    std::uint64_t length = 0;
    if (!number(r, i, end, event, length))
      return false;
    // Compared with what is left rather than as `i + length`; number() leaves `i` at or before
    // `end`, so the difference cannot wrap.
    if (length > end - i) {
      fail(r, event, "the track ends in the middle of an event");
      return false;
    }
    data.assign(b_.substr(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
    return true;
  }

  bool read_track(ReadResult& r, Track& t, std::size_t i, std::size_t end) {
    std::uint64_t time = 0;
    // Starts at 0 in each track, so a status never carries over from the track before. Meta and
    // sysex events leave it as it is.
    unsigned char running = 0;
    while (i < end) {
      const std::size_t start = i;
      std::uint64_t delta = 0;
      if (!number(r, i, end, start, delta))
        return false;
      time += delta;
      if (i >= end) {
        fail(r, start, "the track ends in the middle of an event");
        return false;
      }
      Event e;
      e.tick = time;
      // The offset of the event itself, after its time step; under running status that is its
      // first data byte. `start` is where the time step began.
      e.offset = i;
      const unsigned char first = at(i);
      if (first == 0xFF) {
        if (end - i < 2) {
          fail(r, start, "the track ends in the middle of an event");
          return false;
        }
        e.kind = Event::Kind::meta;
        e.status = at(i + 1);
        i += 2;
        if (!payload(r, i, end, start, e.data))
          return false;
        // The end is kept as a time and not as an event; write_file makes the closing event anew
        // from it.
        if (e.status == 0x2F) {
          t.end = time;
          return true; // what follows the end of the track is not played
        }
        t.events.push_back(std::move(e));
        continue;
      }
      if (first == 0xF0 || first == 0xF7) {
        e.kind = first == 0xF0 ? Event::Kind::sysex : Event::Kind::escape;
        e.status = first;
        ++i;
        if (!payload(r, i, end, start, e.data))
          return false;
        t.events.push_back(std::move(e));
        continue;
      }
      // F0, F7 and FF are handled above, so this catches F1 to F6 and F8 to FE.
      if (first >= 0xF1) {
        fail(r, i, "the status byte " + hex(first) + " cannot stand in a MIDI file");
        return false;
      }
      // Only a status byte moves `i` on. In 90 3C 40 00 3E 40 the second event begins with 3E,
      // which must stay in place to be read as data; the event still gets status 90 in full.
      if (first & 0x80) {
        running = first;
        ++i;
      } else if (running == 0) {
        fail(r, i,
             "the data byte " + hex(first) +
                 " has no status byte before it (running status with no status to run on)");
        return false;
      }
      e.status = running;
      const int n = data_bytes(running);
      if (end - i < static_cast<std::size_t>(n)) {
        fail(r, start, "the track ends in the middle of an event");
        return false;
      }
      for (int k = 0; k < n; ++k) {
        if (at(i) & 0x80) {
          fail(r, i,
               "the status byte " + hex(at(i)) + " stands where a data byte of " + hex(running) +
                   " belongs");
          return false;
        }
        e.data += static_cast<char>(at(i++));
      }
      t.events.push_back(std::move(e));
    }
    // Without an end event the track ends at its last event.
    t.end = time;
    return true;
  }
};

void put_number(std::string& out, std::uint64_t value) {
  // Ten groups of seven bits are enough for any 64-bit value. They are collected lowest first and
  // written in reverse: 200 gives 48, then 81, and goes out as 81 48. A value of 0 still gives one
  // byte.
  char bytes[10];
  int n = 0;
  bytes[n++] = static_cast<char>(value & 0x7F);
  while ((value >>= 7) != 0)
    bytes[n++] = static_cast<char>(0x80 | (value & 0x7F));
  while (n > 0)
    out += bytes[--n];
}

// The longest time between two events a variable-length number of four
// bytes holds.
constexpr std::uint64_t kLongestDelta = 0x0FFFFFFF;

// A time step before an event. One longer than a variable-length number
// holds is taken in steps of kLongestDelta, each closed by an empty text
// event (FF 01 00), which players pass over. Why: a longer number would
// need a fifth byte, which no reader takes; such steps arise where events
// between two of a file's events are left out (a retuned file's dropped
// notes).
void put_delta(std::string& out, std::uint64_t delta) {
  // A delta of 0x10000000 becomes one full step with an empty text event, then a step of 1;
  // exactly kLongestDelta needs no split.
  for (; delta > kLongestDelta; delta -= kLongestDelta) {
    put_number(out, kLongestDelta);
    out += "\xFF\x01";
    // Added on its own, because appending a C string stops at its zero byte.
    out += '\0';
  }
  put_number(out, delta);
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((v >> shift) & 0xFF);
}

} // namespace

// A negative `second` makes a message with a single data byte, as Cn and Dn need.
Event Event::channel_message(std::uint64_t tick, unsigned char status, unsigned char first,
                             int second) {
  Event e;
  e.tick = tick;
  e.status = status;
  e.data += static_cast<char>(first);
  if (second >= 0)
    e.data += static_cast<char>(second);
  return e;
}

Event Event::from_bytes(std::uint64_t tick, std::string_view message) {
  Event e;
  e.tick = tick;
  if (!message.empty()) {
    e.status = static_cast<unsigned char>(message[0]);
    e.data.assign(message.substr(1));
  }
  return e;
}

// Takes the message with its leading F0 and drops that first byte unseen, since write_file puts
// the status out itself: F0 7E F7 keeps 7E F7. The test for empty is needed because substr(1) of
// an empty view throws.
Event Event::sysex(std::uint64_t tick, std::string_view message) {
  Event e;
  e.tick = tick;
  e.kind = Kind::sysex;
  e.status = 0xF0;
  e.data.assign(message.empty() ? message : message.substr(1));
  return e;
}

Event Event::meta(std::uint64_t tick, unsigned char type, std::string data) {
  Event e;
  e.tick = tick;
  e.kind = Kind::meta;
  e.status = type;
  e.data = std::move(data);
  return e;
}

ReadResult read_file(std::string_view bytes) {
  return Reader(bytes).read();
}

std::string write_file(const File& file) {
  std::string out = "MThd";
  put32(out, 6);
  out += '\0';
  out += static_cast<char>(file.format);
  out += static_cast<char>(file.tracks.size() >> 8);
  out += static_cast<char>(file.tracks.size() & 0xFF);
  out += static_cast<char>(file.division >> 8);
  out += static_cast<char>(file.division & 0xFF);
  for (const Track& t : file.tracks) {
    std::string body;
    std::uint64_t time = 0;
    for (const Event& e : t.events) {
      // Time never runs backwards: an event at tick 90 after one at 100 is written with a step of
      // 0 and so lands at 100.
      const std::uint64_t at = e.tick > time ? e.tick : time;
      put_delta(body, at - time);
      time = at;
      switch (e.kind) {
      case Event::Kind::channel:
        // The status is written for every event, never left out as running status.
        body += static_cast<char>(e.status);
        break;
      case Event::Kind::sysex:
      case Event::Kind::escape:
        body += static_cast<char>(e.status);
        put_number(body, e.data.size());
        break;
      case Event::Kind::meta:
        body += static_cast<char>(0xFF);
        body += static_cast<char>(e.status);
        put_number(body, e.data.size());
        break;
      }
      body += e.data;
    }
    put_delta(body, t.end > time ? t.end - time : 0);
    body += "\xFF\x2F";
    body += '\0';
    out += "MTrk";
    // The length stands before the data, which is why each track is built in `body` first.
    put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
  }
  return out;
}

// Cuts after each F7 and keeps it with its piece. Bytes after the last F7 form a final, unclosed
// piece: F0 01 F7 F0 02 gives F0 01 F7 and F0 02. Empty input gives no pieces.
std::vector<std::string> split_sysex(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 0xF7) {
      out.emplace_back(bytes.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < bytes.size())
    out.emplace_back(bytes.substr(start));
  return out;
}

} // namespace wirrow::midifile
