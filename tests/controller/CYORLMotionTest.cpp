// Roof moves as whole conversations on the line, each way: refused unless the reply read for it
// says safe, the command after the status query, and the stop pair at the limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>
#include "CYORL.h"
#include "CallSequence.h"
#include "LinkedRoof.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"

using ::testing::ElementsAre;
using namespace std::string_literals;

namespace {

struct Direction {
    const char* name;
    // Pointers to members let one test body run for both directions; the row chooses which request
    // and which completion check are called.
    int (CYORL::*move)();
    int (CYORL::*complete)(bool&);
    std::string command;
    PendingMove pending;
    std::string startAtRest;  // the roof at the other end before the move
    // While the roof travels, the first field still names the end it left, and the last field
    // reads "moving".
    std::string travelling;
    std::string atRest;
    // Reads like startAtRest except for the middle field, so a refusal can come from that field
    // alone.
    std::string unsafe;
};

// Each row is one direction seen from start to finish. For "Opening" the roof rests closed,
// "open#" is sent, the status reads "closed,safe,moving#" on the way and
// "opened,safe,not_moving_o#" at the end. A field added to Direction must be filled in both rows.
const Direction kDirections[] = {
    {"Opening", &CYORL::openRoof, &CYORL::isOpenComplete, "open#", PendingMove::Opening,
     kClosedAtRest, "closed,safe,moving#", kOpenAtRest, "closed,unsafe,not_moving_c#"},
    {"Closing", &CYORL::closeRoof, &CYORL::isCloseComplete, "close#", PendingMove::Closing,
     kOpenAtRest, "opened,safe,moving#", kClosedAtRest, "opened,unsafe,not_moving_o#"},
};

class OpenOrClose : public LinkedRoof, public ::testing::WithParamInterface<Direction> {
protected:
    // The inner parentheses are required: a call binds tighter than ".*", so without them the
    // expression would not compile.
    int move() { return (controller.*GetParam().move)(); }
    int poll(bool& complete) { return (controller.*GetParam().complete)(complete); }

    // The poll that finds the roof at the limit of a commanded move: complete, the motor released
    // with the stop pair, nothing pending after it.
    void expectStopPairAtTheLimit() {
        bool complete = false;
        EXPECT_EQ(poll(complete), 0);
        EXPECT_TRUE(complete);
        EXPECT_THAT(port.writes(), ElementsAre("get#", "x#", "y#"));
        EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
    }
};

// A move begins with a fresh status query. When the reply says "unsafe", the move ends there with
// CommandFailed, the command is not written and no move is recorded as pending.
TEST_P(OpenOrClose, RefusedAsUnsafeSendsOnlyTheStatusQuery) {
    const Direction& d = GetParam();
    status.reply(d.unsafe);
    EXPECT_EQ(move(), ResultCode::CommandFailed);
    EXPECT_EQ(callSequence(port), statusExchange(d.unsafe));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
}

// The controller last said "safe"; the reply read for the move itself does not say so, and that
// reply alone decides.
TEST_P(OpenOrClose, RefusedUnlessTheReplyReadForTheMoveSaysSafe) {
    ASSERT_TRUE(controller.isSafeToMove());
    for (const std::string& reply :
         {"closed,UNSAFE,not_moving_c#"s, "#"s, "closed#"s, "closed,safe#"s,
          "closed,,not_moving_c#"s, "ok#"s, "\x13\xfe~\x80 q#"s, "closed,unsafe (safe),moving#"s,
          "closed,not_safe,not_moving_c#"s, "closed,safe_no,not_moving_c#"s,
          "closed,SAFE,not_moving_c#"s, "closed,safely,not_moving_c#"s,
          "closed,(safe),not_moving_c#"s}) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        port.clearLog();
        status.reply(reply);
        EXPECT_EQ(move(), ResultCode::CommandFailed);
        EXPECT_EQ(callSequence(port), statusExchange(reply));
        EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
    }
}

TEST_P(OpenOrClose, AcceptedSendsTheStatusQueryThenTheCommandWhereverTheRoofIs) {
    const Direction& d = GetParam();
    bool answerOwed = false;
    for (const std::string& reply :
         {d.startAtRest, d.travelling, d.atRest, kUnknownSafe, "closed, \t safe\t ,stopped#"s}) {
        SCOPED_TRACE(reply);
        port.clearLog();
        status.reply(reply);
        EXPECT_EQ(move(), 0);
        // The answer to the move before, still owed, is looked for before the purge.
        const std::vector<std::string> query =
            answerOwed ? drainThen(0, statusExchange(reply)) : statusExchange(reply);
        EXPECT_EQ(callSequence(port), concat({query, commandOnly(d.command)}));
        EXPECT_EQ(controller.getPendingMove(), d.pending);
        answerOwed = true;
    }
}

