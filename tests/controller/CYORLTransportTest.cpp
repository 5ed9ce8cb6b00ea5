// The link to the controller and the command transport: reply framing, the order of calls on
// the port for one command, the greeting check and the first status query of Connect.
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

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

namespace {

// Distinct bytes without "#", so that a test sees which of them were kept.
std::string filler(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + i % 26));
    return out;
}

// What the controller does on the line during one reply read.
struct ReadScript {
    enum class End { None, Timeout, Failure };
    std::string bytes;
    End end = End::None;
    int failureCode = 0;
    std::string after;  // bytes that arrive behind the end event

    // A time-out is silence for as long as the read's own time-out.
    void queueOn(ScriptedSerialPort& port, unsigned long timeoutMs = 5000) const {
        port.queueBytes(bytes);
        if (end == End::Timeout) port.queueSilence(timeoutMs);
        if (end == End::Failure) port.queueReadFailure(failureCode);
        port.queueBytes(after);
    }
};

ReadScript bytesThen(std::string bytes, std::string after = {}) {
    return {std::move(bytes), ReadScript::End::None, 0, std::move(after)};
}
ReadScript bytesThenTimeout(std::string bytes, std::string after = {}) {
    return {std::move(bytes), ReadScript::End::Timeout, 0, std::move(after)};
}
ReadScript bytesThenFailure(std::string bytes, int code) {
    return {std::move(bytes), ReadScript::End::Failure, code, {}};
}

// ---------------------------------------------------------------------------------------------
// readResponse

struct FramingCase {
    const char* name;
    ReadScript script;
    int length;
    int result;
    std::string text;   // the bytes expected at the start of the buffer; the rest must be NUL
    std::size_t reads;  // the reads that got a byte or failed, and one more for a silence
    std::size_t leftInPort;
};

// The most reads a whole time-out of silence takes, each waiting at most one slice.
std::size_t silentReads(int timeoutMs) {
    return static_cast<std::size_t>((timeoutMs + CYORL::kReadSliceMs - 1) / CYORL::kReadSliceMs);
}

class ReadResponseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ReadResponseFraming, StoresTheReplyAndStopsWhereTheFramingSays) {
    const FramingCase& c = GetParam();
    constexpr int kTimeoutMs = 4321;
    constexpr std::size_t kBufferBytes = 300;
    ScriptedSerialPort port;
    c.script.queueOn(port, kTimeoutMs);
    CYORL controller;
    controller.setSerialPort(&port);

    // Bytes past the given length belong to someone else and must survive.
    std::vector<char> buffer(kBufferBytes, 'Z');
    EXPECT_EQ(controller.readResponse(buffer.data(), c.length, kTimeoutMs), c.result);

    std::string expected = c.text;
    expected.resize(static_cast<std::size_t>(c.length), '\0');
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(c.length)), expected);
    EXPECT_EQ(std::string(buffer.data() + c.length, kBufferBytes - c.length),
              std::string(kBufferBytes - c.length, 'Z'));

    // A silence is waited out in short slices, each a read of its own, until the time-out of
    // the whole reply has passed.
    if (c.script.end == ReadScript::End::Timeout) {
        EXPECT_GE(port.readCount(), c.reads);
        EXPECT_LE(port.readCount(), c.reads - 1 + silentReads(kTimeoutMs));
    } else {
        EXPECT_EQ(port.readCount(), c.reads);
    }
    EXPECT_EQ(port.pendingBytes(), c.leftInPort);
    for (const ScriptedSerialPort::Call& call : port.calls()) {
        ASSERT_EQ(call.op, ScriptedSerialPort::Op::Read) << "a reply read only reads";
        EXPECT_EQ(call.number, 1u) << "one byte per read";
        EXPECT_GT(call.timeoutMs, 0u);
        EXPECT_LE(call.timeoutMs, static_cast<unsigned long>(CYORL::kReadSliceMs));
    }
}

