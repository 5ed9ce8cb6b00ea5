// The real yorl-sim binary: its device, its stdout contract, its clients one after another and
// its exits. Every wait is bounded; nothing sleeps to synchronise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "SerialClient.h"
#include "SimProcess.h"
#include "YorlSimProcessFixture.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Lines on stdout are consumed in order, and the checks after the loop rely on it. The first "line
// dropped" ends the first client's session, so the reset, greeting and command found after it must
// belong to the second client, up to the second drop.
TEST(YorlSimProcess, GreetsEachNewOpenOfItsDeviceAndAnswersStatus) {
    SimProcess sim({"--boot-delay", "20"});
    // The first line on stdout names the device to open. It also shows that the simulator is up,
    // so no test needs to sleep before it connects.
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    EXPECT_THAT(*path, StartsWith("/dev/pts/"));

    // The second open follows the first close at once, before the simulator can have seen it.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        SerialClient client(*path);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
        EXPECT_EQ(client.ask("get#", kWait), "closed,safe,not_moving_c#");
    }
    ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << sim.transcript();
    ASSERT_TRUE(sim.waitForLine("line reset", kWait)) << sim.transcript();
    ASSERT_TRUE(sim.waitForLine("greeting sent", kWait)) << sim.transcript();
    ASSERT_TRUE(sim.waitForLine("received get#", kWait)) << sim.transcript();
    ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << sim.transcript();

    // The control line "status" prints on stdout the same text that "get#" brings over the device.
    sim.control("status");
    EXPECT_TRUE(sim.waitForLine("closed,safe,not_moving_c#", kWait)) << sim.transcript();
    sim.control("quit");
    EXPECT_EQ(sim.waitExit(kWait), 0) << sim.errorOutput();
}

// Each round checks the line as it finds it and then spoils it. The second round therefore passes
// only if the settings were put back after the first client closed.
TEST(YorlSimProcess, LeavesTheDeviceRawForEachClient) {
    SimProcess sim({"--boot-delay", "0"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        // Opened as a program that does not configure the line itself would open it.
        const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        // With these flags clear, nothing is echoed, held back until a line end, or turned into a
        // signal; the next two checks rule out changed output bytes, carriage returns and flow
        // control.
        EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0U);
        EXPECT_EQ(settings.c_oflag & OPOST, 0U);
        EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0U);
        // A client that leaves the line cooked must not spoil it for the next one.
        settings.c_lflag |= ECHO | ICANON;
        // Echo and line-wise input are now on for the device, and closing the descriptor does not
        // by itself undo that.
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
        ::close(fd);
        // Waiting here lets the simulator notice the close before the next open looks at the
        // settings.
        ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << sim.transcript();
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(kWait), 0);
}

