// The pending stop and the answers the controller still owes, over a scripted port in virtual
// time: a pending stop keeps every other command off the line and ends a reply read at once; a
// reply is bounded as a whole; an answer to an earlier command, or a status reply that came after
// its time-out, is never taken for the reply to a later status query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CYORL.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Strings = std::vector<std::string>;
using Script = std::function<void(ScriptedSerialPort&)>;

// Plays the controller: the status query is answered by the next status script, every other
// command by the next acknowledgement script; nothing is sent once the scripts are used up.
class AnsweringController {
public:
    explicit AnsweringController(ScriptedSerialPort& port) : port(port) {
        port.onWrite = [this](const std::string& written) {
            std::vector<Script>& scripts = written == "get#" ? statusScripts : ackScripts;
            if (scripts.empty()) return;
            const Script next = scripts.front();
            scripts.erase(scripts.begin());
            next(this->port);
        };
    }
    AnsweringController(const AnsweringController&) = delete;
    AnsweringController& operator=(const AnsweringController&) = delete;

    void status(Script script) { statusScripts.push_back(std::move(script)); }
    void acknowledge(Script script) { ackScripts.push_back(std::move(script)); }

private:
    ScriptedSerialPort& port;
    std::vector<Script> statusScripts;
    std::vector<Script> ackScripts;
};

Script bytes(const std::string& wire) {
    return [wire](ScriptedSerialPort& port) { port.queueBytes(wire); };
}
Script after(unsigned long silenceMs, const std::string& wire) {
    return [silenceMs, wire](ScriptedSerialPort& port) {
        port.queueSilence(silenceMs);
        port.queueBytes(wire);
    };
}
Script silence() {
    return [](ScriptedSerialPort& port) { port.queueTimeout(); };
}

const std::string kClosedSafe = "closed,safe,not_moving_c#";
const std::string kOpenSafe = "opened,safe,not_moving_o#";

class ControllerOnTheLine : public ::testing::Test {
protected:
    void SetUp() override {
        controller.setSerialPort(&port);
        port.queueBytes("YORL#");
        answers.status(bytes(kClosedSafe));
        ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::Success);
        port.clearLog();
    }

    ScriptedSerialPort port;
    AnsweringController answers{port};
    CYORL controller;
};

// ---------------------------------------------------------------------------------------------
// A pending stop

TEST_F(ControllerOnTheLine, WhileAStopIsPendingOnlyTheStopPairGoesOut) {
    controller.beginPendingStop();
    bool complete = true;
    EXPECT_EQ(controller.openRoof(), ResultCode::GaveWayToStop);
    EXPECT_EQ(controller.closeRoof(), ResultCode::GaveWayToStop);
    EXPECT_EQ(controller.getState(), ResultCode::GaveWayToStop);
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::GaveWayToStop);
    EXPECT_FALSE(complete);
    EXPECT_THAT(port.calls(), IsEmpty()) << "nothing at all happened on the port";
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);

    EXPECT_EQ(controller.abortMove(), ResultCode::Success);
    EXPECT_THAT(port.writes(), ElementsAre("x#", "y#"));
    controller.endPendingStop();

    answers.status(bytes(kClosedSafe));
    EXPECT_EQ(controller.openRoof(), ResultCode::Success);
    EXPECT_THAT(port.writes(), ElementsAre("x#", "y#", "get#", "open#"));
}

TEST(ControllerStop, ALinkAskedForWhileAStopIsPendingOpensNothing) {
    ScriptedSerialPort port;
    CYORL controller;
    controller.setSerialPort(&port);
    controller.beginPendingStop();
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::GaveWayToStop);
    EXPECT_THAT(port.calls(), IsEmpty());
    EXPECT_FALSE(controller.isConnected());
}

// Pending stops from several callers add up: the line is free again only once each stop is done.
TEST_F(ControllerOnTheLine, EveryPendingStopMustEndBeforeOtherCommandsGoOut) {
    controller.beginPendingStop();
    controller.beginPendingStop();
    controller.endPendingStop();
    EXPECT_TRUE(controller.stopPending());
    EXPECT_EQ(controller.getState(), ResultCode::GaveWayToStop);
    controller.endPendingStop();
    EXPECT_FALSE(controller.stopPending());
    answers.status(bytes(kClosedSafe));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
}

