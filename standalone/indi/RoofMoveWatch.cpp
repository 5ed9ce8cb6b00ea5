/*
 * Turns one poll into a verdict by testing outcomes in order, so a completed move counts as
 * reached even when it is late.
 */
#include "RoofMoveWatch.h"

#include "ResultCodes.h"

RoofMoveWatch::Verdict RoofMoveWatch::judge(int pollResult, bool complete,
                                            const StatusReading& reading,
                                            double secondsSinceStart) {
    if (pollResult != ResultCode::Success) return Verdict::PollFailed;
    if (complete) return Verdict::Reached;
    if (reading.readable && reading.safety == SafetyWord::Unsafe) return Verdict::WentUnsafe;
    // A moving reply between two stopped ones restarts the count: 1, 0, 1 goes on.
    stoppedPolls_ =
        reading.roofStated && reading.motion == MotionWord::Unknown ? stoppedPolls_ + 1 : 0;
    if (stoppedPolls_ >= kStoppedPollsToGiveUp) return Verdict::StoppedShort;
    if (secondsSinceStart > timeoutSeconds_) return Verdict::TimedOut;
    return Verdict::Moving;
}
