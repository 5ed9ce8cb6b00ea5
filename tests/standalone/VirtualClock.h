#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "SessionClock.h"
#include "StopRequest.h"

namespace yorl {

// A session's clock in virtual time: it stands still until a wait moves it on to the wait's end,
// so that a move's minutes pass at once. A wait ends early, without moving it on, for a stop
// already asked for.
class VirtualClock : public SessionClock {
public:
    static constexpr std::int64_t kStartUtcMs = 1767225600000;  // 2026-01-01 00:00 UTC

    TimePoint now() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    std::int64_t utcMs() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return kStartUtcMs +
               std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint()).count();
    }
    bool waitUntil(TimePoint until, const StopRequest& stop) override {
        if (stop.raised()) return true;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (until > now_) now_ = until;
        return false;
    }

    void advance(std::chrono::milliseconds by) {
        const std::lock_guard<std::mutex> lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

}  // namespace yorl
