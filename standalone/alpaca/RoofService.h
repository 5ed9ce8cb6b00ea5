#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "RoofSession.h"
#include "RoofSnapshot.h"
#include "SessionClock.h"
#include "SessionOutcomes.h"
#include "ShutterView.h"
#include "StopRequest.h"

namespace yorl {

class HostedDriver;

// The roof behind the Alpaca device: a face over the kit's roof session, which links, moves,
// judges and stops the roof as it does for every host. What is the server's own is the poller
// thread that polls the session whenever it says a poll is due, the meaning of the session's
// answers to a client (RoofOutcome), and what a client sees of the roof (ShutterView).
//
// The stop takes no lock of the session's operations or of this face: the session's stopper puts
// it on the wire at once, whatever a poll or a move in flight is waiting for, and a client's
// abort waits only for that stop to go out.
class RoofService {
public:
    struct Settings {
        double moveTimeoutSeconds = 120.0;
        bool portForThisRunOnly = false;
        // Hears the session's events (notices); must outlive the service.
        SessionObserver* observer = nullptr;
    };
    // Who the session's events name for what the server does as it ends.
    static constexpr const char* kServerWho = "yorl-alpaca";

    RoofService(HostedDriver& driver, Settings settings);
    // Ends the poller; a move still in progress is stopped and the link ended.
    ~RoofService();
    RoofService(const RoofService&) = delete;
    RoofService& operator=(const RoofService&) = delete;

    // who names the client for the session's events: "ClientID 7 at 192.168.1.20".
    RoofOutcome connect(const std::string& who);
    // A move in progress is stopped first: nobody would follow it any more.
    RoofOutcome disconnect(const std::string& who);
    RoofOutcome open(const std::string& who);
    RoofOutcome close(const std::string& who);
    // Sends the stop pair at once when the roof is linked; the move in progress, if any, ends
    // there. A disconnect that comes meanwhile ends the link only once the pair is out.
    RoofOutcome stop(const std::string& who);
    // Stores the port the next link opens.
    RoofOutcome setPort(const std::string& name);
    // Stops a move in progress and ends the link, for a server on its way out; no link or move
    // starts after it.
    void shutdown();

    RoofSnapshot snapshot() const;

private:
    RoofOutcome startMove(const RoofDirection& direction, const std::string& who);
    // Takes the roof as the session now shows it into the view, and wakes the poller, whose next
    // poll may have come due sooner.
    void afterCall();
    void pollLoop();

    const Settings settings_;
    SystemSessionClock clock_;
    // Raised for every stop by the session's stopper, and cleared once the stop is answered.
    StopRequest stopRequest_;
    RoofSession session_;

    // Held by every request that may link or move the roof, so that none starts after the end.
    std::mutex actMutex_;
    std::atomic<bool> ending_{false};

    mutable std::mutex viewMutex_;
    ShutterView view_;

    std::mutex pollerMutex_;
    std::condition_variable pollerWake_;
    std::uint64_t wakes_ = 0;  // counts the calls that may have moved the next poll
    bool pollerEnding_ = false;
    std::thread poller_;
};

}  // namespace yorl
