#pragma once

#include <chrono>

#include "StopRequest.h"

namespace yorl {

// Ctrl-C, SIGTERM and SIGHUP as yorlctl's request to stop in good order: each one raises the
// process's stop request, which a RoofStopper turns into the stop pair at once while the roof
// may be moving, and which ends the command after the link is ended. A second signal hurries
// the end; none ends yorlctl before the stop is out.
class InterruptSignal {
public:
    static void install();
    // The request the signals raise.
    static StopRequest& request();
    static bool raised();
    // Waits for the time given or until a signal comes; true when one did.
    static bool waitFor(std::chrono::milliseconds duration);
};

}  // namespace yorl
