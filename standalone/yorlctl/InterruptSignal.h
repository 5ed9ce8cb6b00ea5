#pragma once

#include <chrono>

namespace yorl {

// Ctrl-C, SIGTERM and SIGHUP as a request to stop in good order: the first one is noted so that
// a moving roof can be stopped and the link ended; a second one ends yorlctl at once.
class InterruptSignal {
public:
    static void install();
    static bool raised();
    // Waits for the time given or until a signal comes; true when one did.
    static bool waitFor(std::chrono::milliseconds duration);
};

}  // namespace yorl
