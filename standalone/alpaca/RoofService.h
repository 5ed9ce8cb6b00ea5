#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CYORL.h"
#include "MoveRule.h"
#include "RoofOutcome.h"
#include "RoofStatus.h"
#include "RoofStopper.h"
#include "StopRequest.h"

namespace yorl {

class HostedDriver;

// The shutter states of an Alpaca dome, by their numbers on the wire.
enum class ShutterState : int { Open = 0, Closed = 1, Opening = 2, Closing = 3, Error = 4 };

// Everything a client may see of the roof at one moment, taken under one lock.
struct RoofSnapshot {
    bool connected = false;
    ShutterState shutter = ShutterState::Error;
    bool slewing = false;
    // The controller's words in the last status reply it gave: "open", "closed", "moving",
    // "between" (at rest short of both limits), or "unknown" when no reply was read yet.
    std::string roof = "unknown";
    std::string safety = "unknown";  // "safe", "unsafe", "unknown"
    // "opening" or "closing" while a move of this server runs, "moving" when the roof moves by
    // other means, "at rest" on a limit, "stopped" short of both, "unknown" before any reply.
    std::string motion = "unknown";
    std::string reply;    // the last reply as it crossed the wire, made printable
    std::string problem;  // why the last move or link failed; empty when none did
    std::string port;     // the serial port the next link opens
    bool portForThisRunOnly = false;
    // Seconds since this server's own move began, while one runs, and how long a move may run
    // before the roof is stopped: a client can show how far a move is from its time-out.
    std::optional<double> moveSeconds;
    double moveTimeoutSeconds = 0;
};

// The roof behind the Alpaca device: links and unlinks the hosted plug-in, starts and stops
// moves, and follows them from a poller thread of its own with the status the plug-in reads.
//
// Every call into the plug-in but the stop is serialised here, so that the poller's verdict on
// a move always belongs to the move it polled. The stop takes none of that: the kit's stopper
// puts it on the wire at once from a thread of its own, whatever a poll in flight is waiting for.
// A client's abort waits only for that stop to go out.
class RoofService {
public:
    struct Settings {
        double moveTimeoutSeconds = 120.0;
        bool portForThisRunOnly = false;
    };

    RoofService(HostedDriver& driver, Settings settings);
    // Ends the poller; a move still in progress is stopped and the link ended.
    ~RoofService();
    RoofService(const RoofService&) = delete;
    RoofService& operator=(const RoofService&) = delete;

    RoofOutcome connect();
    // A move in progress is stopped first: nobody would follow it any more.
    RoofOutcome disconnect();
    RoofOutcome open();
    RoofOutcome close();
    // Sends the stop pair at once; the move in progress, if any, ends there.
    RoofOutcome stop();
    // Stores the port the next link opens.
    RoofOutcome setPort(const std::string& name);
    // Stops a move in progress and ends the link, for a server on its way out.
    void shutdown();

    RoofSnapshot snapshot() const;

private:
    using Clock = std::chrono::steady_clock;
    enum class Move { None, Opening, Closing };

    // The stops as a call into the plug-in begins: a reading from that call tells where the roof
    // is now only when no stop was on its way as it began and none was asked for since, or it
    // may be a reply from before a stop pair.
    struct StopMark {
        std::uint64_t asked = 0;
        bool noneOnItsWay = true;
    };

    RoofOutcome startMove(Move move);
    // Callers hold stateMutex_.
    StopMark stopMark() const { return {stopRequests_, stopsOnTheirWay_ == 0}; }
    bool readAfterEveryStop(const StopMark& mark) const {
        return mark.noneOnItsWay && mark.asked == stopRequests_;
    }
    // Counts a stop asked for, which holds the link open until it has gone out; callers hold
    // stateMutex_.
    void registerStop();
    // Sends a registered stop pair through the kit and says, in words, what went wrong when it
    // did not go out; empty when it did.
    std::string sendRegisteredStop();
    std::string sendStop();
    // Waits until no stop is on its way, so that the link is never ended under one.
    void waitForStopsOnTheirWay(std::unique_lock<std::mutex>& state);
    // The roof was stopped short of its limits: until a status read after the stop pair says
    // where it rests, it reads as stopped between them. Callers hold stateMutex_.
    void showStoppedShort();
    // Stops the move of this server's in progress, if any, for a server on its way out.
    void stopMoveForShutdown();
    void pollLoop();
    void pollOnce();
    // The last reply on the wire and what it says; callers hold operationMutex_.
    RoofStatus readLastReply();
    // Folds a reading into what clients see; callers hold stateMutex_.
    void showReading(const StatusReading& reading);
    void showShutterAtRest();
    // Ends the move in progress; callers hold stateMutex_.
    void endMove();
    std::string linkFailure(int result);

    HostedDriver& driver_;
    const Settings settings_;

    // Held across every call into the plug-in except the stop.
    std::mutex operationMutex_;
    // Guards the fields below; never held across a call into the plug-in.
    mutable std::mutex stateMutex_;
    std::condition_variable pollWake_;

    bool connected_ = false;
    bool stopping_ = false;
    Move move_ = Move::None;
    // Counts every start and end of a move, so that a poll's verdict is applied only to the
    // move it polled.
    std::uint64_t moveSerial_ = 0;
    // Counts stops asked for, each before it goes to the plug-in, so that a move started while a
    // stop was on its way is stopped too.
    std::uint64_t stopRequests_ = 0;
    // Stops asked for whose pair has not yet gone out (or failed to).
    unsigned stopsOnTheirWay_ = 0;
    std::condition_variable stopsGone_;
    // Stopped short, and no status read since the stop pair has said where the roof rests.
    bool restingUnread_ = false;
    Clock::time_point moveBegan_{};
    std::unique_ptr<MoveRule> rule_;
    ShutterState shutter_ = ShutterState::Error;
    // The last readable reading; none was seen while it is not readable.
    StatusReading reading_{};
    // The controller last said the roof is moving, and no stop has gone out since.
    bool roofMoving_ = false;
    std::string reply_;
    std::string problem_;
    std::string pollProblem_;
    std::string port_;

    // Raised for every stop, by a client or by the server itself; it is never cleared, since
    // the stopper answers each raise once.
    StopRequest stopRequest_;
    std::unique_ptr<RoofStopper> stopper_;
    std::thread poller_;
};

}  // namespace yorl
