// Roof moves as whole conversations on the line, the commanded-move bookkeeping that decides
// when the stop pair goes out, and the dome requests that are answered without the controller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "CYORL.h"
#include "CallSequence.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"
#include "StatusResponder.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

namespace {

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The status exchange: "get#" and the single-byte reads of its reply.
std::vector<std::string> statusExchange(const std::string& wire) {
    return commandAndReply("get#", wire.size());
}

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

const std::string kOpenAtRest = "opened,safe,not_moving_o#";
const std::string kClosedAtRest = "closed,safe,not_moving_c#";
const std::string kMovingSafe = "opened,safe,moving#";
const std::string kUnknownSafe = "opened,safe,unknown#";

// A linked controller whose last status reads the roof moving and safe.
class LinkedRoof : public ::testing::Test {
protected:
    void SetUp() override {
        controller.setSerialPort(&port);
        port.queueBytes("YORL#");
        status.reply(kMovingSafe);
        ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
        ASSERT_EQ(controller.getRoofState(), RoofState::Moving);
        port.clearLog();
    }

    ScriptedSerialPort port;
    StatusResponder status{port};
    CYORL controller;
};

// ---------------------------------------------------------------------------------------------
// One move, both ways

struct Direction {
    const char* name;
    int (CYORL::*move)();
    int (CYORL::*complete)(bool&);
    std::string command;
    PendingMove pending;
    std::string startAtRest;  // the roof at the other end before the move
    std::string travelling;
    std::string atRest;
    std::string unsafe;
};

const Direction kDirections[] = {
    {"Opening", &CYORL::openRoof, &CYORL::isOpenComplete, "open#", PendingMove::Opening,
     kClosedAtRest, "closed,safe,moving#", kOpenAtRest, "closed,unsafe,not_moving_c#"},
    {"Closing", &CYORL::closeRoof, &CYORL::isCloseComplete, "close#", PendingMove::Closing,
     kOpenAtRest, "opened,safe,moving#", kClosedAtRest, "opened,unsafe,not_moving_o#"},
};

class OpenOrClose : public LinkedRoof, public ::testing::WithParamInterface<Direction> {
protected:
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
    EXPECT_EQ(callSequence(port), concat({statusExchange(d.atRest), commandOnly("x#"),
                                          drainThen(0, commandOnly("y#"))}));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);

    // Later polls only confirm.
    port.clearLog();
    status.reply(d.atRest);
    complete = false;
    EXPECT_EQ(poll(complete), 0);
    EXPECT_TRUE(complete);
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

TEST_P(OpenOrClose, MoveDoesNotAskWhetherThePortIsOpen) {
    const Direction& d = GetParam();
    controller.Disconnect();
    port.clearLog();
    status.reply(d.startAtRest);
    EXPECT_EQ(move(), 0);
    EXPECT_THAT(port.writes(), ElementsAre("get#", d.command));
    EXPECT_EQ(controller.getPendingMove(), d.pending);
}

INSTANTIATE_TEST_SUITE_P(Directions, OpenOrClose, ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The commanded move, event by event

enum class Event { Open, Close, OpenPoll, ClosePoll, Abort };

struct TransitionCase {
    const char* name;
    PendingMove from;
    Event event;
    std::string reply;  // the answer to "get#"; empty: silence
    PendingMove to;
    std::vector<std::string> writes;
    int result;
    bool complete;  // completion polls only
};

void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.name << " from " << name(c.from) << " reply " << ::testing::PrintToString(c.reply);
}

class PendingMoveTransition : public LinkedRoof,
                              public ::testing::WithParamInterface<TransitionCase> {
protected:
    // Sets up the commanded move; the roof still reads moving and safe afterwards.
    void arrange(PendingMove from) {
        status.reply(kMovingSafe);
        if (from == PendingMove::Opening) {
            ASSERT_EQ(controller.openRoof(), 0);
        }
        if (from == PendingMove::Closing) {
            ASSERT_EQ(controller.closeRoof(), 0);
        }
        // The controller answers the move, so that the next status query's reply is its own.
        if (from != PendingMove::None) port.queueArrivedBytes("ok#");
        if (from == PendingMove::None) {
            ASSERT_EQ(controller.getState(), 0);
        }
        ASSERT_EQ(controller.getPendingMove(), from);
        port.clearLog();
    }
};

TEST_P(PendingMoveTransition, FollowsTheCommandedMove) {
    const TransitionCase& c = GetParam();
    arrange(c.from);
    status.reply(c.reply);

    bool complete = !c.complete;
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
    if (c.event == Event::OpenPoll || c.event == Event::ClosePoll) {
        EXPECT_EQ(complete, c.complete);
    }
}

const std::vector<std::string> kStatusOnly{"get#"};
const std::vector<std::string> kStatusAndStop{"get#", "x#", "y#"};
const std::vector<std::string> kStopOnly{"x#", "y#"};
const std::string kSilence;
const std::string kEmptyReply = "\0#"s;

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

INSTANTIATE_TEST_SUITE_P(Cases, PendingMoveTransition, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The stop pair

struct AbortCase {
    const char* name;
    int firstWrite;
    int secondWrite;
    int result;
};

class AbortMove : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortMove, AlwaysSendsBothHalvesAndReportsTheFirstFailure) {
    const AbortCase& c = GetParam();
    // Not linked: the stop pair goes out all the same.
    ScriptedSerialPort port;
    // The controller answered "x#" before "y#" goes out, and "y#" after.
    port.queueArrivedBytes("ok#");
    port.queueBytes("ok#");
    port.writeResults = {c.firstWrite, c.secondWrite};
    CYORL controller;
    controller.setSerialPort(&port);

