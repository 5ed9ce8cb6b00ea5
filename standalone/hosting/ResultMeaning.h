#pragma once

#include <string>

namespace yorl {

// The meaning of a result code of the plug-in, or of the serial port's own failure that the
// plug-in passes up unchanged, in words for the person at the roof.
std::string resultMeaning(int code);

}  // namespace yorl
