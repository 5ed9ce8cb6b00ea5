#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "ClientStop.h"

namespace yorl {

// The clients' stops that the input relay raised the moment it read them, kept until libindi
// dispatches their requests, in the order it dispatches them. Told on the relay's thread, taken
// on the event loop.
class StopsAhead {
public:
    using Clock = std::chrono::steady_clock;

    // A stop the relay read; raise is the stop request's count right after it raised the stop,
    // none when no stop was due (a motion stop with no move on the motion buttons).
    struct Ahead {
        ClientStop stop = ClientStop::Abort;
        std::optional<unsigned> raise;
        Clock::time_point read;
    };

    // Far longer than a request takes to reach libindi through the relay's bounded queue, so that
    // a stop kept for a request libindi never hands on (one it reads otherwise than the relay did)
    // holds moves back for no longer than this.
    static constexpr std::chrono::seconds kLongestWait{10};

    // Every stop told is for this device; empty until the device is named.
    void nameDevice(const std::string& device);
    bool forDevice(const std::string& device);

    void keep(const Ahead& ahead);
    // The stop kept for the request libindi dispatches now, if the relay took it for that stop:
    // libindi dispatches in the order the relay read, so it is the first one kept.
    std::optional<Ahead> take(ClientStop stop);
    // True while a stop the relay raised waits for its request's turn: whatever was asked before
    // it must not reach the roof after it.
    bool raisedOneWaits();
    // The stops kept from an earlier link were answered, or not, by that link.
    void forget();

private:
    // The lock is held.
    void forgetStale();

    std::mutex mutex_;
    std::string device_;
    std::deque<Ahead> kept_;
};

}  // namespace yorl
