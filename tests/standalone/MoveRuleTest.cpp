// How every host judges a roof move, poll by poll, in virtual time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "MoveRule.h"
#include "ResultCodes.h"

namespace yorl {

namespace {

using Verdict = MoveVerdict;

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
    bool stopAsked = false;
};

struct MoveCase {
    const char* name;
    std::vector<Poll> polls;
};

void PrintTo(const MoveCase& move, std::ostream* out) {
    *out << move.name;
}

class MoveRuleTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveRuleTest, JudgesEveryPoll) {
    MoveRule rule(kTimeout);
    int index = 0;
    for (const Poll& poll : GetParam().polls) {
        MovePoll look;
        look.result = poll.result;
        look.complete = poll.complete;
        look.reading = poll.reading;
        look.seconds = poll.second;
        look.stopAsked = poll.stopAsked;
        EXPECT_EQ(rule.judge(look), poll.verdict) << "poll " << index;
        ++index;
    }
}

constexpr int kOk = ResultCode::Success;
const StatusReading kMoving = says(MotionWord::Moving);
const StatusReading kBetween = says(MotionWord::Unknown);
const StatusReading kOpened = says(MotionWord::AtRestOpened);

INSTANTIATE_TEST_SUITE_P(
    Moves, MoveRuleTest,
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
        MoveCase{"AnUnsafeReadingEndsTheMove",
                 {{kOk, false, kMoving, 1, Verdict::Moving},
                  {kOk, false, says(MotionWord::Unknown, SafetyWord::Unsafe), 2, Verdict::Unsafe}}},
        // A reply that says nothing of the roof is neither a stop nor a move.
        MoveCase{"AReplyWithoutAMotionWordKeepsWatching",
                 {{kOk, false, kBetween, 1, Verdict::Moving},
                  {kOk, false, says(MotionWord::None), 2, Verdict::Moving},
                  {kOk, false, kBetween, 3, Verdict::Moving}}},
        MoveCase{"AFailedPollEndsTheMoveWhateverItRead",
                 {{kOk, false, kMoving, 1, Verdict::Moving},
                  {ResultCode::ReplyTimeout, true, kOpened, 6, Verdict::PollFailed}}},
        // A move that has run its whole time has used it up.
        MoveCase{"TheTimeOutCountsFromTheStart",
                 {{kOk, false, kMoving, kTimeout - 0.5, Verdict::Moving},
                  {kOk, false, kMoving, kTimeout, Verdict::TimedOut}}},
        // Asked to stop, the roof stops whatever the poll read, even at the limit.
        MoveCase{"AStopAskedForEndsTheMoveBeforeAnythingElse",
                 {{kOk, false, kMoving, 1, Verdict::Moving},
                  {kOk, true, kOpened, 2, Verdict::StopAsked, true}}},
        MoveCase{"AStopAskedForOutranksAFailedPoll",
                 {{ResultCode::ReplyTimeout, false, kMoving, 1, Verdict::StopAsked, true}}},
        // A stopped-short count is broken by a reply that does not say the roof is at rest.
        MoveCase{"AnUnreadableReplyBreaksTheRestingCount",
                 {{kOk, false, kBetween, 1, Verdict::Moving},
                  {kOk, false, StatusReading{}, 2, Verdict::Moving},
                  {kOk, false, kBetween, 3, Verdict::Moving},
                  {kOk, false, kBetween, 4, Verdict::StoppedShort}}},
        // Reaching the limit on the poll the time runs out is still reaching it.
        MoveCase{"ALimitReachedLateIsReached",
                 {{kOk, true, kOpened, kTimeout + 1, Verdict::Reached}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace yorl
