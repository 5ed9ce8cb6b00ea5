// The real yorl-sim binary's link: served after stdin ends and removed on a stop signal, a stale
// one replaced, and never a file, folder or link of someone else's. Every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ScratchFolder.h"
#include "SerialClient.h"
#include "SimProcess.h"
#include "YorlSimProcessFixture.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// Starts the simulator as a child process with --link pointing into a scratch folder, then judges
// the link from outside through the file system. Runs that should succeed read the first stdout
// line before anything else, because that line tells them the link is in place; runs that should
// be refused go straight to waiting for the exit. Each test makes its own folder and process, so
// no state passes between cases. Two suites are parameterised: one over the stop signals, the
// other over what already sits at the path, where each case brings its own set-up and its own
// check.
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
        // The client opens the link, not the device behind it, so the greeting proves that the
        // link leads to a line being served. The inner block ends the client before the signal
        // goes out.
        SerialClient client(link);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.readUntil('#', kWait).bytes, kGreeting);
        EXPECT_EQ(client.ask("get#", kWait), "closed,safe,not_moving_c#");
    }
    sim.signal(GetParam());
    EXPECT_EQ(sim.waitExit(kWait), 0) << sim.errorOutput();
    // symlink_status looks at the link itself. A check that followed it would take a leftover link
    // to a vanished device for no link at all.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Signals, YorlSimStopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The name ends up in the test's name and must be unique in the
                             // suite. Anything but SIGTERM becomes Int, so a third signal needs a
                             // name of its own.
                             return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

// These are plain function pointers, so the lambdas below cannot capture; the scratch folder is
// handed in instead. place runs before the simulator starts, intact after it has exited.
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
                                   // Checking the contents as well catches a file that was emptied
                                   // or written anew under the same name.
                                   return fs::is_regular_file(fs::symlink_status(path)) &&
                                          contentsOf(path) == "keep me";
                               }},
                      Occupant{"LinkElsewhere",
                               [](const std::string& path, const ScratchFolder& scratch) {
                                   std::ofstream(scratch.path() / "real") << "x";
                                   fs::create_symlink(scratch.path() / "real", path);
                               },
                               [](const std::string& path, const ScratchFolder& scratch) {
                                   // linkTarget gives nullopt when the path is no longer a link,
                                   // which never equals a string, so a removed link fails too.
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
    // create_symlink does not need its target to exist, so the link can dangle.
    fs::create_symlink("/dev/pts/987654", link);

    SimProcess sim({"--link", link});
    const std::optional<std::string> first = sim.nextLine(kWait);
    ASSERT_TRUE(first) << sim.errorOutput();
    EXPECT_EQ(*first, link);
    const std::optional<std::string> target = linkTarget(link);
    ASSERT_TRUE(target);
    EXPECT_NE(*target, "/dev/pts/987654");
    // exists follows the path to the device, so this has to come before quit.
    EXPECT_TRUE(fs::exists(*target));
    sim.control("quit");
    EXPECT_EQ(sim.waitExit(kWait), 0);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
}

}  // namespace
