// The commanded-move bookkeeping that decides when the stop pair goes out, event by event, and
// the stop pair itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>
#include "CYORL.h"
#include "CallSequence.h"
#include "LinkedRoof.h"
#include "ScriptedSerialPort.h"

using namespace std::string_literals;

namespace {

// Gives failure messages a readable word in place of an enum's raw value. The return after the
// switch serves a value that matches no case.
const char* name(PendingMove move) {
    switch (move) {
        case PendingMove::None:
            return "None";
        case PendingMove::Opening:
            return "Opening";
        case PendingMove::Closing:
            return "Closing";
    }
    return "?";
}

// Picks the one controller call that a row makes. The two polls are isOpenComplete() and
// isCloseComplete(), the only calls here that fill in a completion flag.
enum class Event { Open, Close, OpenPoll, ClosePoll, Abort };

// One row of the bookkeeping: with the move in from pending, the event is made, its status query
// gets reply, and the rest is what must follow.
struct TransitionCase {
    const char* name;
    PendingMove from;
    Event event;
    std::string reply;  // the answer to "get#"; empty: silence
    PendingMove to;
    // Everything the event writes, in order. The writes that set up the pending move are not among
    // them, as arrange() clears the log last.
    std::vector<std::string> writes;
    // 0 for success, 3 for a status reply that never came whole, 206 for an unsafe or empty one.
    int result;
    bool complete;  // completion polls only
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TransitionCase; otherwise a failing row would be printed as raw bytes. PrintToString escapes the
// NUL in a reply such as kEmptyReply.
void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.name << " from " << name(c.from) << " reply " << ::testing::PrintToString(c.reply);
}

class PendingMoveTransition : public LinkedRoof,
                              public ::testing::WithParamInterface<TransitionCase> {
protected:
    // Sets up the commanded move; the roof still reads moving and safe afterwards.
    void arrange(PendingMove from) {
        // Used up by whichever single call below makes the status query: openRoof(), closeRoof()
        // or getState().
        status.reply(kMovingSafe);
        if (from == PendingMove::Opening) {
            ASSERT_EQ(controller.openRoof(), 0);
        }
        if (from == PendingMove::Closing) {
            ASSERT_EQ(controller.closeRoof(), 0);
        }
        // The controller answers the move, so that the next status query's reply is its own.
        if (from != PendingMove::None) port.queueArrivedBytes("ok#");
        // With no move to command, a plain query takes the queued reply. Left in the queue, it
        // would answer the event's own query in place of the row's reply.
        if (from == PendingMove::None) {
            ASSERT_EQ(controller.getState(), 0);
        }
        ASSERT_EQ(controller.getPendingMove(), from);
        // From here on the log holds the event alone, which lets a row list its writes in full.
        port.clearLog();
    }
};

TEST_P(PendingMoveTransition, FollowsTheCommandedMove) {
    const TransitionCase& c = GetParam();
    arrange(c.from);
    status.reply(c.reply);

    // Starts as the opposite of what the row expects, so a poll that leaves the flag untouched
    // fails. OpeningPollTimeout expects false: the flag starts true, and the poll must clear it
    // even though it returns 3.
    bool complete = !c.complete;
    // A value no row expects, so an event without a case in the switch cannot pass.
    int result = -1;
    switch (c.event) {
        case Event::Open:
            result = controller.openRoof();
            break;
        case Event::Close:
            result = controller.closeRoof();
            break;
        case Event::OpenPoll:
            result = controller.isOpenComplete(complete);
            break;
        case Event::ClosePoll:
            result = controller.isCloseComplete(complete);
            break;
        case Event::Abort:
            result = controller.abortMove();
            break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(controller.getPendingMove(), c.to) << name(controller.getPendingMove());
    EXPECT_EQ(port.writes(), c.writes);
    // The other events never receive the flag, so it still holds its starting value and says
    // nothing about them.
    if (c.event == Event::OpenPoll || c.event == Event::ClosePoll) {
        EXPECT_EQ(complete, c.complete);
    }
}

const std::vector<std::string> kStatusOnly{"get#"};
// Belongs only to a poll that finds the roof at the end its pending move was heading for.
const std::vector<std::string> kStatusAndStop{"get#", "x#", "y#"};
const std::vector<std::string> kStopOnly{"x#", "y#"};
const std::string kSilence;
// A reply that arrives and is ended by '#' but starts with a NUL, so it holds no text. Rows expect
// 206 for it, against 3 for silence. The s suffix keeps the bytes from the NUL on.
const std::string kEmptyReply = "\0#"s;

// An accepted command replaces the pending move, and a refused or failed one leaves it as it was.
// A poll clears it only when roof and move agree: in OpeningPollReadsOpen the reply shows the roof
// open, so "x#" and "y#" follow "get#" and nothing stays pending. ClosingOpenPollReadsOpen gets
// the same reply and also reports complete, but the pending move is a closing, so no stop pair
// goes out and Closing stays.
const TransitionCase kTransitions[] = {
    // Commanding a move.
    {"NoneOpened",
     PendingMove::None,
     Event::Open,
     kClosedAtRest,
     PendingMove::Opening,
     {"get#", "open#"},
     0,
     false},
    {"OpeningOpenedAgain",
     PendingMove::Opening,
     Event::Open,
     kMovingSafe,
     PendingMove::Opening,
     {"get#", "open#"},
     0,
     false},
    {"ClosingTurnedToOpening",
     PendingMove::Closing,
     Event::Open,
     kMovingSafe,
     PendingMove::Opening,
     {"get#", "open#"},
     0,
     false},
    {"OpeningTurnedToClosing",
     PendingMove::Opening,
     Event::Close,
     kMovingSafe,
     PendingMove::Closing,
     {"get#", "close#"},
     0,
     false},
    {"NoneClosed",
     PendingMove::None,
     Event::Close,
     kOpenAtRest,
     PendingMove::Closing,
     {"get#", "close#"},
     0,
     false},
    // Refused or failed moves change nothing.
    {"ClosingOpenRefusedUnsafe", PendingMove::Closing, Event::Open, "closed,unsafe,moving#",
     PendingMove::Closing, kStatusOnly, 206, false},
    {"NoneCloseRefusedUnsafe", PendingMove::None, Event::Close, "opened,unsafe,not_moving_o#",
     PendingMove::None, kStatusOnly, 206, false},
    {"OpeningCloseStatusTimeout", PendingMove::Opening, Event::Close, kSilence,
     PendingMove::Opening, kStatusOnly, 3, false},
    {"OpeningCloseStatusEmpty", PendingMove::Opening, Event::Close, kEmptyReply,
     PendingMove::Opening, kStatusOnly, 206, false},
    // Polls for the end of an opening.
    {"OpeningPollReadsOpen", PendingMove::Opening, Event::OpenPoll, kOpenAtRest, PendingMove::None,
     kStatusAndStop, 0, true},
    {"OpeningPollReadsMoving", PendingMove::Opening, Event::OpenPoll, kMovingSafe,
     PendingMove::Opening, kStatusOnly, 0, false},
    {"OpeningPollReadsClosed", PendingMove::Opening, Event::OpenPoll, kClosedAtRest,
     PendingMove::Opening, kStatusOnly, 0, false},
    {"OpeningPollReadsUnknown", PendingMove::Opening, Event::OpenPoll, kUnknownSafe,
     PendingMove::Opening, kStatusOnly, 0, false},
    {"OpeningPollUnreadableReplyKeepsMoving", PendingMove::Opening, Event::OpenPoll, "opened,safe#",
     PendingMove::Opening, kStatusOnly, 0, false},
    {"OpeningPollTimeout", PendingMove::Opening, Event::OpenPoll, kSilence, PendingMove::Opening,
     kStatusOnly, 3, false},
    {"OpeningPollEmptyReply", PendingMove::Opening, Event::OpenPoll, kEmptyReply,
     PendingMove::Opening, kStatusOnly, 206, false},
    {"ClosingOpenPollReadsOpen", PendingMove::Closing, Event::OpenPoll, kOpenAtRest,
     PendingMove::Closing, kStatusOnly, 0, true},
    {"NoneOpenPollReadsOpen", PendingMove::None, Event::OpenPoll, kOpenAtRest, PendingMove::None,
     kStatusOnly, 0, true},
    {"NoneOpenPollReadsClosed", PendingMove::None, Event::OpenPoll, kClosedAtRest,
     PendingMove::None, kStatusOnly, 0, false},
    // Polls for the end of a closing.
    {"ClosingPollReadsClosed", PendingMove::Closing, Event::ClosePoll, kClosedAtRest,
     PendingMove::None, kStatusAndStop, 0, true},
    {"ClosingPollReadsMoving", PendingMove::Closing, Event::ClosePoll, kMovingSafe,
     PendingMove::Closing, kStatusOnly, 0, false},
    {"ClosingPollReadsOpen", PendingMove::Closing, Event::ClosePoll, kOpenAtRest,
     PendingMove::Closing, kStatusOnly, 0, false},
    {"ClosingPollReadsUnknown", PendingMove::Closing, Event::ClosePoll, kUnknownSafe,
     PendingMove::Closing, kStatusOnly, 0, false},
    {"ClosingPollTimeoutMidReply", PendingMove::Closing, Event::ClosePoll, "closed,saf",
     PendingMove::Closing, kStatusOnly, 3, false},
    {"OpeningClosePollReadsClosed", PendingMove::Opening, Event::ClosePoll, kClosedAtRest,
     PendingMove::Opening, kStatusOnly, 0, true},
    {"NoneClosePollReadsClosed", PendingMove::None, Event::ClosePoll, kClosedAtRest,
     PendingMove::None, kStatusOnly, 0, true},
    // The stop pair on its own leaves the commanded move alone.
    {"OpeningAbort", PendingMove::Opening, Event::Abort, kSilence, PendingMove::Opening, kStopOnly,
     0, false},
    {"ClosingAbort", PendingMove::Closing, Event::Abort, kSilence, PendingMove::Closing, kStopOnly,
     0, false},
    {"NoneAbort", PendingMove::None, Event::Abort, kSilence, PendingMove::None, kStopOnly, 0,
     false},
};

// A row can be run alone by its name, for example with
// --gtest_filter=Cases/PendingMoveTransition.FollowsTheCommandedMove/OpeningAbort.
INSTANTIATE_TEST_SUITE_P(Cases, PendingMoveTransition, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The stop pair

struct AbortCase {
    const char* name;
    // What the port returns for the write of "x#"; 0 means it went out.
    int firstWrite;
    // What the port returns for the write of "y#", which is tried whatever became of "x#".
    int secondWrite;
    // The first code that is not 0, or 0 when both writes went out: 0 and 8 give 8, while 5 and 3
    // give 5.
    int result;
};

// Built on no linked fixture, because the test needs a controller whose port was never opened.
class AbortMove : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortMove, AlwaysSendsBothHalvesAndReportsTheFirstFailure) {
    const AbortCase& c = GetParam();
    // Not linked: the stop pair goes out all the same.
    ScriptedSerialPort port;
    // The controller answered "x#" before "y#" goes out, and "y#" after.
    port.queueArrivedBytes("ok#");
    port.queueBytes("ok#");
    // Handed out in the order of the writes, so the first code meets "x#" and the second "y#".
    port.writeResults = {c.firstWrite, c.secondWrite};
    CYORL controller;
    controller.setSerialPort(&port);

    EXPECT_EQ(controller.abortMove(), c.result);
    // The answer to "x#" that has arrived by then is read before the purge of "y#", and not a
    // byte further, since nothing more is owed; a failed write is owed no answer.
    const std::vector<std::string> second =
        c.firstWrite == 0 ? concat({{"read", "read", "read"}, commandOnly("y#")})
                          : commandOnly("y#");
    // With "x#" sent, three reads take its answer "ok#" byte by byte before "y#" goes out. With
    // "x#" failed, "y#" follows at once and the bytes that have arrived are not read.
    EXPECT_EQ(callSequence(port), concat({commandOnly("x#"), second}));
    // No move was commanded, and the stop pair does not make one up, whichever of its writes fail.
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbortMove,
    ::testing::Values(AbortCase{"BothSent", 0, 0, 0}, AbortCase{"FirstFails", 4, 0, 4},
                      AbortCase{"SecondFails", 0, 8, 8}, AbortCase{"BothFail", 5, 3, 5},
                      // Joined, these would read as a third code, 309.
                      AbortCase{"BothFailWithCodesThatWouldJoin", 308, 1, 308}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
