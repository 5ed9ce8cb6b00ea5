// The INDI driver against a roof or a line that fails it: an unsafe roof, a move stopped short or
// timed out, connects that fail and an abort that cannot reach the controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "IndiRoofFixture.h"

namespace {

using std::chrono::seconds;

TEST_F(IndiRoofTest, AnUnsafeRoofIsNotMoved) {
    start({"--travel", "2", "--unsafe"});
    connect();
    EXPECT_TRUE(waitUntil(operand("ROOF_SAFETY.SAFE") + "==" + std::to_string(kAlert)));

    // Refused in the words every host uses, with the reply that said unsafe.
    const std::string refused =
        "open refused: the controller reports the roof unsafe: it said "
        "\"closed,unsafe,not_moving_c\"; the roof was told to stop";
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kAlert)));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), refused);
    EXPECT_EQ(value("DOME_PARK.PARK"), "On");

    set("DOME_SHUTTER.SHUTTER_OPEN=On");
    ASSERT_TRUE(waitUntil(stateIs("DOME_SHUTTER", kAlert)));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), refused);

    // The drive was never latched: the plug-in sent no move at all.
    for (const std::string& line : simulator_->outLines()) {
        EXPECT_EQ(line.find("roof opening"), std::string::npos) << line;
    }
}

// A roof that stops on its way is reported, and the drive is released.
struct StoppedShortCase {
    const char* name;
    const char* control;  // the simulator's control line sent mid-move
    const char* problem;  // how the last problem begins
};

void PrintTo(const StoppedShortCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofStoppedShortTest : public IndiRoofTest,
                                 public ::testing::WithParamInterface<StoppedShortCase> {};

TEST_P(IndiRoofStoppedShortTest, TheMoveEndsInAlertAndTheStopIsSent) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));

    const std::size_t from = simulatorLines();
    simulator_->writeInput(std::string(GetParam().control) + "\n");
    ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kAlert)));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM").rfind(GetParam().problem, 0), 0u)
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_TRUE(simulatorSays("stop pair", from));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, IndiRoofStoppedShortTest,
    ::testing::Values(StoppedShortCase{"Jammed", "jam",
                                       "open stopped: the roof came to rest short of the limit"},
                      StoppedShortCase{"WentUnsafe", "unsafe",
                                       "open stopped: the controller reports the roof unsafe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndiRoofTest, AMoveThatOutlastsItsTimeOutIsStopped) {
    start({"--travel", "60"});
    connect();
    set("ROOF_MOVE_TIMEOUT.SECONDS=1");
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    const std::size_t from = simulatorLines();
    ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kAlert)));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"),
              "open did not complete within 1.0 s; the roof was told to stop");
    EXPECT_TRUE(simulatorSays("stop pair", from));
}

// Connects that fail leave the connection in Alert and say why.
struct ConnectFailureCase {
    const char* name;
    std::vector<std::string> simulatorArguments;
    std::vector<std::string> environment;  // the driver's, besides the test's own
    const char* port;                      // the port to give the driver; empty for the simulator's
    const char* problem;                   // words the last problem holds
};

void PrintTo(const ConnectFailureCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofConnectFailureTest : public IndiRoofTest,
                                   public ::testing::WithParamInterface<ConnectFailureCase> {};

TEST_P(IndiRoofConnectFailureTest, TheConnectionIsInAlertWithTheReason) {
    start(GetParam().simulatorArguments, {INDI_YORL_ROOF_PATH}, GetParam().environment);
    if (GetParam().port[0] != '\0') setPort(GetParam().port);
    set("CONNECTION.CONNECT=On");
    ASSERT_TRUE(waitUntil(stateIs("CONNECTION", kAlert), seconds(30))) << server_->log();
    EXPECT_EQ(value("CONNECTION.CONNECT"), "Off");
    const std::string problem = value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    // The driver stays responsive after the failure.
    EXPECT_EQ(value("DEVICE_PORT.PORT"), GetParam().port[0] != '\0' ? GetParam().port : device_);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, IndiRoofConnectFailureTest,
    ::testing::Values(
        ConnectFailureCase{
            "SilentController",
            {"--fault=silent"},
            {},
            "",
            "did not identify itself or answer its first status query: it said nothing"},
        ConnectFailureCase{"UnknownController",
                           {"--fault=bad-greeting"},
                           {},
                           "",
                           "did not identify itself or answer its first status query: it last "
                           "said \"Roof controller 1.0\""},
        ConnectFailureCase{"MissingPort",
                           {},
                           {},
                           "/dev/yorl-no-such-port",
                           "the serial port /dev/yorl-no-such-port was not opened: open "
                           "/dev/yorl-no-such-port failed: No such file or directory"},
        ConnectFailureCase{"MissingPlugIn",
                           {},
                           {"YORL_PLUGIN=/nonexistent/libYORL.so"},
                           "",
                           "the plug-in could not be loaded: cannot load the plug-in "
                           "/nonexistent/libYORL.so: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });
TEST_F(IndiRoofTest, AnAbortThatCannotReachTheControllerSaysSo) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    // The controller's end of the line goes away: nothing written reaches it any more.
    simulator_->writeInput("quit\n");
    ASSERT_TRUE(simulator_->waitForExit(kSimulatorWait).has_value());
    set("DOME_ABORT_MOTION.ABORT=On");
    EXPECT_TRUE(waitUntil(stateIs("DOME_ABORT_MOTION", kAlert)));
    EXPECT_TRUE(waitUntil(stateIs("DOME_PARK", kAlert)));
}

}  // namespace
