// The INDI driver under a real indiserver, driven by INDI's own command-line clients, against the
// real libYORL and the roof simulator: connecting, and the moves a client asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "IndiRig.h"
#include "IndiRoofFixture.h"

namespace {

using std::chrono::seconds;

TEST_F(IndiRoofTest, ConnectShowsWhereTheRoofStandsAndWhatTheControllerSaid) {
    start({"--travel", "2", "--start", "open"});
    connect();

    EXPECT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " +
                          operand("DOME_SHUTTER.SHUTTER_OPEN") + "==1"))
        << value("DOME_PARK.UNPARK");
    EXPECT_TRUE(waitUntil(operand("ROOF_SAFETY.SAFE") + "==" + std::to_string(kOk)));
    EXPECT_TRUE(waitUntil(operand("ROOF_MOTION.OPENED") + "==" + std::to_string(kOk) + " && " +
                          operand("ROOF_MOTION.CLOSED") + "==" + std::to_string(kIdle)));
    // The driver shows the controller's reply as the controller gives it; the simulator prints
    // the reply it would give now, the one line of its output whose fields a comma divides.
    const std::size_t from = simulatorLines();
    simulator_->writeInput("status\n");
    const auto said = simulator_->waitForLine(",", kSimulatorWait, from);
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_REPLY"), *said);
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), "");
}

TEST_F(IndiRoofTest, UnparkOpensTheRoofAndParkClosesIt) {
    start({"--travel", "1"});
    connect();
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1"));

    set("DOME_PARK.UNPARK=On");
    EXPECT_TRUE(simulatorSays("roof open"));
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_EQ(value("DOME_SHUTTER.SHUTTER_OPEN"), "On");
    // The move reached its limit on the driver's command, so the drive was released.
    EXPECT_TRUE(simulatorSays("stop pair"));

    const std::size_t from = simulatorLines();
    set("DOME_PARK.PARK=On");
    EXPECT_TRUE(simulatorSays("roof closed", from));
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_EQ(value("DOME_SHUTTER.SHUTTER_CLOSE"), "On");
    EXPECT_EQ(value("ROOF_MOTION.CLOSED"), "Ok");

    const std::size_t beforeDisconnect = simulatorLines();
    set("CONNECTION.DISCONNECT=On");
    EXPECT_TRUE(waitUntil(operand("CONNECTION.DISCONNECT") + "==1"));
    EXPECT_TRUE(simulatorSays("line dropped", beforeDisconnect));
}

// The other ways a client moves the roof, besides parking; the park state follows the roof.
struct MoveRequestCase {
    const char* name;
    const char* property;
    const char* open;   // the element that opens the roof
    const char* close;  // the element that closes it
    bool staysOn;       // whether the element stays On once the move is done
};

void PrintTo(const MoveRequestCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofMoveRequestTest : public IndiRoofTest,
                                public ::testing::WithParamInterface<MoveRequestCase> {};

TEST_P(IndiRoofMoveRequestTest, OpensAndClosesTheRoof) {
    const MoveRequestCase& request = GetParam();
    const std::string property = request.property;
    const std::string on = request.staysOn ? "==1" : "==0";
    start({"--travel", "1"});
    connect();

    set(property + "." + request.open + "=On");
    EXPECT_TRUE(simulatorSays("roof open"));
    ASSERT_TRUE(waitUntil(operand(property + "." + request.open) + on + " && " +
                          stateIs(property, kOk) + " && " + operand("DOME_PARK.UNPARK") + "==1"))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_EQ(value("ROOF_MOTION.OPENED"), "Ok");

    const std::size_t from = simulatorLines();
    set(property + "." + request.close + "=On");
    EXPECT_TRUE(simulatorSays("roof closed", from));
    ASSERT_TRUE(waitUntil(operand(property + "." + request.close) + on + " && " +
                          stateIs(property, kOk) + " && " + operand("DOME_PARK.PARK") + "==1"))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_EQ(value("ROOF_MOTION.CLOSED"), "Ok");
}

INSTANTIATE_TEST_SUITE_P(Requests, IndiRoofMoveRequestTest,
                         ::testing::Values(MoveRequestCase{"Shutter", "DOME_SHUTTER",
                                                           "SHUTTER_OPEN", "SHUTTER_CLOSE", true},
                                           MoveRequestCase{"MotionButtons", "DOME_MOTION",
                                                           "DOME_CW", "DOME_CCW", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndiRoofTest, AbortStopsTheRoofMidMove) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));

    const std::size_t from = simulatorLines();
    set("DOME_ABORT_MOTION.ABORT=On");
    EXPECT_TRUE(waitUntil(stateIs("DOME_ABORT_MOTION", kOk)));
    EXPECT_TRUE(simulatorSays("stop pair", from));
    // An abort is no fault: the dome is idle, and between its limits the roof is neither parked
    // nor unparked, while the shutter shows it open to the sky.
    EXPECT_TRUE(waitUntil(operand("ROOF_MOTION.BETWEEN") + "==" + std::to_string(kAlert)));
    EXPECT_TRUE(waitUntil(stateIs("DOME_PARK", kIdle) + " && " + operand("DOME_PARK.PARK") +
                          "==0 && " + operand("DOME_PARK.UNPARK") + "==0"));
    EXPECT_TRUE(waitUntil(stateIs("DOME_SHUTTER", kOk) + " && " +
                          operand("DOME_SHUTTER.SHUTTER_OPEN") + "==1"));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), "the move was aborted");
    EXPECT_EQ(value("ROOF_CONTROLLER._STATE"), "Ok");
}

