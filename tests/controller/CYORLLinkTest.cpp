// The link to the controller: the greeting check and the first status query of Connect, and
// Disconnect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CYORL.h"
#include "CallSequence.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"
#include "StatusResponder.h"

#include "ReadScript.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Connect and Disconnect

class Link : public ::testing::Test {
protected:
    // Hands over the port without linking, so each test chooses its own greeting and first status
    // reply.
    void SetUp() override { controller.setSerialPort(&port); }

    // Declared before the two objects that use it and so destroyed after them, since members go in
    // reverse order.
    ScriptedSerialPort port;
    StatusResponder status{port};
    CYORL controller;
};

// A good greeting and status reply wait on the port, so a Connect that went on after the failed
// open would show it in the log. The port's own code, 5, is not passed on: the caller gets
// PortOpenFailed.
TEST_F(Link, OpenFailureReturns200AndReadsNothing) {
    port.openResult = 5;
    port.queueBytes("YORL#");
    status.reply("closed,safe,not_moving_c#");
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::PortOpenFailed);
    EXPECT_FALSE(controller.isConnected());
    EXPECT_THAT(callSequence(port), ElementsAre("open /dev/ttyUSB0"));
}

TEST_F(Link, OpensWithTheFixedSettingsAndThePortNameUnchanged) {
    // A failed open ends Connect there, which leaves a single call in the log to look at.
    port.openResult = 1;
    // Spaces, parentheses and two non-ASCII bytes would show up any trimming, quoting or
    // re-encoding of the name.
    const char* const name = "/dev/tty.usb serial-1 (\xc3\xa9)";
    controller.Connect(name);
    ASSERT_EQ(port.calls().size(), 1u);
    const ScriptedSerialPort::Call& open = port.calls()[0];
    EXPECT_EQ(open.op, ScriptedSerialPort::Op::Open);
    EXPECT_EQ(open.text, name);
    EXPECT_EQ(open.number, 9600u);
    EXPECT_EQ(open.parity, 0);
    EXPECT_EQ(open.options, "-DTR_CONTROL 1");
}

struct ConnectCase {
    const char* name;
    ReadScript greeting;
    std::vector<std::string> statusReplies;  // answers to "get#", empty: silence
    // Either 0 or 203, the value of ResultCode::ControllerNotIdentified, which covers a bad
    // greeting and a failed first status query alike.
    int result;
    // One read for each byte up to the first '#', plus one for a read that times out or fails:
    // "YORL v2#" takes 8, and "Hi YORL" followed by silence takes 7 + 1 = 8. With no '#' at all,
    // reading ends after 256 bytes.
    std::size_t greetingReads;
    // Tells the two sources of 203 apart: false when the greeting was turned down, true when it
    // passed and the status query failed.
    bool statusQueried;
};

class ConnectGreeting : public Link, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectGreeting, ChecksTheGreetingThenQueriesTheStatusOnce) {
    const ConnectCase& c = GetParam();
    c.greeting.queueOn(port);
    for (const std::string& reply : c.statusReplies) status.reply(reply);

    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), c.result);
    EXPECT_TRUE(controller.isConnected()) << "the port is open whatever the greeting said";

    // The greeting is read straight after the open, with no purge and no command before it.
    std::vector<std::string> expected{"open /dev/ttyUSB0"};
    expected.insert(expected.end(), c.greetingReads, "read");
    const std::vector<std::string> calls = callSequence(port);
    // Has to end the test on a short log, because the next line takes expected.size() calls from
    // its start and would run past its end.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
    for (const ScriptedSerialPort::Call& call : port.calls()) {
        if (call.op == ScriptedSerialPort::Op::Read) {
            EXPECT_LE(call.timeoutMs, static_cast<unsigned long>(CYORL::kReadSliceMs));
        }
    }

    if (c.statusQueried) {
        // Exactly one query, with no second try even when the first goes unanswered, as in
        // FirstStatusQueryTimesOut.
        EXPECT_THAT(port.writes(), ElementsAre("get#"));
    } else {
        EXPECT_THAT(port.writes(), IsEmpty());
    }
    // A 203 leaves the port open, so closing it falls to Disconnect or to the next Connect.
    EXPECT_THAT(port.exchange(), ::testing::Not(::testing::Contains("close")));
}

