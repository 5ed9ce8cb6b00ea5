#include "StopRequest.h"

#include <algorithm>

namespace yorl {

namespace {

// A wait looks at the request again at least this often, so that a raise whose wake-up a
// concurrent clear took back is still seen.
constexpr std::chrono::milliseconds kLongestSlice{100};

}  // namespace

void StopRequest::raise() noexcept {
    raises_.fetch_add(1);
    waiterWakeup_.give();
    stopperWakeup_.give();
}

bool StopRequest::raised() const noexcept {
    return raises_.load() != clearedAt_.load();
}

unsigned StopRequest::raises() const noexcept {
    return raises_.load();
}

void StopRequest::clear() noexcept {
    clearedAt_.store(raises_.load());
    waiterWakeup_.takeBack();
}

void StopRequest::clearAnswered(unsigned raisesAnswered) noexcept {
    clearedAt_.store(raisesAnswered);
    // A raise after the count keeps the request raised, and a wait looks at raised() before it
    // sleeps, so taking back its wake-up here loses nothing.
    if (raises_.load() == raisesAnswered) waiterWakeup_.takeBack();
}

bool StopRequest::waitFor(std::chrono::milliseconds duration) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    while (!raised()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        Wakeup::waitForAny({&waiterWakeup_}, std::min(left, kLongestSlice));
        // A raise counts before it wakes, so a wake with nothing raised is one that a clear
        // overtook: it is taken back, or every later wait would return at once to find nothing.
        if (!raised()) waiterWakeup_.takeBack();
    }
    return true;
}

}  // namespace yorl