const FramingCase kFramingCases[] = {
    {"HashEndsTheReplyAndIsDropped", bytesThen("abc#", "def"), 256, 0, "abc", 4, 3},
    {"LoneHashStays", bytesThen("#", "xy#"), 256, 0, "#", 1, 3},
    {"OneCharacterBeforeHash", bytesThen("a#"), 256, 0, "a", 2, 0},
    {"BytesStoredAsReceived", bytesThen("a\r\n\x01\xff#"), 256, 0, "a\r\n\x01\xff", 6, 0},
    {"NulByteStoredLikeAnyOther", bytesThen("\0ab#"s), 256, 0, "\0ab"s, 4, 0},
    {"FullBufferWithoutHash", bytesThen(filler(300)), 256, 0, filler(255), 256, 44},
    {"FullShortBufferWithoutHash", bytesThen("abcdefghij#"), 8, 0, "abcdefg", 8, 3},
    {"HashAsLastByteOfFullBuffer", bytesThen("abcdefg#"), 8, 0, "abcdefg", 8, 0},
    {"TimeoutBeforeAnyByte", bytesThenTimeout("", "late#"), 256, 3, "", 1, 5},
    {"TimeoutAfterOneByteKeepsIt", bytesThenTimeout("a"), 256, 3, "a", 2, 0},
    {"TimeoutAfterTwoBytesDropsTheLast", bytesThenTimeout("ab"), 256, 3, "a", 3, 0},
    {"TimeoutAfterSeveralBytesDropsTheLast", bytesThenTimeout("abcd", "ef#"), 256, 3, "abc", 5, 3},
    {"ReadFailureBeforeAnyByte", bytesThenFailure("", 42), 256, 42, "", 1, 0},
    {"ReadFailureKeepsEveryStoredByte", bytesThenFailure("ab", -7), 256, -7, "ab", 3, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadResponseFraming, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer without room for a byte and its NUL gets no read; a one-byte buffer still ends up
// holding text, and nothing outside the given length is touched.
TEST(ReadResponseBounds, ATooSmallBufferIsRefusedWithoutARead) {
    for (const int length : {1, 0, -1, -256}) {
        SCOPED_TRACE(length);
        ScriptedSerialPort port;
        port.queueBytes("abc#");
        CYORL controller;
        controller.setSerialPort(&port);
        std::vector<char> buffer(8, 'Z');
        EXPECT_EQ(controller.readResponse(buffer.data(), length, 5000), ResultCode::CommandFailed);
        EXPECT_EQ(port.readCount(), 0u);
        EXPECT_EQ(std::string(buffer.data(), buffer.size()),
                  length == 1 ? std::string("\0ZZZZZZZ", 8) : std::string(8, 'Z'));
    }
}

// ---------------------------------------------------------------------------------------------
// domeCommand

class DomeCommand : public ::testing::Test {
protected:
    void SetUp() override { controller.setSerialPort(&port); }

    // Larger than any length a test declares, so that writes past the declared length show up.
    static constexpr std::size_t kCallerBytes = 32;
    std::vector<char> callerBuffer = std::vector<char>(kCallerBytes, 'Q');
    std::string caller() const { return std::string(callerBuffer.data(), kCallerBytes); }

    ScriptedSerialPort port;
    CYORL controller;
};

TEST_F(DomeCommand, PurgesWritesTheExactBytesFlushesThenReads) {
    port.queueBytes("ab#");
    EXPECT_EQ(controller.domeCommand("get#", callerBuffer.data(), 16, 777), 0);

    EXPECT_EQ(callSequence(port), commandAndReply("get#", 3));
    const ScriptedSerialPort::Call& write = port.calls()[1];
    EXPECT_EQ(write.text, "get#") << "no NUL and no line end go out";
    EXPECT_EQ(write.number, 4u);
    for (const ScriptedSerialPort::Call& call : port.calls()) {
        if (call.op == ScriptedSerialPort::Op::Read) {
            EXPECT_LE(call.timeoutMs, static_cast<unsigned long>(CYORL::kReadSliceMs));
        }
    }
    EXPECT_STREQ(callerBuffer.data(), "ab");
}

TEST_F(DomeCommand, WithoutReplyBufferNothingIsRead) {
    port.queueBytes("ok#");
    EXPECT_EQ(controller.domeCommand("open#", nullptr, 256, 5000), 0);
    EXPECT_EQ(callSequence(port), commandOnly("open#"));
    EXPECT_EQ(port.pendingReads(), 3u) << "the answer stays in the port for the next purge";
}

TEST_F(DomeCommand, FailedWriteIsStillFlushedAndItsCodeReturned) {
    port.writeResult = 9;
    port.queueBytes("ab#");
    EXPECT_EQ(controller.domeCommand("get#", callerBuffer.data(), 16, 5000), 9);
    EXPECT_EQ(callSequence(port), commandOnly("get#"));
    EXPECT_EQ(caller(), std::string(kCallerBytes, 'Q'));

    port.clearLog();
    EXPECT_EQ(controller.domeCommand("x#", nullptr, 256, 5000), 9);
    EXPECT_EQ(callSequence(port), commandOnly("x#"));
}

struct FailedReplyCase {
    const char* name;
    ReadScript script;
    int result;
};

class DomeCommandFailedReply : public DomeCommand,
                               public ::testing::WithParamInterface<FailedReplyCase> {};

TEST_P(DomeCommandFailedReply, LeavesTheCallersBufferUntouched) {
    GetParam().script.queueOn(port);
    EXPECT_EQ(controller.domeCommand("get#", callerBuffer.data(), 16, 5000), GetParam().result);
    EXPECT_EQ(caller(), std::string(kCallerBytes, 'Q'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomeCommandFailedReply,
    ::testing::Values(FailedReplyCase{"Silence", bytesThenTimeout(""), 3},
                      FailedReplyCase{"TimeoutAfterBytes", bytesThenTimeout("closed,sa"), 3},
                      FailedReplyCase{"ReadFailure", bytesThenFailure("clo", 17), 17}),
    [](const auto& info) { return std::string(info.param.name); });

struct CopyCase {
    const char* name;
    std::string wire;
    int replyLength;
    std::string copied;  // the first replyLength bytes of the caller's buffer
    std::size_t reads;
};

class DomeCommandCopy : public DomeCommand, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(DomeCommandCopy, CopiesWithinTheCallersLengthAndAlwaysEndsInNul) {
    const CopyCase& c = GetParam();
    port.queueBytes(c.wire);
    EXPECT_EQ(controller.domeCommand("get#", callerBuffer.data(), c.replyLength, 5000), 0);
    const std::size_t length = static_cast<std::size_t>(c.replyLength);
    ASSERT_EQ(c.copied.size(), length);
    EXPECT_EQ(caller(), c.copied + std::string(kCallerBytes - length, 'Q'));
    EXPECT_EQ(port.readCount(), c.reads) << "the reply is read whole whatever the caller's length";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomeCommandCopy,
    ::testing::Values(CopyCase{"PaddedWithNulsUpToTheLength", "ab#", 10, "ab\0\0\0\0\0\0\0\0"s, 3},
                      CopyCase{"TextAndNulExactlyFit", "ab#", 3, "ab\0"s, 3},
                      CopyCase{"LongerTextCutToFit", "abcdef#", 4, "abc\0"s, 7},
                      CopyCase{"LoneHash", "#", 2, "#\0"s, 1},
                      // The 44 bytes past the buffer are the reply's too and are read to its
                      // end, a quiet of four waits.
                      CopyCase{"FullReplyIntoShortBuffer", filler(300), 16, filler(15) + '\0',
                               256 + 44 + 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerWithoutSerialPort, ReportsNotConnectedInsteadOfTouchingThePort) {
    CYORL controller;
    char buffer[8] = {'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q'};
    EXPECT_EQ(controller.readResponse(buffer, 8, 5000), ResultCode::NotConnected);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_EQ(controller.domeCommand("get#", buffer, 8, 5000), ResultCode::NotConnected);
    EXPECT_EQ(controller.getState(), ResultCode::NotConnected);
    EXPECT_EQ(controller.Connect("/dev/ttyS0"), ResultCode::PortOpenFailed);
    EXPECT_FALSE(controller.isConnected());
}

// ---------------------------------------------------------------------------------------------
// Connect and Disconnect

class Link : public ::testing::Test {
protected:
    void SetUp() override { controller.setSerialPort(&port); }

    ScriptedSerialPort port;
    StatusResponder status{port};
    CYORL controller;
};

TEST_F(Link, OpenFailureReturns200AndReadsNothing) {
    port.openResult = 5;
    port.queueBytes("YORL#");
    status.reply("closed,safe,not_moving_c#");
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::PortOpenFailed);
    EXPECT_FALSE(controller.isConnected());
    EXPECT_THAT(callSequence(port), ElementsAre("open /dev/ttyUSB0"));
}

TEST_F(Link, OpensWithTheFixedSettingsAndThePortNameUnchanged) {
    port.openResult = 1;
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
    int result;
    std::size_t greetingReads;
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
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
    for (const ScriptedSerialPort::Call& call : port.calls()) {
        if (call.op == ScriptedSerialPort::Op::Read) {
            EXPECT_LE(call.timeoutMs, static_cast<unsigned long>(CYORL::kReadSliceMs));
        }
    }

    if (c.statusQueried) {
        EXPECT_THAT(port.writes(), ElementsAre("get#"));
    } else {
        EXPECT_THAT(port.writes(), IsEmpty());
    }
    EXPECT_THAT(port.exchange(), ::testing::Not(::testing::Contains("close")));
}

const std::string kGood = "closed,safe,not_moving_c#";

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
        port.queueBytes("YORL#");
        status.readFailure(failure);
        EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified)
            << failure;
        EXPECT_TRUE(controller.isConnected());
    }
}

TEST_F(Link, FirstStatusReplyEmptyIsRecordedAsUnknownAndUnsafe) {
    port.queueBytes("YORL#");
    status.reply("opened,safe,not_moving_o#");
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    port.queueBytes("YORL#");
    status.reply("\0#"s);
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified);
    EXPECT_EQ(controller.getRoofState(), RoofState::Unknown);
    EXPECT_FALSE(controller.isSafeToMove());
}

TEST_F(Link, SilentControllerLeavesThePortOpenUntilDisconnect) {
    EXPECT_EQ(controller.Connect("/dev/ttyUSB0"), ResultCode::ControllerNotIdentified);
    EXPECT_GE(port.readCount(), 1u);
    EXPECT_LE(port.readCount(), silentReads(CYORL::kReplyTimeoutMs));
    EXPECT_THAT(port.writes(), IsEmpty());
    EXPECT_TRUE(controller.isConnected());

    port.clearLog();
    controller.Disconnect();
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

    port.openResult = 2;
    EXPECT_EQ(controller.Connect("/dev/c"), ResultCode::PortOpenFailed);
    EXPECT_FALSE(controller.isConnected());

    EXPECT_THAT(port.exchange(),
                ElementsAre("open /dev/a 9600 0 -DTR_CONTROL 1", "purge", "write get#", "flush",
                            "close", "open /dev/b 9600 0 -DTR_CONTROL 1", "close",
                            "open /dev/c 9600 0 -DTR_CONTROL 1"));
}

TEST_F(Link, ReconnectingKeepsRoofStateMoveAndPosition) {
    port.queueBytes("YORL#");
    status.reply("opened,safe,not_moving_o#");
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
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