// The reply breaks off before its '#', so the read runs into the timeout. The part that did arrive
// is not judged, and the move ends with no command written and none pending.
TEST_P(OpenOrClose, StatusTimeoutReturns3AndSendsNothingMore) {
    status.reply("opened,sa");
    EXPECT_EQ(move(), ResultCode::ReplyTimeout);
    EXPECT_THAT(port.writes(), ElementsAre("get#"));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
}

// The controller may have heard a command whose write failed, so the roof reaching that limit
// still releases the motor. The port's code tells nothing, even one equal to a stop's.
TEST_P(OpenOrClose, FailedCommandWriteStillCountsAsCommanded) {
    const Direction& d = GetParam();
    for (const int failure : {5, ResultCode::NotConnected, ResultCode::ReplyTimeout,
                              ResultCode::GaveWayToStop, ResultCode::CommandFailed}) {
        SCOPED_TRACE(failure);
        port.clearLog();
        status.reply(d.startAtRest);
        port.writeResults = {0, failure};
        EXPECT_EQ(move(), failure);
        EXPECT_THAT(port.writes(), ElementsAre("get#", d.command));
        EXPECT_EQ(controller.owedAcknowledgements(), 0) << "a failed write is owed no answer";
        EXPECT_EQ(controller.getPendingMove(), d.pending);

        port.clearLog();
        status.reply(d.atRest);
        expectStopPairAtTheLimit();
    }
}

// Follows one move through all its stages: command, two polls under way, the poll that finds the
// end, and one poll after it. The pending move is what separates the last two, since both read the
// same status but only the first sends "x#" and "y#".
TEST_P(OpenOrClose, WholeMoveOnTheWire) {
    const Direction& d = GetParam();
    status.reply(d.startAtRest);
    ASSERT_EQ(move(), 0);
    EXPECT_EQ(callSequence(port), concat({statusExchange(d.startAtRest), commandOnly(d.command)}));

    // While the roof travels each poll is one status exchange. The first also looks for the
    // move's answer, which this controller never sends; the status reply that comes instead
    // shows that nothing earlier is still on its way.
    for (int i = 0; i < 2; ++i) {
        port.clearLog();
        status.reply(d.travelling);
        // Starts at the opposite of the expected value, so the check passes only if the poll
        // really writes the flag.
        bool complete = true;
        EXPECT_EQ(poll(complete), 0);
        EXPECT_FALSE(complete);
        EXPECT_EQ(callSequence(port), i == 0 ? drainThen(0, statusExchange(d.travelling))
                                             : statusExchange(d.travelling));
        EXPECT_EQ(controller.getPendingMove(), d.pending);
    }

    // The first poll at the end releases the motor with the stop pair.
    port.clearLog();
    status.reply(d.atRest);
    bool complete = false;
    EXPECT_EQ(poll(complete), 0);
    EXPECT_TRUE(complete);
    // Nothing is owed when "x#" goes out, because the status query just got its reply. "x#" itself
    // has no answer yet when "y#" follows, so the search for an earlier answer stands between the
    // two halves.
    EXPECT_EQ(callSequence(port), concat({statusExchange(d.atRest), commandOnly("x#"),
                                          drainThen(0, commandOnly("y#"))}));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);

    // Later polls only confirm.
    port.clearLog();
    status.reply(d.atRest);
    complete = false;
    EXPECT_EQ(poll(complete), 0);
    EXPECT_TRUE(complete);
    // The stop pair is still unanswered, so this query looks for earlier answers first. No stop
    // pair follows, because the pending move was cleared by the poll before.
    EXPECT_EQ(callSequence(port), drainThen(0, statusExchange(d.atRest)));
    EXPECT_EQ(status.unanswered(), 0u);
}

TEST_P(OpenOrClose, FailedStopPairAtTheEndIsIgnored) {
    const Direction& d = GetParam();
    status.reply(d.startAtRest);
    ASSERT_EQ(move(), 0);
    port.clearLog();

    status.reply(d.atRest);
    port.writeResults = {0, 7, 8};
    expectStopPairAtTheLimit();
}

// Moves differ here from the completion checks, which return NotConnected after Disconnect without
// touching the port. A move goes through its usual query and command and becomes pending.
TEST_P(OpenOrClose, MoveDoesNotAskWhetherThePortIsOpen) {
    const Direction& d = GetParam();
    controller.Disconnect();
    port.clearLog();
    status.reply(d.startAtRest);
    EXPECT_EQ(move(), 0);
    EXPECT_THAT(port.writes(), ElementsAre("get#", d.command));
    EXPECT_EQ(controller.getPendingMove(), d.pending);
}

// The row's name ends up in the test's name, as in
// Directions/OpenOrClose.WholeMoveOnTheWire/Opening. Googletest requires these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Directions, OpenOrClose, ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
