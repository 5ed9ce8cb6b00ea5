// The real yorl-sim binary's faults and timing, set by its options and control lines: late,
// delayed and dribbled answers, silence, floods, a jammed or unsafe roof, a hang-up, and bytes
// paced at the baud rate. Every wait is bounded; nothing sleeps to synchronise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "SerialClient.h"
#include "SimProcess.h"
#include "YorlSimProcessFixture.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

using Elapsed = std::chrono::duration<double, std::milli>;

// Keeps fractions of a millisecond, so a bound such as 300.0 is compared with the measured time
// and not with one cut to whole milliseconds.
Elapsed since(SerialClient::Clock::time_point start, SerialClient::Clock::time_point end) {
    return std::chrono::duration_cast<Elapsed>(end - start);
}

TEST(YorlSimProcess, LateAnswersGoOutInTheOrderAskedAndHoldBackTheStatusReply) {
    SimProcess sim({"--boot-delay", "0", "--answer-delay", "300"});
    // The first line on stdout is the path of the device to open. It has to be taken before any
    // waitForLine, which would read past it and lose it.
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);

    // Taken before the send, so the measured span also includes the time the commands need to
    // reach the simulator. That can only lengthen it, which is why a lower bound is all that is
    // checked.
    const SerialClient::Clock::time_point asked = SerialClient::Clock::now();
    client.send("x#y#get#");
    const SerialClient::Received first = client.readUntil('#', kWait);
    EXPECT_EQ(first.bytes, "ok#");
    // The simulator cannot be early, however loaded the machine is.
    EXPECT_GE(since(asked, first.first).count(), 300.0);
    EXPECT_EQ(client.readUntil('#', kWait).bytes, "ok#");
    EXPECT_EQ(client.readUntil('#', kWait).bytes, "closed,safe,not_moving_c#");
    EXPECT_TRUE(sim.waitForLine("stop pair", kWait)) << sim.transcript();
}

