// Late, lost and prompt replies in the orders that have gone wrong, in virtual time, against a
// line that knows which query each reply answers: a roof move goes out only on the reply to its
// own status query, and a controller that answers in time again is believed again.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "CYORL.h"
#include "LateAnsweringLine.h"
#include "LateReplyCheck.h"
#include "ResultCodes.h"

namespace {

// A linked controller on the line; every reply prompt unless a test says otherwise.
class LateReplies : public ::testing::Test {
protected:
    void SetUp() override {
        line.delayFor = [this](const std::string&, int query) {
            const std::size_t index = static_cast<std::size_t>(query);
            return query >= 0 && index < statusDelays.size() ? statusDelays[index]
                                                             : Milliseconds(10);
        };
        controller.setSerialPort(&line);
        line.greet();
        ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::Success);
    }

    // Polls until the line's time has moved on by at least this much, all replies prompt.
    void pollFor(Milliseconds time) {
        const auto until = line.now() + time;
        while (line.now() < until) {
            bool complete = false;
            ASSERT_EQ(controller.isOpenComplete(complete), ResultCode::Success);
        }
    }

    LateAnsweringLine line;
    // The delay of each status reply by the index of its query (the link's query is 0).
    std::vector<Milliseconds> statusDelays;
    CYORL controller;
};

// Two status replies come 5.2 s late in a row and the safety input trips between them. The open
// asked for once the delay is over would read the first late "safe" as its own reply: it is
// refused, and the roof is not moved. Once the controller has answered in time for a whole bound,
// the open goes out, on the reply to its own query.
TEST_F(LateReplies, TwoRepliesLateByMoreThanTheTimeOutLetNoStaleSafeMoveTheRoof) {
    statusDelays = {Milliseconds(10), Milliseconds(5200), Milliseconds(5200)};
    bool complete = false;
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout);
    line.setSafe(false);

    EXPECT_EQ(controller.openRoof(), ResultCode::CommandFailed);
    EXPECT_TRUE(line.moves().empty());
    EXPECT_TRUE(controller.answersComeLate());

    // The controller is back in time and safe again; it is trusted once a bound has passed.
    line.setSafe(true);
    EXPECT_EQ(controller.openRoof(), ResultCode::CommandFailed);
    EXPECT_TRUE(line.moves().empty());
    pollFor(kBound);
    EXPECT_FALSE(controller.answersComeLate());
    EXPECT_EQ(controller.openRoof(), ResultCode::Success);
    ASSERT_EQ(line.moves().size(), 1u);
    EXPECT_TRUE(onItsOwnReply(line, line.moves()[0])) << describe(line, line.moves()[0]);
}

// The same, the open asked for while the second late reply is still on its way: waiting for it,
// the driver sees it come late and refuses the move at once, without waiting out the bound.
TEST_F(LateReplies, AMoveAskedForWhileALateReplyIsOnItsWayIsRefusedWhenItComes) {
    statusDelays = {Milliseconds(10), Milliseconds(5200), Milliseconds(7000)};
    bool complete = false;
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.unansweredQueries(), 1);
    const auto asked = line.now();
    EXPECT_EQ(controller.openRoof(), ResultCode::CommandFailed);
    EXPECT_LT(line.now() - asked, Milliseconds(3000));
    EXPECT_TRUE(line.moves().empty());
}

// Replies lost for good, then a controller that answers in time: one poll fails, the next ones
// read their own replies. The move right after waits on the line until no lost reply could
// still come, then goes out on its own reply.
TEST_F(LateReplies, LostRepliesCostOnePollAndTheMoveWaitsOutTheBound) {
    statusDelays = {Milliseconds(10), LateAnsweringLine::kNever, LateAnsweringLine::kNever,
                    LateAnsweringLine::kNever};
    bool complete = false;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(controller.isOpenComplete(complete), 3);
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout)
        << "the first reply in time is taken for a lost one";
    const int lastUnanswered = line.queries() - 1;
    const auto unansweredAt = line.answers().back().asked;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::Success);
        EXPECT_EQ(line.answers()[static_cast<std::size_t>(line.lastReplyRead())].query,
                  line.queries() - 1)
            << "each poll reads its own reply";
    }
    EXPECT_FALSE(controller.answersComeLate()) << "nothing came late: replies were lost";

    EXPECT_EQ(controller.openRoof(), ResultCode::Success);
    ASSERT_EQ(line.moves().size(), 1u);
    EXPECT_TRUE(onItsOwnReply(line, line.moves()[0])) << describe(line, line.moves()[0]);
    EXPECT_GT(line.moves()[0].query, lastUnanswered);
    const LateAnsweringLine::Answer& query =
        line.answers()[static_cast<std::size_t>(line.moves()[0].lastReply)];
    EXPECT_GE(query.asked - unansweredAt, kBound) << "asked only once a lost reply could not come";
}

// A controller always 6 s late, one query always in flight behind it: every reply the polls read
// answers the query before; no move ever goes out.
TEST_F(LateReplies, AControllerAlwaysLateByMoreThanTheTimeOutNeverMovesTheRoof) {
    line.delayFor = [](const std::string&, int) { return Milliseconds(6000); };
    for (int i = 0; i < 20; ++i) {
        bool complete = false;
        controller.isOpenComplete(complete);
        EXPECT_NE(controller.openRoof(), ResultCode::Success);
        EXPECT_NE(controller.closeRoof(), ResultCode::Success);
    }
    EXPECT_TRUE(line.moves().empty());
}

// A controller that takes 2 s to answer, after two replies came 5.2 s late: the first late one
// is skipped as owed, the second comes after its query was given up and is read as the next
// query's, and from then on each poll's exchange ends on the reply to the poll before. A move
// waits for the reply still on its way, and goes out on its own.
TEST_F(LateReplies, ASlowControllerOutOfStepIsReadOnItsOwnReplyBeforeAMove) {
    line.delayFor = [](const std::string&, int query) {
        return Milliseconds(query == 1 || query == 2 ? 5200 : 2000);
    };
    bool complete = false;
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::ReplyTimeout);
    int outOfStep = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::Success);
        const int read = line.lastReplyRead();
        if (read >= 0 && line.answers()[static_cast<std::size_t>(read)].query != line.queries() - 1)
            ++outOfStep;
    }
    EXPECT_EQ(outOfStep, 20) << "every poll read the reply to the poll before";
    EXPECT_EQ(controller.openRoof(), ResultCode::Success);
    ASSERT_EQ(line.moves().size(), 1u);
    EXPECT_TRUE(onItsOwnReply(line, line.moves()[0])) << describe(line, line.moves()[0]);
}

// A status reply that comes while no query is open is beyond what the line's accounting allows:
// moves are refused for a bound, as after any reply that came late.
TEST_F(LateReplies, AStatusReplyNobodyAskedForRefusesMovesForABound) {
    line.delayFor = [](const std::string& command, int) {
        return command == "open#" ? LateAnsweringLine::kNever : Milliseconds(10);
    };
    ASSERT_EQ(controller.openRoof(), ResultCode::Success);
    line.sendUnasked("closed,safe,not_moving_c#");
    line.idle(Milliseconds(100));
    EXPECT_EQ(controller.closeRoof(), ResultCode::CommandFailed);
    EXPECT_TRUE(controller.answersComeLate());
    EXPECT_EQ(line.moves().size(), 1u);
}

}  // namespace
