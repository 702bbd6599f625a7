// What `wirrow-scales show` shows of a tuning: the degrees of its scale as
// written and in cents, and what the keys of one octave from middle C
// play. The text and the picture are both drawn from this.
#pragma once

#include <string>
#include <vector>

#include <scala/tuning.h>

namespace wirrow::scales {

// One degree of the scale, 0 (the unison) to N (the period).
struct ViewDegree {
  std::string written;  // as the scale list holds it: "256/243", "701.955", "1/1" for 0
  double cents = 0;     // as the library plays it: 1200 times its offset in octaves
  long step = 0;        // the nearest step of 12-tone equal temperament above degree 0
  double deviation = 0; // cents - 100 * step, signed: below 0 is flat of that step
};

// One key and what notehz~ plays on it.
struct ViewKey {
  int key = 0;
  int degree = -1; // 0..N-1, -1 for a key that plays nothing
  double hz = 0;   // 0 for a key that plays nothing
};

struct ScaleView {
  std::string name;
  std::string description;
  std::vector<ViewDegree> degrees; // N + 1 of them
  long mid = 60;
  long ref = 69;
  double base = 440.0;
  long map_size = 0; // keys per repetition of the keyboard map; 0: none
  std::vector<ViewKey> keys;
};

// The first key shown: middle C.
inline constexpr int first_shown_key = 60;

// The view of a tuning object as it stands: its scale list, its offsets
// and the keys first_shown_key to first_shown_key + the map's size (12
// without a map, so 60..72), clipped to 127, with their frequencies from
// the tuning library's key table (tuningfiles::key_table), bit for bit
// what notehz~ plays. `x` stays the caller's. [main thread]
ScaleView view_of(t_scala* x, const std::string& name, const std::string& description);

// The name of a MIDI key with middle C (60) as C4, sharps for the black
// keys: "C4", "C#4", "A-1" for key 9. [any thread]
std::string key_name(int key);

// True for a black key of the piano (C#, D#, F#, G#, A#). [any thread]
bool is_black_key(int key);

} // namespace wirrow::scales
