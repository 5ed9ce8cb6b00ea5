#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "DomeDriverInterface.h"
#include "StopReport.h"
#include "StopRequest.h"
#include "Wakeup.h"

namespace yorl {

class WireMonitor;

// Sends the stop pair through the driver from a thread of its own the moment a stop is asked
// for, so that the stop never waits for the thread that polls the roof: a signal handler cannot
// call the driver, and a poll in flight gives way only to a dapiAbort from another thread. A
// host keeps one for as long as the roof may be moving under it; a request already raised when
// it is made is carried out at once. Requests that come while a stop is on its way are answered
// by that stop.
class RoofStopper {
public:
    // A count of the stops this stopper has begun; a mark taken before some event tells the
    // stops begun after it.
    using StopMark = unsigned long;

    RoofStopper(DomeDriverInterface& dome, const WireMonitor& wire, StopRequest& request);
    // Ends the thread once the stop it is sending, if any, has gone out.
    ~RoofStopper();
    RoofStopper(const RoofStopper&) = delete;
    RoofStopper& operator=(const RoofStopper&) = delete;

    StopRequest& request() { return request_; }

    StopMark stopsBegun() const;
    // Waits until every stop asked for so far has been sent (or the request was cleared), then
    // reports the last stop if it began after mark: a stop begun before a move started does not
    // stop that move.
    std::optional<StopReport> stopBegunAfter(StopMark mark);
    // Asks for a stop from this thread and waits until it has gone out, for a host that stops
    // the roof at a client's request; a stop already on its way answers it.
    StopReport stopNow();
    // Waits until the stop that answers the request's raise numbered raise (raises() read right
    // after it) has gone out, and reports it: for a host whose request was raised on a thread
    // that does not wait for the stop, such as a reader of its clients' input that saw the
    // request first. A stop already on its way when the raise came answers it.
    StopReport stopAnswering(unsigned raise);

private:
    void serve();
    // True when the request holds a raise that no stop has answered yet; the lock is held.
    bool pending() const;

    DomeDriverInterface& dome_;
    const WireMonitor& wire_;
    StopRequest& request_;

    mutable std::mutex mutex_;
    std::condition_variable stopSent_;
    bool quitting_ = false;
    bool sending_ = false;
    std::optional<unsigned> answered_;  // the raise count the last stop answered
    StopMark begun_ = 0;
    StopMark completed_ = 0;
    std::optional<StopReport> lastReport_;
    Wakeup quit_;
    std::thread thread_;
};

}  // namespace yorl
