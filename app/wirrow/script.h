// Script mode: one message a line, run against one current object.
#pragma once

#include <istream>
#include <ostream>

#include "options.h"

namespace wirrow::app {

// Runs a script read from `in`: blank lines and lines whose first
// non-blank character is '#' are skipped, every other line is one message
// (new, set, get, signal, notehz, hznote, hztodeg, scaletext, assist,
// attrs, scl, kbm). Every object that new makes gets options.scale_list
// and options.map_list installed. Results go to `out`; a line that cannot run writes
// "wirrow: line N: REASON" to `err` and the script goes on. Console lines
// of the host go to `err` while the script runs (the default sink is put
// back afterwards). With options.strict, a line is also a failure when it
// posted a console line (each becomes "wirrow: line N: CONSOLE LINE"
// instead of being written as it came) or when its `new` or `set` made a
// setting that was not taken as given or asked for a named scale that
// cannot be found (checks.h). Returns 0 when every line ran, else 1; 2 when the
// script could not be read to its end ("wirrow: can't read script").
// Nothing a script says makes this fail: every input is either run or
// reported. [main thread]
int run_script(std::istream& in, std::ostream& out, std::ostream& err, const Options& options);

} // namespace wirrow::app
