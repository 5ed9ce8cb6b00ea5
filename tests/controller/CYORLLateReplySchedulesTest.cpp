// Late, lost and prompt replies in random orders, in virtual time, against a line that knows
// which query each reply answers: within the bound no roof move goes out but on the reply to its
// own status query, and past it only once a reply past the bound was still to come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "CYORL.h"
#include "LateAnsweringLine.h"
#include "LateReplyCheck.h"
#include "ResultCodes.h"

namespace {

constexpr Milliseconds kTimeout{CYORL::kReplyTimeoutMs};
// The line hands a byte to the first read after it came, up to one wait later, and a status
// reply takes 25 bytes: a reply that starts this much before the bound is whole before it.
constexpr Milliseconds kBoundMargin{25 + CYORL::kReadSliceMs};

// How the controller is answering for a stretch of a schedule.
enum class Spell { Prompt, Slow, Late, Lost, BeyondTheBound };

struct Schedule {
    std::mt19937 random;
    bool beyond;  // whether replies later than the bound are drawn
    Spell spell = Spell::Prompt;

    Schedule(unsigned seed, bool beyond) : random(seed), beyond(beyond) {}

    int draw(int least, int most) {
        return std::uniform_int_distribution<int>(least, most)(random);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }

    Milliseconds delay() {
        // Spells last a few answers.
        if (chance(0.2)) {
            const int pick = draw(0, beyond ? 99 : 94);
            spell = pick < 45   ? Spell::Prompt
                    : pick < 63 ? Spell::Slow
                    : pick < 83 ? Spell::Late
                    : pick < 95 ? Spell::Lost
                                : Spell::BeyondTheBound;
        }
        const int bound = static_cast<int>(kBound.count());
        switch (spell) {
            case Spell::Prompt:
                return Milliseconds(draw(2, 60));
            case Spell::Slow:
                return Milliseconds(draw(100, static_cast<int>(kTimeout.count()) - 30));
            case Spell::Late:
                // Just past the time-out as often as right up to the bound.
                return Milliseconds(
                    chance(0.5) ? draw(5000, 5400)
                                : draw(5000, bound - static_cast<int>(kBoundMargin.count())));
            case Spell::Lost:
                return LateAnsweringLine::kNever;
            case Spell::BeyondTheBound:
                return Milliseconds(draw(bound, 3 * bound));
        }
        return Milliseconds(10);
    }
};

struct ScheduleOutcome {
    bool withinTheBound = true;  // every answer that came was whole within the bound
    int movesOut = 0;
    int movesOnAnotherReply = 0;
    int movesOnAnotherReplyBeforeAReplyPastTheBound = 0;
    int movesRefusedWhileAReplyWasLate = 0;
    int failedPollsAfterBack = 0;
    int pollsAfterBackOnAnotherReply = 0;
    std::vector<std::string> faults;
};

struct Poll {
    int query;
    int result;
    int replyRead;
};

// One schedule: a linked controller, then host calls in a random order, each reply late, lost or
// prompt as the schedule's spells say, the safety input tripping and coming back now and then.
ScheduleOutcome runSchedule(unsigned seed, bool beyond) {
    Schedule schedule(seed, beyond);
    LateAnsweringLine line;
    CYORL controller;
    controller.setSerialPort(&line);
    line.greet();
    ScheduleOutcome outcome;
    if (controller.Connect("/dev/ttyUSB0") != ResultCode::Success) {
        outcome.faults.push_back("the link failed");
        return outcome;
    }
    line.delayFor = [&](const std::string&, int) { return schedule.delay(); };

    std::vector<Poll> polls;
    constexpr int kSteps = 50;
    for (int step = 0; step < kSteps; ++step) {
        const int pick = schedule.draw(0, 99);
        if (pick < 8) {
            line.setSafe(!line.safe());
        } else if (pick < 14) {
            line.idle(Milliseconds(schedule.draw(100, 20000)));
        } else if (pick < 60) {
            const int query = line.queries();
            bool complete = false;
            const int result = schedule.chance(0.5) ? controller.isOpenComplete(complete)
                                                    : controller.isCloseComplete(complete);
            polls.push_back(Poll{query, result, line.lastReplyRead()});
        } else if (pick < 76) {
            const std::size_t movesBefore = line.moves().size();
            const bool lateOnItsWay = [&] {
                for (const LateAnsweringLine::Answer& a : line.answers())
                    if (a.sent && a.done > line.now() && a.done - a.asked > kTimeout) return true;
                return false;
            }();
            const int result =
                schedule.chance(0.5) ? controller.openRoof() : controller.closeRoof();
            if (line.moves().size() == movesBefore && lateOnItsWay && result != 0)
                ++outcome.movesRefusedWhileAReplyWasLate;
        } else if (pick < 82) {
            controller.abortMove();
        } else {
            // A stop from another thread cuts a poll short after a few reads.
            int reads = schedule.draw(1, 400);
            line.onRead = [&] {
                if (--reads == 0) controller.beginPendingStop();
            };
            bool complete = false;
            controller.isCloseComplete(complete);
            line.onRead = nullptr;
            if (reads <= 0) {
                controller.abortMove();
                controller.endPendingStop();
            }
        }
    }

    const std::vector<LateAnsweringLine::Answer>& answers = line.answers();
    outcome.withinTheBound = line.latestAnswer() < kBound;
    const auto answerTo = [&](int query) -> const LateAnsweringLine::Answer& {
        return *std::find_if(answers.begin(), answers.end(),
                             [&](const LateAnsweringLine::Answer& a) { return a.query == query; });
    };

    // Every move, judged by what the line knows.
    for (const LateAnsweringLine::Move& move : line.moves()) {
        ++outcome.movesOut;
        const bool own = onItsOwnReply(line, move);
        if (!move.safeAtQuery && (own || outcome.withinTheBound))
            outcome.faults.push_back(move.command + " went out although the controller was " +
                                     "unsafe when its query came: " + describe(line, move));
        if (own) continue;
        ++outcome.movesOnAnotherReply;
        if (outcome.withinTheBound) outcome.faults.push_back(describe(line, move));
        // Past the bound the promise is weaker: a move may go out on another reply only once the
        // bound had passed for some reply still to come.
        bool pastTheBoundBefore = false;
        for (const LateAnsweringLine::Answer& a : answers)
            if (a.sent && a.done - a.asked >= kBound - kBoundMargin &&
                a.asked + kBound - kBoundMargin <= move.at)
                pastTheBoundBefore = true;
        if (!pastTheBoundBefore) ++outcome.movesOnAnotherReplyBeforeAReplyPastTheBound;
    }

    // The controller is back from the last status reply that was lost or later than the
    // time-out on. A poll made then, with every answer before its query already in, reads its
    // own reply; one of them may fail, taking its reply for a lost one.
    int back = 0;
    for (const LateAnsweringLine::Answer& a : answers)
        if (a.query >= 0 && (!a.sent || a.done - a.asked >= kTimeout)) back = a.query + 1;
    for (const Poll& poll : polls) {
        if (poll.query < back || poll.query >= line.queries()) continue;
        const LateAnsweringLine::Answer& asked = answerTo(poll.query);
        bool earlierIn = true;
        for (const LateAnsweringLine::Answer& a : answers) {
            if (&a == &asked) break;
            if (a.sent && a.done > asked.asked) earlierIn = false;
        }
        if (!earlierIn) continue;
        if (poll.result != ResultCode::Success)
            ++outcome.failedPollsAfterBack;
        else if (poll.replyRead < 0 ||
                 answers[static_cast<std::size_t>(poll.replyRead)].query != poll.query)
            ++outcome.pollsAfterBackOnAnotherReply;
    }
    return outcome;
}

// Within the bound: no roof move in any schedule goes out other than on the reply to its own
// status query, and none while the controller was unsafe when that query came. The schedules
// hold replies a little and far past the time-out, right up to the bound, lost replies, stops
// that cut replies short and idle time. Each schedule is seeded by its number, so that a failing
// one can be run again alone. A schedule in which answering in order pushed a reply past the
// bound is held to the promise past the bound instead.
TEST(LateReplySchedules, NoMoveGoesOutOnAReplyToAnotherQuery) {
    constexpr int kSchedules = 1000;
    int within = 0;
    int movesOut = 0;
    int refusedWhileLate = 0;
    int failedPolls = 0;
    for (unsigned seed = 1; within < kSchedules && seed <= kSchedules + 100; ++seed) {
        SCOPED_TRACE("schedule " + std::to_string(seed));
        const ScheduleOutcome outcome = runSchedule(seed, false);
        if (!outcome.withinTheBound) {
            EXPECT_EQ(outcome.movesOnAnotherReplyBeforeAReplyPastTheBound, 0);
            continue;
        }
        ++within;
        for (const std::string& fault : outcome.faults) ADD_FAILURE() << fault;
        EXPECT_EQ(outcome.movesOnAnotherReply, 0);
        // A controller back in time is believed again: at most one poll fails after it is back,
        // and none reads another query's reply.
        EXPECT_LE(outcome.failedPollsAfterBack, 1);
        EXPECT_EQ(outcome.pollsAfterBackOnAnotherReply, 0);
        movesOut += outcome.movesOut;
        refusedWhileLate += outcome.movesRefusedWhileAReplyWasLate;
        failedPolls += outcome.failedPollsAfterBack;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(within, kSchedules);
    // The schedules put the rule to work: moves went out, moves were asked for while a late reply
    // was still on its way, and controllers came back from lost replies.
    EXPECT_GT(movesOut, 1000);
    EXPECT_GT(refusedWhileLate, 100);
    EXPECT_GT(failedPolls, 0);
}

// Past the bound nothing can be certain: a reply that comes later than the bound after its
// query can pass for the reply to a later one. What still holds: a move goes out on another
// query's reply only once the bound had passed for some reply that was still to come.
TEST(LateReplySchedules, PastTheBoundAMoveFollowsAnotherReplyOnlyAfterAReplyPastIt) {
    constexpr unsigned kSchedules = 100;
    int pastTheBound = 0;
    for (unsigned seed = 1; seed <= kSchedules; ++seed) {
        SCOPED_TRACE("schedule " + std::to_string(100000 + seed));
        const ScheduleOutcome outcome = runSchedule(100000 + seed, true);
        if (!outcome.withinTheBound) ++pastTheBound;
        EXPECT_EQ(outcome.movesOnAnotherReplyBeforeAReplyPastTheBound, 0);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(pastTheBound, static_cast<int>(kSchedules) / 4)
        << "the schedules drew replies past the bound";
}

}  // namespace
