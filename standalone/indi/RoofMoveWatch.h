#pragma once

#include "CYORL.h"

// Judges a roof move from each completion poll: what the poll returned, whether the plug-in found
// the move complete, what the status reply read for it said, and how long the move has run.
class RoofMoveWatch {
public:
    enum class Verdict {
        Moving,        // poll again
        Reached,       // the roof is at the limit the move was for
        PollFailed,    // the status could not be read
        WentUnsafe,    // the controller says unsafe, which stops the roof where it is
        StoppedShort,  // read at rest between the limits on consecutive polls
        TimedOut,      // still not there when the move's time ran out
    };

    // A roof read at rest between its limits once may be the instant a start or a reversal is
    // read; twice in a row it has stopped.
    static constexpr int kStoppedPollsToGiveUp = 2;

    explicit RoofMoveWatch(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

    Verdict judge(int pollResult, bool complete, const StatusReading& reading,
                  double secondsSinceStart);

private:
    double timeoutSeconds_;
    int stoppedPolls_ = 0;
};