// A park request while the roof moves the other way, however that move was asked for, turns the
// roof back.
struct ReversalCase {
    const char* name;
    const char* start;     // where the simulated roof stands at first
    const char* first;     // the request that starts the roof moving
    const char* second;    // the park request given while it moves
    const char* reached;   // the simulator's event at the end
    const char* unwanted;  // the event that must never come
    const char* parkedAs;  // the park element On at the end
};

void PrintTo(const ReversalCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofReversalTest : public IndiRoofTest,
                             public ::testing::WithParamInterface<ReversalCase> {};

TEST_P(IndiRoofReversalTest, TheRoofTurnsBack) {
    const ReversalCase& reversal = GetParam();
    start({"--travel", "10", "--start", reversal.start});
    connect();
    set(reversal.first);
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));

    set(reversal.second);
    EXPECT_TRUE(simulatorSays(reversal.reached));
    ASSERT_TRUE(waitUntil(operand(std::string("DOME_PARK.") + reversal.parkedAs) + "==1 && " +
                          stateIs("DOME_PARK", kOk)))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_NE(value("DOME_SHUTTER._STATE"), "Busy");
    for (const std::string& line : simulator_->outLines()) EXPECT_NE(line, reversal.unwanted);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, IndiRoofReversalTest,
    ::testing::Values(ReversalCase{"ParkDuringAShutterOpening", "closed",
                                   "DOME_SHUTTER.SHUTTER_OPEN=On", "DOME_PARK.PARK=On",
                                   "roof closed", "roof open", "PARK"},
                      ReversalCase{"ParkDuringAnUnpark", "closed", "DOME_PARK.UNPARK=On",
                                   "DOME_PARK.PARK=On", "roof closed", "roof open", "PARK"},
                      ReversalCase{"UnparkDuringAPark", "open", "DOME_PARK.PARK=On",
                                   "DOME_PARK.UNPARK=On", "roof open", "roof closed", "UNPARK"}),
    [](const auto& info) { return std::string(info.param.name); });