// Objects at namespace scope are initialized from top to bottom within a file, so this has to
// stand above the table that copies it.
const std::string kGood = "closed,safe,not_moving_c#";

// The word must match in case and come before the first '#'. A greeting that ends by time-out or
// at 256 bytes is searched as if its last byte were missing: "Hi YORL" gives 203 but "Hi YORL\n"
// gives 0, and after 251 filler bytes the word ends at byte 255 and is found, while after 252 it
// ends at byte 256 and is not. A read failure costs no byte: "YORL" cut by one still passes.
const ConnectCase kConnectCases[] = {
    {"GreetingAndStatusGood", bytesThen("YORL v2#"), {kGood}, 0, 8, true},
    {"WordAnywhereInGreeting", bytesThen("roof YORL ok#"), {kGood}, 0, 13, true},
    {"SilentController", bytesThenTimeout(""), {kGood}, 203, 1, false},
    {"GreetingWithoutWord", bytesThen("Hello#"), {kGood}, 203, 6, false},
    {"WordInOtherCase", bytesThen("yorl ready#"), {kGood}, 203, 11, false},
    {"WordOnlyAfterFirstHash", bytesThen("Hello#", "YORL#"), {kGood}, 203, 6, false},
    {"WordAsLastBytesOfUnterminatedGreeting", bytesThenTimeout("Hi YORL"), {kGood}, 203, 8, false},
    {"UnterminatedGreetingWithLineEnd", bytesThenTimeout("Hi YORL\n"), {kGood}, 0, 9, true},
    {"GreetingCutByReadFailureStillSearched", bytesThenFailure("YORL", 12), {kGood}, 0, 5, true},
    // A port's failure code may equal the one a stop gives; with no stop asked for it is a
    // failure like any other.
    {"GreetingCutByFailureCodedLikeAStop",
     bytesThenFailure("YORL", ResultCode::GaveWayToStop),
     {kGood},
     0,
     5,
     true},
    {"StrangerCutByFailureCodedLikeAStop",
     bytesThenFailure("Hi", ResultCode::GaveWayToStop),
     {kGood},
     203,
     3,
     false},
    {"WordEndingAtByte255OfLongGreeting", bytesThen(filler(251) + "YORL!"), {kGood}, 0, 256, true},
    {"WordReachingPastByte255OfLongGreeting",
     bytesThen(filler(252) + "YORL"),
     {kGood},
     203,
     256,
     false},
    {"FirstStatusQueryTimesOut", bytesThen("YORL#"), {}, 203, 5, true},
    {"FirstStatusReplyEmpty", bytesThen("YORL#"), {"\0closed,safe,not_moving_c#"s}, 203, 5, true},
};

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectGreeting, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, FirstStatusQueryIsRecorded) {
    port.queueBytes("YORL#");
    status.reply("closed,safe,not_moving_c#");
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    EXPECT_EQ(controller.getRoofState(), RoofState::Closed);
    EXPECT_TRUE(controller.isSafeToMove());
}

TEST_F(Link, FirstStatusQueryFailingOnTheLineReturns203) {
    // Whatever the port's code, the one a stop gives included.
    for (const int failure : {44, ResultCode::GaveWayToStop}) {
        // The second round links again over the port that the first one left open.
        port.queueBytes("YORL#");
        status.readFailure(failure);
        EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified)
            << failure;
        EXPECT_TRUE(controller.isConnected());
    }
}

// The first link records an open, safe roof, so the Unknown and unsafe read at the end must come
// from the empty reply and not from the controller's starting values.
TEST_F(Link, FirstStatusReplyEmptyIsRecordedAsUnknownAndUnsafe) {
    port.queueBytes("YORL#");
    status.reply("opened,safe,not_moving_o#");
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    port.queueBytes("YORL#");
    // The s suffix keeps the NUL and the '#' after it; a plain literal would end at the NUL and
    // queue nothing.
    status.reply("\0#"s);
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified);
    EXPECT_EQ(controller.getRoofState(), RoofState::Unknown);
    EXPECT_FALSE(controller.isSafeToMove());
}

