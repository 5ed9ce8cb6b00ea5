#pragma once

#include <cstddef>
#include <optional>

namespace yorl {

// What yorlctl asks of the terminal it runs in, the one part of its console that differs between
// systems: each has its own source file behind this declaration.
namespace Terminal {

// Whether standard input is a terminal a person can answer on.
bool inputIsTerminal();

// Whether standard output is a terminal that takes the carriage return and the erase-line
// escape a progress line rewrites itself with: on POSIX one whose TERM says what it is (not
// "dumb"), on Windows a console that takes such sequences, switched on for it here.
bool outputRewritesLines();

// The terminal's width in columns, when standard output is a terminal that tells it.
std::optional<std::size_t> outputColumns();

// True when nothing can read standard output any more (the reading end of its pipe closed), as
// far as the system tells without writing: Windows tells only when a write fails.
bool outputReaderGone();

}  // namespace Terminal

}  // namespace yorl