TEST(YorlSimProcess, ControlLinesDelayAndDribbleTheAnswersFromThenOn) {
    SimProcess sim({"--boot-delay", "0"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
    const std::string reply = "closed,safe,not_moving_c#";

    sim.control("reply-delay 250");
    // The simulator confirms a setting on stdout. Waiting for that line before asking makes sure
    // the question meets the new delay and not the old one.
    ASSERT_TRUE(sim.waitForLine("reply delay 250 ms", kWait)) << sim.transcript();
    SerialClient::Clock::time_point asked = SerialClient::Clock::now();
    client.send("get#");
    const SerialClient::Received late = client.readUntil('#', kWait);
    EXPECT_EQ(late.bytes, reply);
    EXPECT_GE(since(asked, late.first).count(), 250.0);

    sim.control("reply-delay 0");
    sim.control("dribble 30");
    // Only the second setting's confirmation is awaited: both lines went down the same pipe in
    // order, so it stands for the first as well.
    ASSERT_TRUE(sim.waitForLine("dribble 30 ms", kWait)) << sim.transcript();
    client.send("get#");
    const SerialClient::Received slow = client.readUntil('#', kWait * 2);
    EXPECT_EQ(slow.bytes, reply);
    // 24 gaps of 30 ms from the first byte to the last; a tenth is allowed for the reads.
    EXPECT_GE(since(slow.first, slow.last).count(), 0.9 * 24 * 30.0);

    sim.control("dribble 0");
    sim.control("answer-delay 10-20");
    sim.control("status-delay 5");
    ASSERT_TRUE(sim.waitForLine("answer delay 10-20 ms", kWait)) << sim.transcript();
    ASSERT_TRUE(sim.waitForLine("status delay 5 ms", kWait)) << sim.transcript();
    sim.control("dribble soon");
    sim.control("answer-delay 20-10");
    // Marks the end of the two bad lines before it. errorOutput does not wait, so the status line
    // on stdout is what shows that the complaints have had their chance to be written. It also
    // shows that the simulator carries on after them.
    sim.control("status");
    EXPECT_TRUE(sim.waitForLine(reply, kWait)) << sim.transcript();
    const std::string said = sim.errorOutput();
    EXPECT_THAT(said, HasSubstr("unknown control line \"dribble soon\""));
    EXPECT_THAT(said, HasSubstr("unknown control line \"answer-delay 20-10\""));
}

TEST(YorlSimProcess, AStatusReplyPastTheClientsTimeOutIsReadAsTheAnswerToItsNextQuestion) {
    // The client gives up long before the reply is due, and asks again long before it comes.
    SimProcess sim({"--boot-delay", "0", "--status-delay", "2000"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);

    client.send("get#");
    EXPECT_EQ(client.readUntil('#', 300ms).bytes, "");  // the client gives up
    sim.control("unsafe");
    // The second question must not be sent before the change is in force, or both replies would
    // say safe and could not be told apart.
    ASSERT_TRUE(sim.waitForLine("unsafe", kWait)) << sim.transcript();
    // The first reply is still being held back by the simulator, so this purge finds nothing of it
    // to discard and cannot keep it from arriving later.
    client.purge();
    client.send("get#");
    // The first question's answer comes in the second's place, and it says safe.
    EXPECT_EQ(client.readUntil('#', kWait).bytes, "closed,safe,not_moving_c#");
    EXPECT_EQ(client.readUntil('#', kWait).bytes, "closed,unsafe,not_moving_c#");
}

TEST(YorlSimProcess, MuteFaultGreetsThenSaysNothingWhileTheRoofMoves) {
    SimProcess sim({"--boot-delay", "0", "--travel", "0.2", "--fault", "mute"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
    client.send("open#");
    ASSERT_TRUE(sim.waitForLine("roof open", kWait)) << sim.transcript();
    client.send("get#");
    // Seeing the command arrive first gives the silence its meaning: the 300 ms without an answer
    // cannot be put down to a question still on its way.
    ASSERT_TRUE(sim.waitForLine("received get#", kWait)) << sim.transcript();
    EXPECT_EQ(client.readUntil('#', 300ms).bytes, "");

    sim.control("fault none");
    ASSERT_TRUE(sim.waitForLine("fault none", kWait)) << sim.transcript();
    EXPECT_EQ(client.ask("get#", kWait), "opened,safe,not_moving_o#");
}

TEST(YorlSimProcess, ARawFloodRunsOnWithoutAHashAndCommandsStillAct) {
    SimProcess sim({"--boot-delay", "0", "--flood", "raw", "--travel", "60"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
    client.send("open#");
    // 500 bytes take half a second at 9600 baud.
    const SerialClient::Received flood = client.readCount(500, kWait);
    ASSERT_EQ(flood.bytes.size(), 500U);
    EXPECT_EQ(flood.bytes.find('#'), std::string::npos);
    // The cast matters where char is signed: a byte such as 0x90 would be negative there and would
    // be counted as below 0x80.
    EXPECT_EQ(std::count_if(flood.bytes.begin(), flood.bytes.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
              0);
    EXPECT_TRUE(sim.waitForLine("roof opening", kWait)) << sim.transcript();
}

TEST(YorlSimProcess, AFramedFloodEndsAPieceEvery24BytesUntilItIsTurnedOff) {
    SimProcess sim({"--boot-delay", "0", "--flood", "framed"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
    for (int piece = 0; piece < 3; ++piece) {
        const std::string bytes = client.readUntil('#', kWait).bytes;
        ASSERT_EQ(bytes.size(), 25U) << "piece " << piece;
        // 24 bytes of flood and then the "#", so a piece is 25 bytes long with its terminator at
        // index 24.
        EXPECT_EQ(bytes.find('#'), 24U);
    }
    client.send("get#");  // drowned
    sim.control("flood off");
    ASSERT_TRUE(sim.waitForLine("flood off", kWait)) << sim.transcript();
    // What the line still held goes out; then the box answers again.
    std::string answer;
    // Each pass asks again and takes one piece up to the next "#". Leftover flood does not match
    // and is passed over; ten passes bound the loop should the answer never come.
    for (int read = 0; read < 10 && answer != "closed,safe,not_moving_c#"; ++read) {
        answer = client.ask("get#", kWait);
    }
    EXPECT_EQ(answer, "closed,safe,not_moving_c#");
}

TEST(YorlSimProcess, ControlLinesJamTheRoofAndChangeItsSafety) {
    // A travel of 60 s keeps the roof under way while the test sends its commands, so the jam
    // catches it between its two ends.
    SimProcess sim({"--travel", "60", "--boot-delay", "0", "--unsafe"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);

    EXPECT_EQ(client.ask("open#", kWait), "unsafe#");
    sim.control("safe");
    ASSERT_TRUE(sim.waitForLine("safe", kWait)) << sim.transcript();
    EXPECT_EQ(client.ask("open#", kWait), "ok#");
    ASSERT_TRUE(sim.waitForLine("roof opening", kWait)) << sim.transcript();
    sim.control("jam");
    ASSERT_TRUE(sim.waitForLine("roof jammed", kWait)) << sim.transcript();
    // Stopped short of either end, the roof reports "unknown" in the third field, while the first
    // already says opened.
    EXPECT_EQ(client.ask("get#", kWait), "opened,safe,unknown#");
    sim.control("unsafe");
    ASSERT_TRUE(sim.waitForLine("unsafe", kWait)) << sim.transcript();
    // Being unsafe refuses closing just as it refused opening above, and the jammed position in
    // the status stays as it was.
    EXPECT_EQ(client.ask("close#", kWait), "unsafe#");
    EXPECT_EQ(client.ask("get#", kWait), "opened,unsafe,unknown#");
}

struct PacingCase {
    // Becomes the last part of the test's name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> arguments;
    std::size_t bytes;  // of the greeting
    unsigned baud;
};

class YorlSimPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(YorlSimPacing, SendsNoFasterThanTheBaudRate) {
    const PacingCase& c = GetParam();
    SimProcess sim(c.arguments);
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    const SerialClient::Received greeting = client.readUntil('#', kWait);
    ASSERT_EQ(greeting.bytes.size(), c.bytes);

    // From the first byte's arrival to the last's, the line carries the other bytes, 10 bits
    // each; a tenth is allowed for the reads' own timing.
    const auto span = greeting.last - greeting.first;
    // For 34 bytes at 2400 baud: 33 * 10 / 2400 = 0.1375 s, so the greeting must take at least
    // about 0.124 s. For 320 bytes at 9600 baud it is 0.332 s, and the bound about 0.299 s.
    const auto lineTime =
        std::chrono::duration<double>(static_cast<double>((c.bytes - 1) * 10) / c.baud);
    EXPECT_GE(std::chrono::duration<double>(span).count(), 0.9 * lineTime.count());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, YorlSimPacing,
    ::testing::Values(
        PacingCase{"Overlong9600", {"--boot-delay", "0", "--fault", "overlong"}, 320, 9600},
        PacingCase{"Greeting2400", {"--boot-delay", "0", "--baud", "2400"}, 34, 2400}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

TEST(YorlSimProcess, HangupFaultHangsUpHalfwayThroughTheStatusAndExits) {
    SimProcess sim({"--boot-delay", "0", "--fault", "hangup"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
    client.send("get#");
    const SerialClient::Received reply = client.readUntil('#', kWait);
    // 12 of the reply's 25 bytes. The ended flag shows that the read stopped because the line hung
    // up and not because time ran out.
    EXPECT_EQ(reply.bytes, "closed,safe,");
    EXPECT_TRUE(reply.ended);
    // Has to come before waitExit, which reads the rest of stdout and would take this line with
    // it.
    EXPECT_TRUE(sim.waitForLine("hung up", kWait)) << sim.transcript();
    // An empty result, from a time-out or a death by signal, does not equal 0 and so fails here
    // too.
    EXPECT_EQ(sim.waitExit(kWait), 0);
}

}  // namespace
