// The text of `wirrow-scales show`: a scale's degrees and what one octave
// of keys plays, as a table a musician reads.
#pragma once

#include <string>

#include "scaleview.h"

namespace wirrow::scales {

// The table, lines ending in "\n":
//
//   NAME: DESCRIPTION
//   N degrees, period P (C cents)
//   middle note M, reference note R at B Hz, MAP
//
//   degree  pitch    cents  12-TET  deviation
//        0  1/1      0.000       0      0.000
//   ...
//
//   key  note  degree  Hz
//    60  C4         0  261.6255653005986
//
// "pitch" as the scale list holds it, cents with three decimals, "12-TET"
// the nearest step of 12-tone equal temperament in semitones and
// "deviation" the signed cents from it ("+3.910", "-9.775", "0.000").
// Frequencies as wirrow prints them (the shortest text that reads back to
// the same double); a key that plays nothing shows "-" and "0.0".
// [any thread]
std::string show_text(const ScaleView& view);

// Cents with three decimals ("90.225"), and signed ("+3.910", "-9.775";
// "0.000" for what rounds to zero). [any thread]
std::string cents_text(double cents);
std::string signed_cents_text(double cents);

} // namespace wirrow::scales
