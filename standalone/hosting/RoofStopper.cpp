#include "RoofStopper.h"

namespace yorl {

RoofStopper::RoofStopper(DomeDriverInterface& dome, const WireMonitor& wire, StopRequest& request)
    : dome_(dome), wire_(wire), request_(request) {
    thread_ = std::thread([this] { serve(); });
}

RoofStopper::~RoofStopper() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    quit_.give();
    thread_.join();
}

RoofStopper::StopMark RoofStopper::stopsBegun() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return begun_;
}

bool RoofStopper::pending() const {
    return request_.raised() && answered_ != request_.raises();
}

std::optional<StopReport> RoofStopper::stopBegunAfter(StopMark mark) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopSent_.wait(lock, [this] { return quitting_ || (!sending_ && !pending()); });
    if (begun_ > mark && lastReport_) return lastReport_;
    return std::nullopt;
}

StopReport RoofStopper::stopNow() {
    StopMark target = 0;
    {
        // A stop already on its way answers this request too; otherwise the next one does.
        const std::lock_guard<std::mutex> lock(mutex_);
        target = sending_ ? begun_ : begun_ + 1;
    }
    request_.raise();
    std::unique_lock<std::mutex> lock(mutex_);
    stopSent_.wait(lock, [this, target] { return quitting_ || completed_ >= target; });
    if (completed_ >= target && lastReport_) return *lastReport_;
    lock.unlock();
    // The stopper is going away: the stop goes out from here rather than not at all.
    return stopRoof(dome_, wire_);
}

StopReport RoofStopper::stopAnswering(unsigned raise) {
    // Raises are counted modulo the unsigned range: a count less than half of it ahead is later.
    constexpr unsigned kHalfTheCount = 1U << 31U;
    const auto answered = [this, raise] {
        return answered_ && lastReport_ && *answered_ - raise < kHalfTheCount;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    stopSent_.wait(lock, [this, &answered] { return quitting_ || answered(); });
    if (answered()) return *lastReport_;
    lock.unlock();
    // The stopper is going away: the stop goes out from here rather than not at all.
    return stopRoof(dome_, wire_);
}

void RoofStopper::serve() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A stop asked for is sent even when the stopper is going away.
            if (pending()) {
                sending_ = true;
                ++begun_;
                lock.unlock();
                StopReport report = stopRoof(dome_, wire_);
                lock.lock();
                sending_ = false;
                ++completed_;
                // A raise that came while this stop waited for the driver or went out (a second
                // Ctrl-C) is answered by it: the stop is hurried, never sent twice.
                answered_ = request_.raises();
                lastReport_ = std::move(report);
                stopSent_.notify_all();
                continue;
            }
            if (quitting_) break;
        }
        // Sleeps until a raise or the end; a wake-up the system could not make cuts the sleep
        // short, and the loop looks again.
        Wakeup::waitForAny({&request_.stopperWakeup(), &quit_}, std::chrono::milliseconds(-1));
        request_.stopperWakeup().takeBack();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    stopSent_.notify_all();
}

}  // namespace yorl
