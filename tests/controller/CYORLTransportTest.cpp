// The command transport: reply framing, and the order of calls on the port for one command.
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

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// readResponse

struct FramingCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits or underscores.
    const char* name;
    ReadScript script;
    int length;
    // 0 when the reply ended with a hash or filled the buffer, 3 for a time-out, and otherwise the
    // port's own failure code unchanged.
    int result;
    std::string text;   // the bytes expected at the start of the buffer; the rest must be NUL
    std::size_t reads;  // the reads that got a byte or failed, and one more for a silence
    // What follows the terminating hash or the full buffer must stay in the port: "abc#" then
    // "def" takes 4 reads and leaves 3 bytes.
    std::size_t leftInPort;
};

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
    // Padding with NULs makes the comparison cover the whole given length: "abc" with length 256
    // requires 253 NULs after it, so no marker byte may be left there.
    expected.resize(static_cast<std::size_t>(c.length), '\0');
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(c.length)), expected);
    EXPECT_EQ(std::string(buffer.data() + c.length, kBufferBytes - c.length),
              std::string(kBufferBytes - c.length, 'Z'));

    // A silence is waited out in short slices, each a read of its own, until the time-out of
    // the whole reply has passed.
    if (c.script.end == ReadScript::End::Timeout) {
        EXPECT_GE(port.readCount(), c.reads);
        // For "abcd" followed by silence, reads is 5: four for the bytes and one for the silence.
        // That one is taken off and replaced by the count from silentReads, which gives the upper
        // limit.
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

// One rule covers the endings other than a read failure: the last byte stored is replaced by NUL,
// unless it is the only one. So "a#" gives "a" while "#" stays, silence after "ab" gives "a" but
// after "a" keeps it, and "abcdefgh" in a length of 8 keeps seven characters. A read failure after
// "ab" keeps both.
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
        // The explicit count of 8 is needed because the literal begins with a NUL; without it the
        // string would be empty and the seven untouched bytes would not be compared.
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

    // Declared before the controller, so it is destroyed after it and the pointer the controller
    // was given stays good through the controller's destructor.
    ScriptedSerialPort port;
    CYORL controller;
};

TEST_F(DomeCommand, PurgesWritesTheExactBytesFlushesThenReads) {
    port.queueBytes("ab#");
    EXPECT_EQ(controller.domeCommand("get#", callerBuffer.data(), 16, 777), 0);

    // The 3 stands for the single-byte reads of "ab#", the hash included; nothing may be read
    // after it.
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
    // The null buffer alone turns the reply read off; the length of 256 has no say.
    EXPECT_EQ(controller.domeCommand("open#", nullptr, 256, 5000), 0);
    EXPECT_EQ(callSequence(port), commandOnly("open#"));
    EXPECT_EQ(port.pendingReads(), 3u) << "the answer stays in the port for the next purge";
}

TEST_F(DomeCommand, FailedWriteIsStillFlushedAndItsCodeReturned) {
    port.writeResult = 9;
    // A reply is ready in the port, so the missing reads below come from the failed write and not
    // from a lack of bytes.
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

// Adds the parameter through WithParamInterface because DomeCommand already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class DomeCommandFailedReply : public DomeCommand,
                               public ::testing::WithParamInterface<FailedReplyCase> {};

// Part of a reply may have arrived before the failure, as with "closed,sa", yet none of it may
// reach the caller. This differs from readResponse, which leaves partial text in the buffer it is
// given, so the copy to the caller has to wait until the read has succeeded.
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

// With "abcdef#" and a length of 4, the caller gets "abc" and a NUL, the other 28 bytes keep their
// marker, and all 7 bytes are still read from the port.
TEST_P(DomeCommandCopy, CopiesWithinTheCallersLengthAndAlwaysEndsInNul) {
    const CopyCase& c = GetParam();
    port.queueBytes(c.wire);
    EXPECT_EQ(controller.domeCommand("get#", callerBuffer.data(), c.replyLength, 5000), 0);
    const std::size_t length = static_cast<std::size_t>(c.replyLength);
    // Checks the table entry itself: if the expected text were not exactly replyLength long, the
    // markers added below would start at the wrong place.
    ASSERT_EQ(c.copied.size(), length);
    EXPECT_EQ(caller(), c.copied + std::string(kCallerBytes - length, 'Q'));
    EXPECT_EQ(port.readCount(), c.reads) << "the reply is read whole whatever the caller's length";
}

// The s suffix keeps the NULs inside the literals; converted from a plain literal, the text would
// stop at the first one.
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
    // Filled with a marker so that the NULs expected after readResponse show that it clears the
    // buffer even when there is no port.
    char buffer[8] = {'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q'};
    EXPECT_EQ(controller.readResponse(buffer, 8, 5000), ResultCode::NotConnected);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_EQ(controller.domeCommand("get#", buffer, 8, 5000), ResultCode::NotConnected);
    EXPECT_EQ(controller.getState(), ResultCode::NotConnected);
    // Connecting without a port object is reported as a failed opening, not as NotConnected, and
    // must leave the controller unconnected.
    EXPECT_EQ(controller.Connect("/dev/ttyS0"), ResultCode::PortOpenFailed);
    EXPECT_FALSE(controller.isConnected());
}

}  // namespace
