#pragma once

#include <chrono>

#include "SessionClock.h"

namespace yorl {

// When a server that holds the roof's link tries to link again: at once when it starts, a
// second after a link is lost, and after each failed attempt twice as long as before, up to a
// minute, so that a controller that is away for the night is not hammered and one that comes
// back is found within a minute.
class RelinkBackoff {
public:
    using TimePoint = SessionClock::TimePoint;
    static constexpr std::chrono::milliseconds kFirstWait{1000};
    static constexpr std::chrono::milliseconds kLongestWait{60000};

    // The first attempt is due at once.
    void startAt(TimePoint now);
    // The link was lost: the first attempt waits kFirstWait.
    void lostAt(TimePoint now);
    // The attempt made at `now` failed: the next waits twice as long as the last, at most
    // kLongestWait.
    void failedAt(TimePoint now);

    TimePoint due() const { return due_; }

private:
    TimePoint due_{};
    // How long the attempt after the next failure waits.
    std::chrono::milliseconds wait_ = kFirstWait;
};

}  // namespace yorl
