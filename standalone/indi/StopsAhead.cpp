/*
 * Holds stops in a first-in, first-out queue shared by two threads, with one mutex guarding the
 * queue and the device name. Reading the queue first drops entries older than kLongestWait, so a
 * stop nobody takes cannot block the front for good. The mutex is not recursive, so forgetStale()
 * relies on its caller's lock.
 */
#include "StopsAhead.h"

namespace yorl {

void StopsAhead::nameDevice(const std::string& device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    device_ = device;
}

bool StopsAhead::forDevice(const std::string& device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !device_.empty() && device == device_;
}

void StopsAhead::keep(const Ahead& ahead) {
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(ahead);
}

std::optional<StopsAhead::Ahead> StopsAhead::take(ClientStop stop) {
    const std::lock_guard<std::mutex> lock(mutex_);
    forgetStale();
    // A different stop at the front stays queued, even if the wanted one is behind it.
    if (kept_.empty() || kept_.front().stop != stop) return std::nullopt;
    const Ahead ahead = kept_.front();
    kept_.pop_front();
    return ahead;
}

bool StopsAhead::raisedOneWaits() {
    const std::lock_guard<std::mutex> lock(mutex_);
    forgetStale();
    for (const Ahead& ahead : kept_) {
        if (ahead.raise) return true;
    }
    return false;
}

void StopsAhead::forget() {
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
}

void StopsAhead::forgetStale() {
    const Clock::time_point now = Clock::now();
    while (!kept_.empty() && now - kept_.front().read > kLongestWait) kept_.pop_front();
}

}  // namespace yorl