// The status query passed, then the stop came in: the move must not follow it onto the line.
TEST_F(ControllerOnTheLine, AStopAfterTheStatusQueryKeepsTheMoveOffTheLine) {
    answers.status(bytes(kClosedSafe));
    port.onRead = [&] {
        // The stop arrives while the last byte of the status reply is read.
        if (port.pendingBytes() == 1) controller.beginPendingStop();
    };
    EXPECT_EQ(controller.openRoof(), ResultCode::GaveWayToStop);
    EXPECT_THAT(port.writes(), ElementsAre("get#"));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
    EXPECT_TRUE(controller.isSafeToMove()) << "the reply itself was read whole";
}

// A stop in the middle of a reply ends the read there; the rest of that reply is owed, and is
// the first thing taken from the line afterwards, whatever its shape.
TEST_F(ControllerOnTheLine, AReplyCutShortByAStopIsOwedAndItsRestSkipped) {
    answers.status(bytes("opened,unsafe,moving#"));
    int reads = 0;
    port.onRead = [&] {
        if (++reads == 10) controller.beginPendingStop();
    };
    EXPECT_EQ(controller.getState(), ResultCode::GaveWayToStop);
    EXPECT_EQ(controller.getRoofState(), RoofState::Closed) << "nothing of the cut reply was used";
    EXPECT_TRUE(controller.isSafeToMove());
    EXPECT_EQ(controller.owedStatusReplies(), 1);

    port.onRead = nullptr;
    EXPECT_EQ(controller.abortMove(), ResultCode::Success);
    controller.endPendingStop();
    // "safe,moving" is still on its way, then the answers to the stop pair.
    answers.status(bytes(kClosedSafe));
    port.queueBytes("ok#ok#");
    EXPECT_EQ(controller.closeRoof(), ResultCode::Success);
    EXPECT_THAT(port.writes(), ElementsAre("get#", "x#", "y#", "get#", "close#"));
    EXPECT_EQ(controller.getRoofState(), RoofState::Closed);
}

// ---------------------------------------------------------------------------------------------
// The whole reply is bounded

struct DribbleCase {
    const char* name;
    unsigned long gapMs;  // silence before every byte
    std::size_t mostBytes;
};

class WholeReplyTimeout : public ControllerOnTheLine,
                          public ::testing::WithParamInterface<DribbleCase> {};

