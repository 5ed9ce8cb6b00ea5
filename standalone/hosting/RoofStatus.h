#pragma once

#include <string>

#include "CYORL.h"

namespace yorl {

class WireMonitor;

// What the controller's last status reply says, read with the controller's own reader: the
// roof, its safety input and its motion, each as a word for people and scripts.
struct RoofStatus {
    std::string reply;  // the controller's last words, terminator removed, as they came
    StatusReading reading;

    // Decodes the bytes of one reply as the wire carried them.
    static RoofStatus fromReply(const std::string& bytes);

    // True when the controller answered and every field carried a word the reader knows; only
    // then are the words below the controller's own.
    bool readable() const;

    const char* roof() const;    // open, closed, moving, unknown
    const char* safety() const;  // safe, unsafe, unknown
    const char* motion() const;  // at-rest-open, at-rest-closed, moving, unknown, none
};

// A motion or safety word in a sentence: "at rest between the limits", "no safety word".
const char* motionPhrase(MotionWord motion);
const char* safetyPhrase(SafetyWord safety);

// The status that the driver's last exchange with the controller left on the wire.
RoofStatus lastRoofStatus(const WireMonitor& wire);

}  // namespace yorl