TEST_F(Link, SilentControllerLeavesThePortOpenUntilDisconnect) {
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified);
    EXPECT_GE(port.readCount(), 1u);
    // The wait for a greeting is bounded: a silent line costs no more reads than fit in one reply
    // time-out.
    EXPECT_LE(port.readCount(), silentReads(CYORL::kReplyTimeoutMs));
    EXPECT_THAT(port.writes(), IsEmpty());
    EXPECT_TRUE(controller.isConnected());

    port.clearLog();
    controller.Disconnect();
    // No move is pending here, so the unlink sends no stop pair before it closes the port.
    EXPECT_THAT(callSequence(port), ElementsAre("purge", "close"));
    EXPECT_FALSE(controller.isConnected());
}

TEST_F(Link, ConnectedFollowsTheLastOpenAlone) {
    port.queueBytes("YORL#");
    status.reply(kGood);
    ASSERT_EQ(controller.Connect("/dev/a"), 0);

    // A new link closes the port an earlier one left open before it opens the port again.
    port.queueBytes("nobody#");
    EXPECT_EQ(controller.Connect("/dev/b"), ResultCode::ControllerNotIdentified);
    EXPECT_TRUE(controller.isConnected());

    // The port left open on /dev/b is closed before this open fails, so nothing is open afterwards
    // and isConnected() has to turn false.
    port.openResult = 2;
    EXPECT_EQ(controller.Connect("/dev/c"), ResultCode::PortOpenFailed);
    EXPECT_FALSE(controller.isConnected());

    // Reads are left out of this list. Only /dev/a gets the purge, write and flush of a status
    // query, since the greeting on /dev/b lacks the word and /dev/c never opens.
    EXPECT_THAT(port.exchange(),
                ElementsAre("open /dev/a 9600 0 -DTR_CONTROL 1", "purge", "write get#", "flush",
                            "close", "open /dev/b 9600 0 -DTR_CONTROL 1", "close",
                            "open /dev/c 9600 0 -DTR_CONTROL 1"));
}

TEST_F(Link, ReconnectingKeepsRoofStateMoveAndPosition) {
    port.queueBytes("YORL#");
    status.reply("opened,safe,not_moving_o#");
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    // Answers the status query that closeRoof() makes before its command; without a safe reply no
    // move would be pending to keep.
    status.reply("opened,safe,not_moving_o#");
    ASSERT_EQ(controller.closeRoof(), 0);
    controller.gotoAzimuth(123.0);
    // A link made again over an open port keeps the move commanded on it.
    port.queueBytes("YORL#");
    status.reply("opened,safe,moving#");
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    EXPECT_EQ(controller.getPendingMove(), PendingMove::Closing);

    port.writeResults = {0, 9};  // the unlink's stop pair does not go out whole
    controller.Disconnect();
    // A greeting without the word ends Connect before any status query, so the roof state and
    // safety checked below are still those of the "opened,safe,moving#" reply from the link
    // before.
    port.queueBytes("someone else#");
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified);
    EXPECT_EQ(controller.getRoofState(), RoofState::Moving);
    EXPECT_TRUE(controller.isSafeToMove());
    EXPECT_EQ(controller.getPendingMove(), PendingMove::Closing);
    EXPECT_EQ(controller.getCurrentAz(), 123.0);
    EXPECT_EQ(controller.getCurrentEl(), 90.0);
}

TEST_F(Link, DisconnectWhenNotConnectedMakesNoCall) {
    controller.Disconnect();
    EXPECT_THAT(port.calls(), IsEmpty());

    // The other way of not being connected: a Connect was tried but its open failed, so there is
    // no port to purge or close.
    port.openResult = 1;
    controller.Connect("/dev/ttyUSB0");
    port.clearLog();
    controller.Disconnect();
    EXPECT_THAT(port.calls(), IsEmpty());
    EXPECT_FALSE(controller.isConnected());
}

TEST_F(Link, SecondDisconnectDoesNothing) {
    port.queueBytes("YORL#");
    status.reply(kGood);
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    port.clearLog();

    controller.Disconnect();
    controller.Disconnect();
    EXPECT_THAT(callSequence(port), ElementsAre("purge", "close"));
    EXPECT_FALSE(controller.isConnected());
}

}  // namespace
