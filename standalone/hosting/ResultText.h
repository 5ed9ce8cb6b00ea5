#pragma once

#include <string>

namespace yorl {

// "206, the command failed or was refused: ...": a result of the plug-in, or of the serial port
// that the plug-in passes up unchanged, with its meaning from the one table of result codes
// (ResultCodes.h); a port's own failure adds what the port's code says. Every host shows a result
// in these words, within a sentence that says what gave it: "the link failed (200, ...)".
std::string resultText(int code);

}  // namespace yorl
