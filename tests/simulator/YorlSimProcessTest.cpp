// The real yorl-sim binary: its device, its stdout contract, its control lines, its link, its
// pacing, its exits. Every wait is bounded; nothing sleeps to synchronise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "yorl-sim-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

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
    }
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
    const ScratchFolder scratch;
    const std::string link = scratch / "roof";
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
    const ScratchFolder scratch;
    const std::string link = scratch / "roof";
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
                                   std::ofstream(scratch / "real") << "x";
                                   fs::create_symlink(scratch / "real", path);
                               },
                               [](const std::string& path, const ScratchFolder& scratch) {
                                   return linkTarget(path) == scratch / "real";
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
    const ScratchFolder scratch;
    const std::string link = scratch / "roof";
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
        {"--travel", "0"},      {"--travel", "-1"}, {"--travel", "soon"},
        {"--boot-delay", "-5"}, {"--baud", "0"},    {"--fault", "flaky"},
        {"--start", "ajar"},    {"--bogus"},        {"extra"},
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
         {"--link", "--travel", "--boot-delay", "--baud", "--unsafe", "--start", "--fault"}) {
        EXPECT_THAT(help.transcript(), HasSubstr(option));
    }
}

}  // namespace
