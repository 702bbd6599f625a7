// Stream mode: numbers in, one frequency a line out.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include <wirrow/atom.h>

#include "options.h"

namespace wirrow::app {

// Exit statuses of a run.
enum : int { exit_ok = 0, exit_input = 1, exit_usage = 2 };

// Creates one object of `class_name` with the creation atoms and runs the
// numbers read from file descriptor `input` (separated by white space)
// through its signal chain in blocks of options.block, writing one output
// sample a line to `out`. Reads and writes block by block: output is
// flushed whenever the input has nothing more to give at once, so a pipe
// sees its results as soon as it pauses, and memory stays the same however
// long the input. Console lines and errors go to `err`.
// Before any input is read, the creation is checked (see checks.h): unless
// options.lenient, an object whose creation posted a console line, or
// whose settings were not taken as given, or which asked for a named scale
// that cannot be found, is not run: the problems are written to `err` and
// the result is exit_input.
// Returns exit_ok at the end of the input; exit_input after a token that
// is not a number ("wirrow: input: line L, column C: not a number: TOKEN",
// with bytes that cannot be shown escaped, after the outputs of the samples
// before it), after a read error or a failed creation check; exit_usage
// when the class cannot be loaded or created or has no signal chain.
// [main thread]
int run_stream(int input, std::ostream& out, std::ostream& err, std::string_view class_name,
               std::span<const t_atom> atoms, const Options& options);

} // namespace wirrow::app
