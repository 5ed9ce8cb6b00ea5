#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "DomeDriverInterface.h"
#include "NumberRange.h"
#include "ResultMeaning.h"
#include "RoofStatus.h"
#include "RoofStopper.h"
#include "StopReport.h"

namespace yorl {

class WireMonitor;

// One direction of roof travel, as the host's interface offers it.
struct RoofDirection {
    const char* command;  // "open"
    const char* moving;   // "opening"
    const char* reached;  // "open"
    const char* title;    // "Opening the roof"
    int (DomeDriverInterface::*start)();
    int (DomeDriverInterface::*isComplete)(bool*);
};
extern const RoofDirection kOpenRoof;
extern const RoofDirection kCloseRoof;

// Where the roof stands once it was told to stop: a status read through the plug-in after the
// stop pair went out, so that what a host shows is not a reply from before the stop.
struct StatusAfterStop {
    int code = 0;        // the completion query's result
    std::string reason;  // why it failed, as far as the line shows it
    RoofStatus status;   // what it read, when code is 0

    bool read() const { return code == 0; }
};

// How a roof move ended.
struct MoveOutcome {
    enum class End {
        Reached,        // the roof reached the far limit
        NotStarted,     // the plug-in refused or failed the start
        PollFailed,     // a completion query failed
        Unsafe,         // the controller reported the roof unsafe during the move
        StoppedShort,   // the roof came to rest between the limits
        TimedOut,       // the move outlasted the time-out
        StopRequested,  // the host was asked to stop the roof
    };

    End end = End::Reached;
    int code = 0;                    // the failing start's or poll's result
    std::string reason;              // the port's own reason for that failure, when it gave one
    double seconds = 0.0;            // from the start to the end of the move
    RoofStatus last;                 // the controller's last status before any stop
    std::optional<StopReport> stop;  // set whenever the roof was told to stop
    // Set whenever the stop went out: the status read after it, where the roof came to rest.
    std::optional<StatusAfterStop> afterStop;

    bool reached() const { return end == End::Reached; }
    // One or more lines on what happened and why, for a move that did not reach its limit.
    std::string explanation(const RoofDirection& direction, double timeoutSeconds) const;
};

// Starts the roof in one direction through the plug-in and follows it until it reaches the far
// limit, judging every poll by MoveRule. It stops the roof at once when the rule ends the move
// short (unsafe, stopped short, a failed poll, the time-out, a stop asked for); a start that
// failed is followed by a stop too, since the controller may have heard the command. A stop
// asked for through the stopper's request goes out from the stopper's thread at once, even while
// a poll is in flight; a move asked for after the stop was asked for does not start. Once a stop
// went out the status is read again through the plug-in (a completion query, as a poll), so the
// outcome tells where the roof came to rest rather than what it did before the stop. onPoll sees
// every status read during the move, not the one after the stop.
class MoveRunner {
public:
    static constexpr int kPollIntervalMs = 500;
    // The time-outs a host takes for a move it runs: a shorter one than a poll or two could judge
    // nothing, and a roof that needs more than a day has no working drive.
    static constexpr NumberRange kTimeoutSeconds{1.0, 86400.0};

    using PollObserver = std::function<void(const RoofStatus& status, double seconds)>;

    MoveRunner(DomeDriverInterface& dome, const WireMonitor& wire, RoofStopper& stopper);

    MoveOutcome run(const RoofDirection& direction, double timeoutSeconds,
                    const PollObserver& onPoll);

private:
    MoveOutcome stopped(MoveOutcome outcome, const RoofDirection& direction);
    // The stop the stopper sent after mark, or one sent now when it sent none.
    MoveOutcome stoppedOnRequest(MoveOutcome outcome, const RoofDirection& direction,
                                 RoofStopper::StopMark mark);
    // Reads where the roof came to rest, when the stop went out.
    MoveOutcome withStatusAfterStop(MoveOutcome outcome, const RoofDirection& direction);

    DomeDriverInterface& dome_;
    const WireMonitor& wire_;
    RoofStopper& stopper_;
};

// Why a call into the plug-in failed, as far as the line shows it: the port's own failure since
// failuresBefore (WireMonitor::failureCount before the call), or a command the controller did not
// answer in full. Empty when the controller did answer, so that its reply tells why.
std::string lineReason(const WireMonitor& wire, std::size_t failuresBefore);
// "what (code): meaning".
std::string failureText(const std::string& what, int code);
// "code, meaning", for a sentence that has already said what failed.
std::string resultText(int code);

}  // namespace yorl
