#pragma once

#include "CYORL.h"

namespace yorl {

// Where a roof move stands after one look at it.
enum class MoveVerdict {
    Moving,        // poll again
    Reached,       // the roof is at the limit the move was for
    PollFailed,    // the completion query failed
    Unsafe,        // the controller says unsafe, which stops the roof where it is
    StoppedShort,  // read at rest between the limits on consecutive polls
    TimedOut,      // still not there when the move's time ran out
    StopAsked,     // someone asked for the roof to stop
};

// One look at a moving roof: what the completion poll returned, whether the plug-in found the
// move complete, what the status reply read for that poll said, and how long the move has run.
struct MovePoll {
    int result = 0;
    bool complete = false;
    StatusReading reading;
    double seconds = 0.0;
    // A stop asked for since the last look; it ends the move before anything else is judged.
    bool stopAsked = false;
};

// The one rule by which every host judges a roof move, poll by poll, so that two hosts watching
// the same roof come to the same verdict. It keeps only the count of resting polls, so a host
// may call it from a timer, a loop or virtual time alike.
class MoveRule {
public:
    // A roof read at rest between its limits once may be the instant a start or a reversal is
    // read; twice in a row it has stopped.
    static constexpr int kRestingPollsForStoppedShort = 2;

    // A move that has run timeoutSeconds has used up its time.
    explicit MoveRule(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

    MoveVerdict judge(const MovePoll& poll);

private:
    double timeoutSeconds_;
    int restingPolls_ = 0;
};

}  // namespace yorl