TEST(YorlSimProcess, MovesTheRoofOnTheRealClockBetweenPolls) {
    SimProcess sim({"--travel", "0.2", "--boot-delay", "0"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    // Declared after sim and so destroyed before it: the client closes its end first, then the
    // simulator, never told to quit in this test, is killed by its own destructor.
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);

    EXPECT_EQ(client.ask("open#", kWait), "ok#");
    // Nothing is sent to the simulator until it reports the roof open by itself.
    ASSERT_TRUE(sim.waitForLine("roof open", kWait)) << sim.transcript();
    EXPECT_EQ(client.ask("get#", kWait), "opened,safe,not_moving_o#");
    // Each half of the pair gets its own "ok#", while the simulator reports "stop pair" for the
    // two together.
    EXPECT_EQ(client.ask("x#", kWait), "ok#");
    EXPECT_EQ(client.ask("y#", kWait), "ok#");
    EXPECT_TRUE(sim.waitForLine("stop pair", kWait)) << sim.transcript();

    EXPECT_EQ(client.ask("close#", kWait), "ok#");
    EXPECT_TRUE(sim.waitForLine("roof closed", kWait)) << sim.transcript();
    EXPECT_EQ(client.ask("get#", kWait), "closed,safe,not_moving_c#");
}

TEST(YorlSimProcess, TakesInAStopPairSentJustBeforeTheClientCloses) {
    // A host sends the stop pair and unlinks at once; the box heard the bytes before the line
    // dropped, so the drive must be released all the same.
    SimProcess sim({"--travel", "60", "--boot-delay", "0"});
    // The long travel keeps the roof from reaching its end during the five rounds, so each round
    // can start the drive again and see "roof opening".
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    for (int round = 0; round < 5; ++round) {
        SerialClient client(*path);
        ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
        ASSERT_EQ(client.ask("open#", kWait), "ok#");
        ASSERT_TRUE(sim.waitForLine("roof opening", kWait)) << sim.transcript();
        // The answers are not awaited: the close follows the write directly, so the simulator may
        // find the bytes and the hang-up at the same moment. Several rounds give that timing more
        // than one chance to go wrong.
        client.send("x#y#");
        client.close();
        ASSERT_TRUE(sim.waitForLine("stop pair", kWait)) << "round " << round << "\n"
                                                         << sim.transcript();
        // The next round opens a line the simulator has seen let go of, so that its greeting
        // is the first thing it reads.
        ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << "round " << round << "\n"
                                                            << sim.transcript();
    }
}

// If the unread reply survived, the second client's first read would stop at its "#" and return
// "closed,safe,not_moving_c#" in place of the greeting.
TEST(YorlSimProcess, ANewClientNeverReadsWhatAnEarlierOneLeftUnread) {
    SimProcess sim({"--boot-delay", "0"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    const std::string reply = "closed,safe,not_moving_c#";
    {
        SerialClient first(*path);
        ASSERT_EQ(first.readUntil('#', kWait).bytes, kGreeting);
        first.send("get#");
        // The whole reply has reached the client's side of the line, and it goes unread.
        ASSERT_TRUE(first.waitUnread(static_cast<int>(reply.size()), kWait));
    }
    // The second open must come after the simulator has seen the first client go; otherwise the
    // two sessions could run into one.
    ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << sim.transcript();
    SerialClient second(*path);
    EXPECT_EQ(second.readUntil('#', kWait).bytes, kGreeting);
    EXPECT_EQ(second.ask("get#", kWait), reply);
}

TEST(YorlSimProcess, BadUsageExitsWithTwoAndHelpWithZero) {
    const std::vector<std::vector<std::string>> bad = {
        {"--travel", "0"},
        {"--travel", "-1"},
        {"--travel", "soon"},
        {"--boot-delay", "-5"},
        {"--baud", "0"},
        {"--fault", "flaky"},
        {"--start", "ajar"},
        {"--bogus"},
        {"extra"},
        {"--reply-delay", "-1"},
        {"--status-delay", "60001"},
        {"--dribble", "soon"},
        {"--answer-delay", "50-0"},
        {"--answer-delay", "5-"},
        {"--flood", "on"},
        {"--seed", "-1"},
    };
    // Each start must fail before a device is announced: nothing on stdout, a message on stderr,
    // status 2.
    for (const std::vector<std::string>& arguments : bad) {
        // Names the failing case by its first and last argument, for example "--travel 0", or
        // "--bogus" alone.
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments.back() : ""));
        SimProcess sim(arguments);
        EXPECT_EQ(sim.waitExit(kWait), 2);
        EXPECT_THAT(sim.transcript(), IsEmpty());
        EXPECT_THAT(sim.errorOutput(), Not(IsEmpty()));
    }
    SimProcess help({"--help"});
    // Help is a successful run, so its text is looked for on stdout; waitExit() has read all of it
    // by the time transcript() is called.
    EXPECT_EQ(help.waitExit(kWait), 0);
    for (const char* option :
         {"--link", "--travel", "--boot-delay", "--baud", "--unsafe", "--start", "--fault",
          "--flood", "--reply-delay", "--status-delay", "--answer-delay", "--seed", "--dribble",
          "mute", "framed", "reply-delay MS", "answer-delay MS|LEAST-MOST", "flood MODE",
          "fault MODE"}) {
        EXPECT_THAT(help.transcript(), HasSubstr(option));
    }
}

}  // namespace
