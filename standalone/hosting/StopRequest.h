#pragma once

#include <atomic>
#include <chrono>

#include "Wakeup.h"

namespace yorl {

// A request to stop the roof, which anything may make: a signal handler (raise is
// async-signal-safe), another thread, a client's request. Waits on it wake at once, and a
// RoofStopper carries it out at once from a thread of its own.
class StopRequest {
public:
    StopRequest() = default;
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Asks for the stop; safe in a signal handler and from any thread.
    void raise() noexcept;
    // True from a raise until the next clear.
    bool raised() const noexcept;
    // How many times the stop was asked for since the request was made; a raise that comes
    // while an earlier stop is still going out asks for a stop of its own.
    unsigned raises() const noexcept;
    // A host that runs one move after another (INDI, Alpaca) begins each move unrequested.
    void clear() noexcept;
    // Clears the raises up to the count given, which a stop has answered; a raise that came after
    // them stays raised, so that clearing can never swallow a stop nobody has sent yet.
    void clearAnswered(unsigned raisesAnswered) noexcept;

    // Waits up to the time given; true as soon as the stop is asked for, or when it already was.
    bool waitFor(std::chrono::milliseconds duration) const;

    // Given whenever a raise has come that the stopper has not yet seen; only RoofStopper takes
    // it back.
    const Wakeup& stopperWakeup() const { return stopperWakeup_; }

private:
    static_assert(std::atomic<unsigned>::is_always_lock_free,
                  "a signal handler may only touch lock-free atomics");

    std::atomic<unsigned> raises_{0};
    std::atomic<unsigned> clearedAt_{0};
    // Waiters wait on the first, which stays given until clear; the stopper takes back the
    // second, so that it sleeps between stops.
    Wakeup waiterWakeup_;
    Wakeup stopperWakeup_;
};

}  // namespace yorl
