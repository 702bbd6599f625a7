// Warnings about .scl files that read without error but probably do not
// say what their author meant.
#pragma once

#include <string_view>
#include <vector>

#include <scala/scl.h>

namespace wirrow::scl {

// Warnings for the text of a scale file (the bytes as read) and the scale
// it gave, each at its line: a bare integer followed by a word, as in
// "700 cents" (read as the ratio 700/1), or by a slash after a blank, as
// in "3 / 2" (read as 3/1); a period (the last pitch) at or below 1/1;
// a pitch below the one before it. Nothing for a scale with errors.
// [any thread]
std::vector<Problem> scale_warnings(std::string_view bytes, const Scale& scale);

} // namespace wirrow::scl