TEST_P(WholeReplyTimeout, EndsFiveSecondsAfterTheReplyBeganHoweverTheBytesCome) {
    const DribbleCase& c = GetParam();
    answers.status([&c](ScriptedSerialPort& line) {
        for (int i = 0; i < 300; ++i) {
            line.queueSilence(c.gapMs);
            line.queueBytes("c");
        }
    });
    EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    const std::size_t taken = 300 - port.pendingBytes();
    EXPECT_GE(taken, 1u);
    EXPECT_LE(taken, c.mostBytes);
    for (const ScriptedSerialPort::Call& call : port.calls()) {
        if (call.op == ScriptedSerialPort::Op::Read) {
            EXPECT_LE(call.timeoutMs, static_cast<unsigned long>(CYORL::kReadSliceMs));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, WholeReplyTimeout,
                         ::testing::Values(DribbleCase{"OneByteASecond", 1000, 5},
                                           DribbleCase{"JustFasterThanAWait", 19, 250},
                                           DribbleCase{"OneByteEveryFourAndAHalfSeconds", 4500, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Answers owed by the controller

struct LateAnswerCase {
    const char* name;
    Script firstAnswer;   // to "x#"
    Script secondAnswer;  // to "y#"
};

class StopThenClose : public ControllerOnTheLine,
                      public ::testing::WithParamInterface<LateAnswerCase> {};

// The answers to the stop pair come at any moment from before the next command to after its
// purge, or not at all: the close right after the stop is carried out every time.
TEST_P(StopThenClose, TheCloseIsCarriedOut) {
    answers.acknowledge(GetParam().firstAnswer);
    answers.acknowledge(GetParam().secondAnswer);
    answers.status(bytes(kOpenSafe));
    ASSERT_EQ(controller.abortMove(), ResultCode::Success);
    EXPECT_EQ(controller.closeRoof(), ResultCode::Success);
    EXPECT_THAT(port.writes(), ElementsAre("x#", "y#", "get#", "close#"));
    EXPECT_EQ(controller.getPendingMove(), PendingMove::Closing);
}

Script arrived(const std::string& wire) {
    return [wire](ScriptedSerialPort& port) { port.queueArrivedBytes(wire); };
}
Script nothing() {
    return [](ScriptedSerialPort&) {};
}

// The analyzer loses the scripts' storage inside the registry that owns the cases; the
// sanitized build's leak check sees it freed.
// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
INSTANTIATE_TEST_SUITE_P(
    Timings, StopThenClose,
    ::testing::Values(LateAnswerCase{"BothInBeforeTheClose", arrived("ok#"), arrived("ok#")},
                      LateAnswerCase{"SecondAfterThePurge", arrived("ok#"), bytes("ok#")},
                      LateAnswerCase{"BothAfterThePurge", bytes("ok#"), bytes("ok#")},
                      LateAnswerCase{"BothFiftyMillisecondsLate", after(50, "ok#"), bytes("ok#")},
                      LateAnswerCase{"NeverAnswered", nothing(), nothing()},
                      LateAnswerCase{"OnlyTheFirstAnswered", bytes("ok#"), nothing()}),
    [](const auto& info) { return std::string(info.param.name); });

// A finished opening's stop pair is answered late; the close asked for at once still goes out.
TEST_F(ControllerOnTheLine, ACloseRightAfterAFinishedOpeningIsCarriedOut) {
    answers.status(bytes(kClosedSafe));
    answers.acknowledge(bytes("ok#"));
    ASSERT_EQ(controller.openRoof(), ResultCode::Success);
    answers.status(bytes(kOpenSafe));
    answers.acknowledge(after(20, "ok#"));
    answers.acknowledge(bytes("ok#"));
    bool complete = false;
    ASSERT_EQ(controller.isOpenComplete(complete), ResultCode::Success);
    ASSERT_TRUE(complete);
    answers.status(bytes(kOpenSafe));
    EXPECT_EQ(controller.closeRoof(), ResultCode::Success);
    EXPECT_THAT(port.writes(), ElementsAre("get#", "open#", "get#", "x#", "y#", "get#", "close#"));
}

// A status reply 50 ms after its time-out still says safe; the safety input tripped meanwhile.
// The open retried at once goes by the fresh reply, and is refused.
TEST_F(ControllerOnTheLine, AStaleSafeDoesNotLetTheRoofMove) {
    answers.status(after(CYORL::kReplyTimeoutMs + 50, kClosedSafe));
    EXPECT_EQ(controller.openRoof(), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.owedStatusReplies(), 1);

    answers.status(bytes("closed,unsafe,not_moving_c#"));
    EXPECT_EQ(controller.openRoof(), ResultCode::CommandFailed);
    EXPECT_THAT(port.writes(), ElementsAre("get#", "get#"));
    EXPECT_FALSE(controller.isSafeToMove());
    EXPECT_EQ(controller.owedStatusReplies(), 0);
}

// A late reply that is already in before the next query is read out before the purge, so the
// fresh reply behind it is taken at once.
TEST_F(ControllerOnTheLine, ALateReplyThatCameInBeforeTheNextQuerySettlesItsDebt) {
    answers.status(silence());
    EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    port.queueArrivedBytes(kOpenSafe);
    port.clearLog();

    answers.status(bytes("closed,unsafe,not_moving_c#"));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
    EXPECT_EQ(controller.getRoofState(), RoofState::Closed);
    EXPECT_FALSE(controller.isSafeToMove());
    const std::vector<ScriptedSerialPort::Call>& calls = port.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, ScriptedSerialPort::Op::Read) << "read before the purge";
}

// A reply lost for good makes one later query fail, not every one after it.
TEST_F(ControllerOnTheLine, ALostReplyCostsOneQueryAndNoMore) {
    answers.status(silence());
    EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    // The reply to this query is skipped as the lost one; the line then stays quiet.
    answers.status([](ScriptedSerialPort& line) {
        line.queueBytes(kOpenSafe);
        line.queueTimeout();
    });
    EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.owedStatusReplies(), 0);

    answers.status(bytes(kOpenSafe));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
    EXPECT_EQ(controller.getRoofState(), RoofState::Open);
}

// Only a whole time-out of silence says the skipped reply was this query's own. A port failure
// at once, even one coded as a time-out, leaves this reply owed: when it comes late it must not
// pass for the next query's reply.
TEST_F(ControllerOnTheLine, APortFailureAfterASkippedReplyLeavesThisReplyOwed) {
    answers.status(silence());
    EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    answers.status([](ScriptedSerialPort& line) {
        line.queueBytes(kOpenSafe);
        line.queueReadFailure(ResultCode::ReplyTimeout);
    });
    EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    EXPECT_EQ(controller.owedStatusReplies(), 1);

    // Its reply comes late, ahead of the next query's own.
    answers.status(bytes("closed,unsafe,not_moving_c#" + kOpenSafe));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
    EXPECT_EQ(controller.getRoofState(), RoofState::Open);
    EXPECT_TRUE(controller.isSafeToMove());
}

// An answer is owed until the late-reply bound has passed since its command: after that, a reply
// that looks like one is the reply to the question asked.
TEST_F(ControllerOnTheLine, AnOwedAnswerIsForgottenOnceTheBoundHasPassed) {
    answers.status(bytes(kClosedSafe));
    ASSERT_EQ(controller.openRoof(), ResultCode::Success);
    EXPECT_EQ(controller.owedAcknowledgements(), 1);
    // Time-outs pass on the line until the bound is over.
    for (int waited = 0; waited < CYORL::kLateReplyBoundMs; waited += CYORL::kReplyTimeoutMs) {
        EXPECT_EQ(controller.owedAcknowledgements(), 1) << waited << " ms";
        answers.status(silence());
        EXPECT_EQ(controller.getState(), ResultCode::ReplyTimeout);
    }

    // A lone "#" is then this query's answer: it says nothing, as ever.
    answers.status(bytes("#"));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
    EXPECT_EQ(controller.owedAcknowledgements(), 0);
    EXPECT_EQ(controller.owedStatusReplies(), 0);
}

TEST_F(ControllerOnTheLine, WithNothingOwedALoneHashStillChangesNothing) {
    answers.status(bytes("#"));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
    EXPECT_EQ(controller.getRoofState(), RoofState::Closed);
    EXPECT_TRUE(controller.isSafeToMove());
}

// A reply that really cannot be read still refuses the move, whatever was owed before it.
TEST_F(ControllerOnTheLine, AnUnreadableReplyStillRefusesTheMove) {
    answers.status(bytes(kClosedSafe));
    ASSERT_EQ(controller.openRoof(), ResultCode::Success);
    answers.status(bytes("ok#garbled#"));
    EXPECT_EQ(controller.closeRoof(), ResultCode::CommandFailed);
    EXPECT_THAT(port.writes(), ElementsAre("get#", "open#", "get#"));
}

// A reply that fills the buffer is read on to its end; one that does not end within four
// buffers' worth leaves its rest to come after the move, which is therefore refused. The rest is
// skipped when it comes, and the next move goes out on its own reply.
TEST_F(ControllerOnTheLine, AMoveOnAReplyWhoseRestIsStillToComeIsRefused) {
    const std::string endless = "closed,safe,not_moving_c," + std::string(1300, '.');
    answers.status(bytes(endless));
    EXPECT_EQ(controller.openRoof(), ResultCode::CommandFailed);
    EXPECT_THAT(port.writes(), ElementsAre("get#"));
    EXPECT_GT(port.pendingBytes(), 0u) << "the rest is still on its way";

    port.queueBytes("#");
    answers.status(bytes(kClosedSafe));
    EXPECT_EQ(controller.openRoof(), ResultCode::Success);
    EXPECT_THAT(port.writes(), ElementsAre("get#", "get#", "open#"));
}

// The ledger has room for a few answers; more than that drops the oldest, never overflows.
TEST_F(ControllerOnTheLine, ManyUnansweredCommandsKeepTheLedgerBounded) {
    for (int i = 0; i < 3 * CYORL::kOwedAnswerCapacity; ++i) controller.abortMove();
    EXPECT_EQ(controller.owedAcknowledgements(), CYORL::kOwedAnswerCapacity);
    answers.status(bytes(kOpenSafe));
    EXPECT_EQ(controller.getState(), ResultCode::Success);
    EXPECT_EQ(controller.owedAcknowledgements(), 0);
}

}  // namespace