    EXPECT_EQ(controller.abortMove(), c.result);
    // The answer to "x#" that has arrived by then is read before the purge of "y#", and not a
    // byte further, since nothing more is owed; a failed write is owed no answer.
    const std::vector<std::string> second =
        c.firstWrite == 0 ? concat({{"read", "read", "read"}, commandOnly("y#")})
                          : commandOnly("y#");
    EXPECT_EQ(callSequence(port), concat({commandOnly("x#"), second}));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbortMove,
    ::testing::Values(AbortCase{"BothSent", 0, 0, 0}, AbortCase{"FirstFails", 4, 0, 4},
                      AbortCase{"SecondFails", 0, 8, 8}, AbortCase{"BothFail", 5, 3, 5},
                      // Joined, these would read as a third code, 309.
                      AbortCase{"BothFailWithCodesThatWouldJoin", 308, 1, 308}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Completion checks and dome requests that never reach the controller

enum class Check { Open, Close, GoTo, Park, Unpark, FindHome };

int runCheck(CYORL& controller, Check check, bool& complete) {
    switch (check) {
        case Check::Open:
            return controller.isOpenComplete(complete);
        case Check::Close:
            return controller.isCloseComplete(complete);
        case Check::GoTo:
            return controller.isGoToComplete(complete);
        case Check::Park:
            return controller.isParkComplete(complete);
        case Check::Unpark:
            return controller.isUnparkComplete(complete);
        case Check::FindHome:
            return controller.isFindHomeComplete(complete);
    }
    return -1;
}

struct UnlinkedCheckCase {
    const char* name;
    Check check;
    bool flagBefore;
    bool flagAfter;
    int result;
};

class CompletionWhenNotConnected : public ::testing::TestWithParam<UnlinkedCheckCase> {};

TEST_P(CompletionWhenNotConnected, SendsNothing) {
    const UnlinkedCheckCase& c = GetParam();
    ScriptedSerialPort port;
    StatusResponder status{port};
    status.reply(kOpenAtRest);
    CYORL controller;
    controller.setSerialPort(&port);

    bool complete = c.flagBefore;
    EXPECT_EQ(runCheck(controller, c.check, complete), c.result);
    EXPECT_EQ(complete, c.flagAfter);
    EXPECT_THAT(port.calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionWhenNotConnected,
    ::testing::Values(UnlinkedCheckCase{"OpenClearsFlag", Check::Open, true, false, 1},
                      UnlinkedCheckCase{"CloseClearsFlag", Check::Close, true, false, 1},
                      UnlinkedCheckCase{"GoToKeepsTrue", Check::GoTo, true, true, 1},
                      UnlinkedCheckCase{"GoToKeepsFalse", Check::GoTo, false, false, 1},
                      UnlinkedCheckCase{"ParkKeepsTrue", Check::Park, true, true, 1},
                      UnlinkedCheckCase{"ParkKeepsFalse", Check::Park, false, false, 1},
                      UnlinkedCheckCase{"UnparkKeepsTrue", Check::Unpark, true, true, 1},
                      UnlinkedCheckCase{"UnparkKeepsFalse", Check::Unpark, false, false, 1},
                      UnlinkedCheckCase{"FindHomeCompletesAnyway", Check::FindHome, false, true,
                                        0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkedRoof, CompletionChecksAfterDisconnectSendNothing) {
    controller.Disconnect();
    port.clearLog();
    status.reply(kOpenAtRest);
    bool complete = true;
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::NotConnected);
    EXPECT_FALSE(complete);
    EXPECT_THAT(port.calls(), IsEmpty());
}

TEST_F(LinkedRoof, EmulatedCompletionChecksReportDoneAndSendNothing) {
    for (Check check : {Check::GoTo, Check::Park, Check::Unpark, Check::FindHome}) {
        bool complete = false;
        EXPECT_EQ(runCheck(controller, check, complete), 0);
        EXPECT_TRUE(complete);
    }
    EXPECT_THAT(port.calls(), IsEmpty());
}

TEST_F(LinkedRoof, HomeParkAndUnparkSendNothing) {
    EXPECT_EQ(controller.findHome(), 0);
    EXPECT_EQ(controller.parkDome(), 0);
    EXPECT_EQ(controller.unparkDome(), 0);
    EXPECT_THAT(port.calls(), IsEmpty());

    controller.Disconnect();
    port.clearLog();
    EXPECT_EQ(controller.findHome(), ResultCode::NotConnected);
    EXPECT_EQ(controller.parkDome(), 0);
    EXPECT_EQ(controller.unparkDome(), 0);
    EXPECT_THAT(port.calls(), IsEmpty());
}

struct ElevationCase {
    const char* name;
    std::string reply;
    RoofState state;
    double elevation;
};

class GotoAzimuth : public LinkedRoof, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(GotoAzimuth, StoresAzimuthAndTakesElevationFromTheLastRoofState) {
    const ElevationCase& c = GetParam();
    status.reply(c.reply);
    ASSERT_EQ(controller.getState(), 0);
    ASSERT_EQ(controller.getRoofState(), c.state);
    controller.syncDome(1.0, 45.0);
    port.clearLog();

    EXPECT_EQ(controller.gotoAzimuth(271.5), 0);
    EXPECT_EQ(controller.getCurrentAz(), 271.5);
    EXPECT_EQ(controller.getCurrentEl(), c.elevation);
    EXPECT_THAT(port.calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    RoofStates, GotoAzimuth,
    ::testing::Values(ElevationCase{"Open", kOpenAtRest, RoofState::Open, 90.0},
                      ElevationCase{"Moving", kMovingSafe, RoofState::Moving, 0.0},
                      ElevationCase{"Closed", kClosedAtRest, RoofState::Closed, 0.0},
                      ElevationCase{"Unknown", kUnknownSafe, RoofState::Unknown, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkedRoof, ElevationDoesNotFollowTheRoofAfterwards) {
    status.reply(kOpenAtRest);
    ASSERT_EQ(controller.getState(), 0);
    controller.gotoAzimuth(10.0);
    status.reply(kClosedAtRest);
    ASSERT_EQ(controller.getState(), 0);
    EXPECT_EQ(controller.getCurrentEl(), 90.0);
    controller.gotoAzimuth(20.0);
    EXPECT_EQ(controller.getCurrentEl(), 0.0);
}

TEST(DomeEmulation, SyncStoresBothWhateverTheRoofAndLink) {
    ScriptedSerialPort port;
    CYORL controller;
    controller.setSerialPort(&port);
    EXPECT_EQ(controller.syncDome(12.5, 33.25), 0);
    EXPECT_EQ(controller.getCurrentAz(), 12.5);
    EXPECT_EQ(controller.getCurrentEl(), 33.25);
    EXPECT_THAT(port.calls(), IsEmpty());
}

TEST_F(LinkedRoof, SyncOverridesElevationOfAnOpenRoof) {
    status.reply(kOpenAtRest);
    ASSERT_EQ(controller.getState(), 0);
    controller.gotoAzimuth(10.0);
    EXPECT_EQ(controller.syncDome(-5.0, 12.0), 0);
    EXPECT_EQ(controller.getCurrentAz(), -5.0);
    EXPECT_EQ(controller.getCurrentEl(), 12.0);
}

TEST(DomeEmulation, NewControllerStartsAtRestWithNothingKnown) {
    const CYORL controller;
    EXPECT_EQ(controller.getCurrentAz(), 0.0);
    EXPECT_EQ(controller.getCurrentEl(), 0.0);
    EXPECT_EQ(controller.getRoofState(), RoofState::Unknown);
    EXPECT_FALSE(controller.isSafeToMove());
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
    EXPECT_FALSE(controller.isConnected());
}

}  // namespace
