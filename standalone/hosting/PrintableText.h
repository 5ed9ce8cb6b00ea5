#pragma once

#include <string>

namespace yorl {

// The bytes as a person can read them on one line: printable ASCII as it is, everything else
// (line ends, control bytes, bytes above 127, quote and backslash) as a C-style escape.
std::string printableText(const std::string& bytes);

}  // namespace yorl
