#include "MoveRule.h"

#include "ResultCodes.h"

namespace yorl {

MoveVerdict MoveRule::judge(const MovePoll& poll) {
    if (poll.stopAsked) return MoveVerdict::StopAsked;
    if (poll.result != ResultCode::Success) return MoveVerdict::PollFailed;
    // The plug-in released the drive itself when it saw the roof reach the limit, even on the
    // poll on which the time ran out.
    if (poll.complete) return MoveVerdict::Reached;
    const StatusReading& reading = poll.reading;
    if (reading.readable && reading.safety == SafetyWord::Unsafe) return MoveVerdict::Unsafe;
    // A reply without a motion word says nothing of the roof, so it breaks the count.
    restingPolls_ = reading.readable && reading.roofStated && reading.motion == MotionWord::Unknown
                        ? restingPolls_ + 1
                        : 0;
    if (restingPolls_ >= kRestingPollsForStoppedShort) return MoveVerdict::StoppedShort;
    if (poll.seconds >= timeoutSeconds_) return MoveVerdict::TimedOut;
    return MoveVerdict::Moving;
}

}  // namespace yorl
