// How a roof move is judged, poll by poll, in virtual time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ResultCodes.h"
#include "RoofMoveWatch.h"

namespace {

using Verdict = RoofMoveWatch::Verdict;

constexpr double kTimeout = 10;

StatusReading says(MotionWord motion, SafetyWord safety = SafetyWord::Safe) {
    StatusReading reading;
    reading.readable = true;
    reading.roofStated = motion != MotionWord::None;
    reading.motion = motion;
    reading.safety = safety;
    return reading;
}

// One completion poll and the verdict it must give.
struct Poll {
    int result;
    bool complete;
    StatusReading reading;
    double second;
    Verdict verdict;
};

struct MoveCase {
    const char* name;
    std::vector<Poll> polls;
};

void PrintTo(const MoveCase& move, std::ostream* out) {
    *out << move.name;
}

class RoofMoveWatchTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(RoofMoveWatchTest, JudgesEveryPoll) {
    RoofMoveWatch watch(kTimeout);
    int index = 0;
    for (const Poll& poll : GetParam().polls) {
        EXPECT_EQ(watch.judge(poll.result, poll.complete, poll.reading, poll.second), poll.verdict)
            << "poll " << index;
        ++index;
    }
}

constexpr int kOk = ResultCode::Success;
const StatusReading kMoving = says(MotionWord::Moving);
const StatusReading kBetween = says(MotionWord::Unknown);
const StatusReading kOpened = says(MotionWord::AtRestOpened);

INSTANTIATE_TEST_SUITE_P(
    Moves, RoofMoveWatchTest,
    ::testing::Values(
        MoveCase{"ReachesItsLimit",
                 {{kOk, false, kMoving, 1, Verdict::Moving},
                  {kOk, false, kMoving, 2, Verdict::Moving},
                  {kOk, true, kOpened, 3, Verdict::Reached}}},
        // Once between the limits is the instant a start or reversal is read, not a stop.
        MoveCase{"OneStillReadingIsForgiven",
                 {{kOk, false, kBetween, 1, Verdict::Moving},
                  {kOk, false, kMoving, 2, Verdict::Moving},
                  {kOk, false, kBetween, 3, Verdict::Moving},
                  {kOk, true, kOpened, 4, Verdict::Reached}}},
        MoveCase{"TwoStillReadingsInARowAreAStop",
                 {{kOk, false, kMoving, 1, Verdict::Moving},
                  {kOk, false, kBetween, 2, Verdict::Moving},
                  {kOk, false, kBetween, 3, Verdict::StoppedShort}}},
        MoveCase{
            "AnUnsafeReadingEndsTheMove",
            {{kOk, false, kMoving, 1, Verdict::Moving},
             {kOk, false, says(MotionWord::Unknown, SafetyWord::Unsafe), 2, Verdict::WentUnsafe}}},
        // A reply that says nothing of the roof is neither a stop nor a move.
        MoveCase{"AReplyWithoutAMotionWordKeepsWatching",
                 {{kOk, false, kBetween, 1, Verdict::Moving},
                  {kOk, false, says(MotionWord::None), 2, Verdict::Moving},
                  {kOk, false, kBetween, 3, Verdict::Moving}}},
        MoveCase{"AFailedPollEndsTheMoveWhateverItRead",
                 {{kOk, false, kMoving, 1, Verdict::Moving},
                  {ResultCode::ReplyTimeout, true, kOpened, 6, Verdict::PollFailed}}},
        MoveCase{"TheTimeOutCountsFromTheStart",
                 {{kOk, false, kMoving, kTimeout, Verdict::Moving},
                  {kOk, false, kMoving, kTimeout + 0.5, Verdict::TimedOut}}},
        // Reaching the limit on the poll the time runs out is still reaching it.
        MoveCase{"ALimitReachedLateIsReached",
                 {{kOk, true, kOpened, kTimeout + 1, Verdict::Reached}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
