#pragma once

#include <chrono>
#include <cstdint>

#include "StopRequest.h"

namespace yorl {

// The time a roof session reads: a steady time for moves and polls, which no change of the
// system's date can move, and the date in UTC for what it reports. A host hands the system's;
// a test hands one of its own, so that a move's minutes pass in no time at all.
class SessionClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~SessionClock() = default;

    virtual TimePoint now() const = 0;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t utcMs() const = 0;
    // Waits until the time given, or less when the stop is asked for (or already was); true
    // when the wait ended for the stop.
    virtual bool waitUntil(TimePoint until, const StopRequest& stop) = 0;
};

// The system's clocks, and a wait that sleeps on the stop request.
class SystemSessionClock : public SessionClock {
public:
    TimePoint now() const override;
    std::int64_t utcMs() const override;
    bool waitUntil(TimePoint until, const StopRequest& stop) override;
};

}  // namespace yorl
