// The real yorl-sim binary: its device, its stdout contract, its control lines, its link, its
// pacing, its exits. Every wait is bounded; nothing sleeps to synchronise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SerialClient.h"
#include "SimProcess.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kWait = 5000ms;
const std::string kGreeting = "YORL roll-off roof controller 1.0#";

std::optional<std::string> linkTarget(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

std::string contentsOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(YorlSimProcess, GreetsEachNewOpenOfItsDeviceAndAnswersStatus) {
    SimProcess sim({"--boot-delay", "20"});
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

    sim.control("status");
    EXPECT_TRUE(sim.waitForLine("closed,safe,not_moving_c#", kWait)) << sim.transcript();
    sim.control("quit");
    EXPECT_EQ(sim.waitExit(kWait), 0) << sim.errorOutput();
}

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
        EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0U);
        EXPECT_EQ(settings.c_oflag & OPOST, 0U);
        EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0U);
        // A client that leaves the line cooked must not spoil it for the next one.
        settings.c_lflag |= ECHO | ICANON;
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
        ::close(fd);
        ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << sim.transcript();
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(kWait), 0);
}

TEST(YorlSimProcess, MovesTheRoofOnTheRealClockBetweenPolls) {
    SimProcess sim({"--travel", "0.2", "--boot-delay", "0"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);

    EXPECT_EQ(client.ask("open#", kWait), "ok#");
    // Nothing is sent to the simulator until it reports the roof open by itself.
    ASSERT_TRUE(sim.waitForLine("roof open", kWait)) << sim.transcript();
    EXPECT_EQ(client.ask("get#", kWait), "opened,safe,not_moving_o#");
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
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    for (int round = 0; round < 5; ++round) {
        SerialClient client(*path);
        ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
        ASSERT_EQ(client.ask("open#", kWait), "ok#");
        ASSERT_TRUE(sim.waitForLine("roof opening", kWait)) << sim.transcript();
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
    ASSERT_TRUE(sim.waitForLine("line dropped", kWait)) << sim.transcript();
    SerialClient second(*path);
    EXPECT_EQ(second.readUntil('#', kWait).bytes, kGreeting);
    EXPECT_EQ(second.ask("get#", kWait), reply);
}

using Elapsed = std::chrono::duration<double, std::milli>;

Elapsed since(SerialClient::Clock::time_point start, SerialClient::Clock::time_point end) {
    return std::chrono::duration_cast<Elapsed>(end - start);
}

TEST(YorlSimProcess, LateAnswersGoOutInTheOrderAskedAndHoldBackTheStatusReply) {
    SimProcess sim({"--boot-delay", "0", "--answer-delay", "300"});
    const std::optional<std::string> path = sim.nextLine(kWait);
    ASSERT_TRUE(path) << sim.errorOutput();
    SerialClient client(*path);
    ASSERT_EQ(client.readUntil('#', kWait).bytes, kGreeting);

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
    ASSERT_TRUE(sim.waitForLine("reply delay 250 ms", kWait)) << sim.transcript();
    SerialClient::Clock::time_point asked = SerialClient::Clock::now();
    client.send("get#");
    const SerialClient::Received late = client.readUntil('#', kWait);
    EXPECT_EQ(late.bytes, reply);
    EXPECT_GE(since(asked, late.first).count(), 250.0);

    sim.control("reply-delay 0");
    sim.control("dribble 30");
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
    ASSERT_TRUE(sim.waitForLine("unsafe", kWait)) << sim.transcript();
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
        EXPECT_EQ(bytes.find('#'), 24U);
    }
    client.send("get#");  // drowned
    sim.control("flood off");
    ASSERT_TRUE(sim.waitForLine("flood off", kWait)) << sim.transcript();
    // What the line still held goes out; then the box answers again.
    std::string answer;
    for (int read = 0; read < 10 && answer != "closed,safe,not_moving_c#"; ++read) {
        answer = client.ask("get#", kWait);
    }
    EXPECT_EQ(answer, "closed,safe,not_moving_c#");
}

TEST(YorlSimProcess, ControlLinesJamTheRoofAndChangeItsSafety) {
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
    EXPECT_EQ(client.ask("get#", kWait), "opened,safe,unknown#");
    sim.control("unsafe");
    ASSERT_TRUE(sim.waitForLine("unsafe", kWait)) << sim.transcript();
    EXPECT_EQ(client.ask("close#", kWait), "unsafe#");
    EXPECT_EQ(client.ask("get#", kWait), "opened,unsafe,unknown#");
}

class YorlSimStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(YorlSimStopSignal, ServesThroughItsLinkAfterStdinEndsAndRemovesItOnTheSignal) {
    const ScratchFolder scratch("yorl-sim-test");
    const std::string link = (scratch.path() / "roof").string();
    SimProcess sim({"--link", link});
    const std::optional<std::string> first = sim.nextLine(kWait);
    ASSERT_TRUE(first) << sim.errorOutput();
    EXPECT_EQ(*first, link);
    const std::optional<std::string> target = linkTarget(link);
    ASSERT_TRUE(target);
    EXPECT_THAT(*target, StartsWith("/dev/pts/"));

    sim.closeStdin();
    {
        SerialClient client(link);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
        EXPECT_EQ(client.ask("get#", kWait), "closed,safe,not_moving_c#");
    }
    sim.signal(GetParam());
    EXPECT_EQ(sim.waitExit(kWait), 0) << sim.errorOutput();
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Signals, YorlSimStopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

struct Occupant {
    const char* name;
    void (*place)(const std::string& path, const ScratchFolder& scratch);
    bool (*intact)(const std::string& path, const ScratchFolder& scratch);
};

class YorlSimLinkRefusal : public ::testing::TestWithParam<Occupant> {};

TEST_P(YorlSimLinkRefusal, RefusesToReplaceWhatItDidNotMake) {
    const ScratchFolder scratch("yorl-sim-test");
    const std::string link = (scratch.path() / "roof").string();
    GetParam().place(link, scratch);

    SimProcess sim({"--link", link});
    const std::optional<int> status = sim.waitExit(kWait);
    EXPECT_EQ(status, 1);
    EXPECT_THAT(sim.transcript(), IsEmpty());
    EXPECT_THAT(sim.errorOutput(), HasSubstr("refusing to replace " + link));
    EXPECT_TRUE(GetParam().intact(link, scratch));
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, YorlSimLinkRefusal,
    ::testing::Values(Occupant{"RegularFile",
                               [](const std::string& path, const ScratchFolder&) {
                                   std::ofstream(path) << "keep me";
                               },
                               [](const std::string& path, const ScratchFolder&) {
                                   return fs::is_regular_file(fs::symlink_status(path)) &&
                                          contentsOf(path) == "keep me";
                               }},
                      Occupant{"LinkElsewhere",
                               [](const std::string& path, const ScratchFolder& scratch) {
                                   std::ofstream(scratch.path() / "real") << "x";
                                   fs::create_symlink(scratch.path() / "real", path);
                               },
                               [](const std::string& path, const ScratchFolder& scratch) {
                                   return linkTarget(path) == (scratch.path() / "real").string();
                               }},
                      Occupant{"Folder",
                               [](const std::string& path, const ScratchFolder&) {
                                   fs::create_directory(path);
                               },
                               [](const std::string& path, const ScratchFolder&) {
                                   return fs::is_directory(fs::symlink_status(path));
                               }}),
    [](const ::testing::TestParamInfo<Occupant>& info) { return std::string(info.param.name); });

TEST(YorlSimProcess, ReplacesAStaleLinkLeftByAnEarlierRun) {
    const ScratchFolder scratch("yorl-sim-test");
    const std::string link = (scratch.path() / "roof").string();
    fs::create_symlink("/dev/pts/987654", link);

    SimProcess sim({"--link", link});
    const std::optional<std::string> first = sim.nextLine(kWait);
    ASSERT_TRUE(first) << sim.errorOutput();
    EXPECT_EQ(*first, link);
    const std::optional<std::string> target = linkTarget(link);
    ASSERT_TRUE(target);
    EXPECT_NE(*target, "/dev/pts/987654");
    EXPECT_TRUE(fs::exists(*target));
    sim.control("quit");
    EXPECT_EQ(sim.waitExit(kWait), 0);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
}

struct PacingCase {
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
    EXPECT_EQ(reply.bytes, "closed,safe,");
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(sim.waitForLine("hung up", kWait)) << sim.transcript();
    EXPECT_EQ(sim.waitExit(kWait), 0);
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
    for (const std::vector<std::string>& arguments : bad) {
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments.back() : ""));
        SimProcess sim(arguments);
        EXPECT_EQ(sim.waitExit(kWait), 2);
        EXPECT_THAT(sim.transcript(), IsEmpty());
        EXPECT_THAT(sim.errorOutput(), Not(IsEmpty()));
    }
    SimProcess help({"--help"});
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
