/*
 * Reads the system's steady and calendar clocks, and turns a deadline into a bounded wait on the
 * stop request.
 */
#include "SessionClock.h"

namespace yorl {

SessionClock::TimePoint SystemSessionClock::now() const {
    return std::chrono::steady_clock::now();
}

std::int64_t SystemSessionClock::utcMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool SystemSessionClock::waitUntil(TimePoint until, const StopRequest& stop) {
    // Rounded up: 0.4 ms left waits 1 ms, where truncation to 0 would end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now());
    if (left.count() <= 0) return stop.raised();
    return stop.waitFor(left);
}

}  // namespace yorl
