// The picture of `wirrow-scales show --svg`: a scale's degrees on a circle
// whose turn is the period, against the steps of 12-tone equal
// temperament, and what the keys of one octave from middle C play.
#pragma once

#include <string>

#include "scaleview.h"

namespace wirrow::scales {

// A standalone SVG document (UTF-8, with its XML declaration): the name
// and description on top; the circle with degree 0 at the top and the
// degrees clockwise at their cents (the period as 360 degrees), each
// labelled with its number, its pitch as written, its cents and its
// deviation from the nearest 12-TET step; grey ticks inside the circle at
// every 100 cents, numbered in semitones; below it one box a key (black
// keys dark) with the note's name, key number, degree and frequency.
// Scales of many degrees keep the labels apart by naming fewer of them.
// [any thread]
std::string show_svg(const ScaleView& view);

// Text with the five characters XML reserves written as references.
// [any thread]
std::string xml_escaped(const std::string& text);

} // namespace wirrow::scales