TEST_F(IndiRoofTest, WithMountLocksTheRoofMovesOnlyWhileTheMountIsParked) {
    const std::string mount = "Telescope Simulator";
    start({"--travel", "1"}, {INDI_MOUNT_SIMULATOR_PATH, INDI_YORL_ROOF_PATH});
    set("MOUNT_POLICY.MOUNT_LOCKS=On");
    ASSERT_EQ(value("ACTIVE_DEVICES.ACTIVE_TELESCOPE"), mount);
    ASSERT_EQ(IndiRig::setProperty(port_, mount + ".CONNECTION.CONNECT=On").exitStatus, 0);
    ASSERT_TRUE(waitUntil("\"" + mount + ".TELESCOPE_PARK.UNPARK\"==1"));
    connect();
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1"));

    // The mount is unparked: every way of moving the roof is refused.
    for (const char* request :
         {"DOME_PARK.UNPARK=On", "DOME_SHUTTER.SHUTTER_OPEN=On", "DOME_MOTION.DOME_CW=On"}) {
        const std::string property = std::string(request).substr(0, std::string(request).find('.'));
        set(request);
        EXPECT_TRUE(waitUntil(stateIs(property, kAlert))) << request;
        EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"),
                  "the mount is not parked: the mount policy keeps the roof where it is")
            << request;
    }
    EXPECT_EQ(value("DOME_PARK.PARK"), "On");

    // The mount parks where it points now, so that parking takes no slew.
    ASSERT_EQ(
        IndiRig::setProperty(port_, mount + ".TELESCOPE_PARK_OPTION.PARK_CURRENT=On").exitStatus,
        0);
    ASSERT_EQ(IndiRig::setProperty(port_, mount + ".TELESCOPE_PARK.PARK=On").exitStatus, 0);
    ASSERT_TRUE(waitUntil(
        "\"" + mount + ".TELESCOPE_PARK.PARK\"==1 && \"" + mount + ".TELESCOPE_PARK._STATE\"==1",
        seconds(60)));
    for (const std::string& line : simulator_->outLines()) {
        EXPECT_EQ(line.find("roof opening"), std::string::npos) << line;
    }
    set("DOME_PARK.UNPARK=On");
    EXPECT_TRUE(simulatorSays("roof open"));
    EXPECT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
}
TEST_F(IndiRoofTest, ASecondServerRelaysTheRoof) {
    start({"--travel", "1"});
    auto relay =
        rig_.startServer({std::string(kDevice) + "@127.0.0.1:" + std::to_string(port_)}, "relay");
    // From here on every client talks to the relaying server only.
    port_ = relay->port();
    ASSERT_TRUE(waitUntil(operand("CONNECTION.CONNECT") + "==0", seconds(10))) << relay->log();
    connect();
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1"));

    set("DOME_PARK.UNPARK=On");
    EXPECT_TRUE(simulatorSays("roof open"));
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)));

    const std::size_t from = simulatorLines();
    set("DOME_PARK.PARK=On");
    EXPECT_TRUE(simulatorSays("roof closed", from));
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
}
// A roof left between its limits is neither parked nor unparked, and either request moves it,
// also after a reconnect, whatever park state was saved before.
TEST_F(IndiRoofTest, ARoofBetweenItsLimitsMovesOnEitherRequest) {
    start({"--travel", "60"});
    connect();
    for (const char* request : {"DOME_PARK.UNPARK=On", "DOME_PARK.UNPARK=On"}) {
        const std::size_t from = simulatorLines();
        set(request);
        ASSERT_TRUE(simulatorSays("roof opening", from)) << request;
        ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kBusy)));
        set("DOME_ABORT_MOTION.ABORT=On");
        ASSERT_TRUE(simulatorSays("stop pair", from));
        ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kIdle) + " && " + operand("DOME_PARK.PARK") +
                              "==0 && " + operand("DOME_PARK.UNPARK") + "==0"));
    }
    set("CONNECTION.DISCONNECT=On");
    ASSERT_TRUE(waitUntil(operand("CONNECTION.DISCONNECT") + "==1"));
    connect();
    ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kIdle) + " && " + operand("DOME_PARK.PARK") +
                          "==0 && " + operand("DOME_PARK.UNPARK") + "==0"));
    const std::size_t from = simulatorLines();
    set("DOME_PARK.PARK=On");
    EXPECT_TRUE(simulatorSays("roof closing", from));
    EXPECT_TRUE(
        waitUntil(stateIs("DOME_PARK", kBusy) + " && " + operand("DOME_PARK.PARK") + "==1"));
}

// The wait a script uses for an open roof returns once the roof is open, not when the move
// begins.
TEST_F(IndiRoofTest, UnparkedOkMeansTheRoofIsOpen) {
    start({"--travel", "1.5"});
    connect();
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
    bool open = false;
    for (const std::string& line : simulator_->outLines()) open = open || line == "roof open";
    EXPECT_TRUE(open);
    EXPECT_EQ(value("DOME_SHUTTER.SHUTTER_OPEN"), "On");
    EXPECT_EQ(value("DOME_SHUTTER._STATE"), "Ok");
}

}  // namespace
