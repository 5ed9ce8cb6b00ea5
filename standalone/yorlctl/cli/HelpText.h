#pragma once

#include <cstddef>
#include <string>

namespace yorl {

// The help text for the whole program (command empty) or one command, at most width columns
// wide, from the rows that describe the command line; empty for a command yorlctl does not have.
std::string helpText(const std::string& command, std::size_t width);

// How wide the help may be: the terminal's width within bounds, or a fixed width off a terminal.
std::size_t helpWidth();

}  // namespace yorl
