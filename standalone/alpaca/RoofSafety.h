#pragma once

#include <chrono>

#include "RoofSession.h"

namespace yorl {

// The two words the server publishes beside the dome, judged here alone from one snapshot of the
// session. Each holds only on a linked roof whose last status reply is fresh (read no longer ago
// than two polling periods, with no failed look since, and not from before a stop of the moving
// roof): a stale word is no word.
struct RoofSafety {
    // The roof rests at its open limit and no move or stop is under way: a sequence may observe
    // through it. This is the SafetyMonitor's IsSafe.
    bool openAtRest = false;
    // The controller's own safety word is "safe": the roof may be moved. It says nothing about the
    // sky. This is the Switch's "Roof may move".
    bool mayMove = false;
};

// pollPeriod is the session's polling period at rest.
RoofSafety roofSafety(const SessionSnapshot& shot, std::chrono::milliseconds pollPeriod);

}  // namespace yorl
