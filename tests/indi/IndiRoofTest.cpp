// The INDI driver under a real indiserver, driven by INDI's own command-line clients, against the
// real libYORL and the roof simulator.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IndiRig.h"

namespace {

using std::chrono::seconds;

constexpr char kDevice[] = "YORL Roof";
constexpr seconds kMoveWait{30};
constexpr seconds kSimulatorWait{30};

// "YORL Roof.PROPERTY.ELEMENT" as indi_eval wants its operands: quoted.
std::string operand(const std::string& property) {
    return "\"" + std::string(kDevice) + "." + property + "\"";
}

std::string element(const std::string& property) {
    return std::string(kDevice) + "." + property;
}

// INDI states as indi_eval counts them.
enum State { kIdle = 0, kOk = 1, kBusy = 2, kAlert = 3 };

std::string stateIs(const std::string& property, State state) {
    return operand(property + "._STATE") + "==" + std::to_string(state);
}

class IndiRoofTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = IndiRig::missingTools();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    void TearDown() override {
        // A failed test shows what the controller and the server saw.
        if (!HasFailure()) return;
        if (simulator_) std::cerr << "yorl-sim:\n" << simulator_->out();
        if (server_) std::cerr << "indiserver:\n" << server_->log();
    }

    // A simulator and a server running the driver, the driver set to the simulator's port.
    void start(const std::vector<std::string>& simulatorArguments,
               const std::vector<std::string>& drivers = {INDI_YORL_ROOF_PATH},
               const std::vector<std::string>& environment = {}) {
        simulator_ = rig_.startSimulator(simulatorArguments, device_);
        server_ = rig_.startServer(drivers, "server", environment);
        port_ = server_->port();
        ASSERT_TRUE(IndiRig::waitUntil(port_, operand("CONNECTION.CONNECT") + "==0", seconds(10)))
            << server_->log();
        setPort(device_);
        // A move's end shows within a quarter of a second, not INDI's default second.
        set("POLLING_PERIOD.PERIOD_MS=250");
    }

    void setPort(const std::string& device) {
        ASSERT_EQ(IndiRig::setProperty(port_, element("DEVICE_PORT.PORT=") + device).exitStatus, 0);
        ASSERT_TRUE(IndiRig::waitUntil(port_, stateIs("DEVICE_PORT", kOk), seconds(10)));
    }

    void set(const std::string& assignment) {
        const ClientRun run = IndiRig::setProperty(port_, element(assignment));
        ASSERT_EQ(run.exitStatus, 0) << assignment << ": " << run.err;
    }

    bool waitUntil(const std::string& expression, seconds timeout = kMoveWait) const {
        return IndiRig::waitUntil(port_, expression, timeout);
    }

    std::string value(const std::string& name) const {
        return IndiRig::property(port_, element(name));
    }

    void connect() {
        set("CONNECTION.CONNECT=On");
        ASSERT_TRUE(
            waitUntil(operand("CONNECTION.CONNECT") + "==1 && " + stateIs("CONNECTION", kOk)))
            << value("ROOF_CONTROLLER.LAST_PROBLEM") << "\n"
            << server_->log();
    }

    // The simulator's event line, waited for from line `from` on.
    bool simulatorSays(const std::string& event, std::size_t from = 0) const {
        return simulator_->waitForLine(event, kSimulatorWait, from).has_value();
    }

    std::size_t simulatorLines() const { return simulator_->outLines().size(); }

    IndiRig rig_;
    std::unique_ptr<ChildProcess> simulator_;
    std::string device_;
    std::unique_ptr<IndiServer> server_;
    int port_ = 0;
};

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

TEST_F(IndiRoofTest, DisconnectingDuringAMoveStopsTheRoofFirst) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    const std::size_t from = simulatorLines();
    set("CONNECTION.DISCONNECT=On");
    const auto stop = simulator_->waitForLine("stop pair", kSimulatorWait, from);
    const auto dropped = simulator_->waitForLine("line dropped", kSimulatorWait, from);
    ASSERT_TRUE(stop.has_value());
    ASSERT_TRUE(dropped.has_value());
    // The stop went out while the line was still up.
    const auto lines = simulator_->outLines();
    const auto at = [&](const std::string& event) {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == event) return i;
        }
        return lines.size();
    };
    EXPECT_LT(at("stop pair"), at("line dropped"));
}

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

TEST_F(IndiRoofTest, ThePortIsKeptInTheDriversConfiguration) {
    start({});
    server_.reset();
    // A new server with the same home loads the port the first one saved.
    server_ = IndiServer::onFreePort(rig_.folder() + "/again.socket",
                                     std::vector<std::string>{INDI_YORL_ROOF_PATH},
                                     rig_.folder() + "/server");
    port_ = server_->port();
    ASSERT_TRUE(waitUntil(operand("CONNECTION.CONNECT") + "==0", seconds(10)));
    EXPECT_EQ(value("DEVICE_PORT.PORT"), device_);
    connect();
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

}  // namespace

namespace {

// The config file the driver saves in the server's home.
std::string savedConfig(const IndiRig& rig) {
    std::ifstream file(rig.folder() + "/server/.indi/YORL Roof_config.xml");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(IndiRoofTest, APortNameThePlugInCannotHoldIsRefusedNotCut) {
    start({});
    const std::string tooLong = "/dev/" + std::string(1007, 'a');
    set("DEVICE_PORT.PORT=" + tooLong);
    EXPECT_TRUE(waitUntil(stateIs("DEVICE_PORT", kAlert)));
    EXPECT_EQ(value("DEVICE_PORT.PORT"), device_);
    EXPECT_EQ(savedConfig(rig_).find("aaaa"), std::string::npos);
    // The port kept is the one that works.
    connect();
}

// A bad number is refused with the reason; the old value stays and is the one saved.
struct BadNumberCase {
    const char* name;
    const char* property;  // PROPERTY.ELEMENT
    const char* good;      // a value taken first, as text
    const char* bad;
    const char* reason;  // words the refusal holds
};

void PrintTo(const BadNumberCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofBadNumberTest : public IndiRoofTest,
                              public ::testing::WithParamInterface<BadNumberCase> {};

TEST_P(IndiRoofBadNumberTest, IsRefusedAndNeverSaved) {
    const BadNumberCase& number = GetParam();
    const std::string path = number.property;
    const std::string property = path.substr(0, path.find('.'));
    const std::string item = path.substr(path.find('.') + 1);
    start({});
    set(path + "=" + number.good);
    ASSERT_TRUE(waitUntil(operand(path) + "==" + number.good + " && " + stateIs(property, kOk)));
    set("CONFIG_PROCESS.CONFIG_SAVE=On");
    ASSERT_TRUE(waitUntil(stateIs("CONFIG_PROCESS", kOk)));

    RawIndiClient client(port_);
    client.send("<newNumberVector device=\"YORL Roof\" name=\"" + property +
                "\"><oneNumber name=\"" + item + "\">" + number.bad +
                "</oneNumber></newNumberVector>\n");
    std::string answer;
    ASSERT_TRUE(client.readUntil("</setNumberVector>", std::chrono::seconds(10), answer));
    EXPECT_NE(answer.find("state=\"Alert\""), std::string::npos) << answer;
    EXPECT_NE(answer.find(property + " refused: " + number.reason), std::string::npos) << answer;
    EXPECT_EQ(std::stod(value(path)), std::stod(number.good));
    // The saved value is still the good one.
    const std::string config = savedConfig(rig_);
    const std::regex saved("name=['\"]" + property + "['\"][^]*?name=['\"]" + item +
                           "['\"][^>]*>\\s*([^<\\s]+)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(config, found, saved)) << config;
    EXPECT_EQ(std::stod(found[1].str()), std::stod(number.good)) << config;
}

INSTANTIATE_TEST_SUITE_P(
    Values, IndiRoofBadNumberTest,
    ::testing::Values(
        BadNumberCase{"TimeOutNaN", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "nan", "not a number"},
        BadNumberCase{"TimeOutInfinite", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "inf", "infinite"},
        BadNumberCase{"TimeOutZero", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "0", "0 s is outside"},
        BadNumberCase{"TimeOutNegative", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "-5",
                      "-5 s is outside"},
        BadNumberCase{"TimeOutAbsurd", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "1e308",
                      "1e+308 s is outside"},
        BadNumberCase{"PollNaN", "POLLING_PERIOD.PERIOD_MS", "700", "nan", "not a number"},
        BadNumberCase{"PollZero", "POLLING_PERIOD.PERIOD_MS", "700", "0", "0 ms is outside"},
        BadNumberCase{"PollNegative", "POLLING_PERIOD.PERIOD_MS", "700", "-100",
                      "-100 ms is outside"},
        BadNumberCase{"PollAbsurd", "POLLING_PERIOD.PERIOD_MS", "700", "1e12",
                      "1e+12 ms is outside"}),
    [](const auto& info) { return std::string(info.param.name); });

// However the driver is told to end while the roof moves, the stop pair goes out first.
struct EndingCase {
    const char* name;
    int signal;
    bool toServer;  // the server is killed, so that the driver's input closes
};

void PrintTo(const EndingCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofEndingTest : public IndiRoofTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(IndiRoofEndingTest, StopsAMovingRoofBeforeItEnds) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    const std::size_t from = simulatorLines();
    const pid_t driver = server_->driverPid("indi_yorl_roof");
    ASSERT_GT(driver, 0);
    ::kill(GetParam().toServer ? server_->pid() : driver, GetParam().signal);
    EXPECT_TRUE(simulatorSays("stop pair", from)) << server_->log();
}

INSTANTIATE_TEST_SUITE_P(Ways, IndiRoofEndingTest,
                         ::testing::Values(EndingCase{"Terminated", SIGTERM, false},
                                           EndingCase{"Interrupted", SIGINT, false},
                                           EndingCase{"InputClosed", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// While a poll's reply dribbles in slowly, the driver still answers its clients at once.
TEST_F(IndiRoofTest, ClientsAreAnsweredWhileAPollIsInFlight) {
    // At 110 baud each byte of a reply takes about 90 ms: one status exchange takes seconds.
    start({"--baud", "110", "--boot-delay", "0"});
    set("POLLING_PERIOD.PERIOD_MS=50");
    connect();
    RawIndiClient client(port_);
    client.send(
        "<getProperties version=\"1.7\" device=\"YORL Roof\" name=\"ROOF_MOVE_TIMEOUT\"/>\n");
    std::string read;
    ASSERT_TRUE(client.readUntil("</defNumberVector>", std::chrono::seconds(10), read));
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 10; ++i) {
        const std::string seconds = std::to_string(100 + i);
        read.clear();
        const auto asked = std::chrono::steady_clock::now();
        client.send(
            "<newNumberVector device=\"YORL Roof\" name=\"ROOF_MOVE_TIMEOUT\">"
            "<oneNumber name=\"SECONDS\">" +
            seconds + "</oneNumber></newNumberVector>\n");
        ASSERT_TRUE(client.readUntil("</setNumberVector>", std::chrono::seconds(10), read));
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - asked));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // A driver that polled on its event loop would answer in about two seconds, after the
    // exchange; the bound is generous for a loaded machine.
    EXPECT_LT(slowest.count(), 700) << "slowest answer: " << slowest.count() << " ms";
}

}  // namespace

namespace {

// An abort while a poll waits on a slow controller: the stop pair reaches the controller at
// once, and the client hears back at once, not after the poll.
struct SlowControllerCase {
    const char* name;
    const char* control;  // the simulator's control line that slows its replies
};

void PrintTo(const SlowControllerCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofSlowControllerTest : public IndiRoofTest,
                                   public ::testing::WithParamInterface<SlowControllerCase> {};

TEST_P(IndiRoofSlowControllerTest, AnAbortDuringAPollGoesOutAtOnce) {
    start({"--travel", "60"});
    set("POLLING_PERIOD.PERIOD_MS=100");
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));
    // From here on each status reply takes seconds, and a poll is in flight nearly all the time.
    simulator_->writeInput(std::string(GetParam().control) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    RawIndiClient client(port_);
    const std::size_t from = simulatorLines();
    const auto asked = std::chrono::steady_clock::now();
    client.send(
        "<newSwitchVector device=\"YORL Roof\" name=\"DOME_ABORT_MOTION\">"
        "<oneSwitch name=\"ABORT\">On</oneSwitch></newSwitchVector>\n");
    std::string answer;
    ASSERT_TRUE(client.readUntil("name=\"DOME_ABORT_MOTION\"", std::chrono::seconds(20), answer));
    const auto answered = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(simulatorSays("stop pair", from));
    const auto stopped = std::chrono::steady_clock::now() - asked;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // A stop held behind the poll would come seconds late; the bound is generous for a loaded
    // machine and still well short of one slowed reply.
    EXPECT_LT(duration_cast<milliseconds>(stopped).count(), 1000);
    EXPECT_LT(duration_cast<milliseconds>(answered).count(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Controllers, IndiRoofSlowControllerTest,
                         ::testing::Values(SlowControllerCase{"LateStatus", "status-delay 4000"},
                                           SlowControllerCase{"Dribbling", "dribble 200"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A controller whose answers to commands come up to 50 ms late: a move asked for right after an
// abort, or right after the other move ended, goes out every time.
TEST_F(IndiRoofTest, MovesRightAfterAnAbortOrAMoveGoOutWithLateAnswers) {
    start({"--travel", "1", "--answer-delay", "0-50", "--seed", "7"});
    connect();
    for (int round = 0; round < 4; ++round) {
        std::size_t from = simulatorLines();
        set("DOME_PARK.UNPARK=On");
        ASSERT_TRUE(simulatorSays("roof opening", from)) << "round " << round;
        set("DOME_ABORT_MOTION.ABORT=On");
        ASSERT_TRUE(simulatorSays("stop pair", from)) << "round " << round;
        from = simulatorLines();
        set("DOME_PARK.PARK=On");
        ASSERT_TRUE(simulatorSays("roof closed", from)) << "round " << round;
        ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)))
            << value("ROOF_CONTROLLER.LAST_PROBLEM");
        from = simulatorLines();
        set("DOME_PARK.UNPARK=On");
        ASSERT_TRUE(simulatorSays("roof open", from)) << "round " << round;
        ASSERT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)))
            << value("ROOF_CONTROLLER.LAST_PROBLEM");
        from = simulatorLines();
        set("DOME_PARK.PARK=On");
        ASSERT_TRUE(simulatorSays("roof closed", from)) << "round " << round;
        ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
    }
}

}  // namespace

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string switchRequest(const std::string& property, const std::string& element,
                          const char* state = "On") {
    return "<newSwitchVector device=\"YORL Roof\" name=\"" + property + "\"><oneSwitch name=\"" +
           element + "\">" + state + "</oneSwitch></newSwitchVector>\n";
}

const std::string kAbortRequest = switchRequest("DOME_ABORT_MOTION", "ABORT");

// What one client sees of the roof's properties, message by message: each property's state and
// each element's value, as the driver's definitions and updates leave them.
class ClientView {
public:
    // Applies every whole message in traffic, in order; after each, check runs on the view.
    template <typename Check>
    void apply(const std::string& traffic, Check check) {
        static const std::regex message(
            "<(def|set)(Text|Number|Switch|Light)Vector\\b([^>]*)>([^]*?)</\\1\\2Vector>");
        static const std::regex member(
            "<(?:def|one)(?:Text|Number|Switch|Light)\\b[^>]*\\bname=\"([^\"]*)\"[^>]*>([^<]*)<");
        for (auto it = std::sregex_iterator(traffic.begin(), traffic.end(), message);
             it != std::sregex_iterator(); ++it) {
            const std::string attributes = (*it)[3].str();
            const std::string property = attributeOf(attributes, "name");
            const std::string state = attributeOf(attributes, "state");
            if (!state.empty()) values_[property]["_STATE"] = state;
            const std::string body = (*it)[4].str();
            for (auto item = std::sregex_iterator(body.begin(), body.end(), member);
                 item != std::sregex_iterator(); ++item) {
                values_[property][(*item)[1].str()] = trimmed((*item)[2].str());
            }
            check(property);
        }
    }

    std::string operator()(const std::string& property, const std::string& element) const {
        const auto found = values_.find(property);
        if (found == values_.end()) return "(undefined)";
        const auto value = found->second.find(element);
        return value == found->second.end() ? "(undefined)" : value->second;
    }

private:
    static std::string attributeOf(const std::string& attributes, const std::string& name) {
        const std::regex pattern("\\b" + name + "=\"([^\"]*)\"");
        std::smatch found;
        return std::regex_search(attributes, found, pattern) ? found[1].str() : "";
    }

    static std::string trimmed(const std::string& text) {
        const auto begin = text.find_first_not_of(" \t\r\n");
        if (begin == std::string::npos) return "";
        return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
    }

    std::map<std::string, std::map<std::string, std::string>> values_;
};

// After an abort during a move, the driver shows the roof from a status read after the stop
// pair, or plainly as between its limits: never the reply from before the stop. The stop comes
// while a poll waits on a late reply, so the last reply the driver read says "moving".
TEST_F(IndiRoofTest, AfterAnAbortTheRoofIsShownFromAReadAfterTheStop) {
    start({"--travel", "60"});
    set("POLLING_PERIOD.PERIOD_MS=100");
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));
    RawIndiClient client(port_);
    client.send("<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n");
    std::string before;
    ASSERT_TRUE(client.readUntil("ROOF_CONTROLLER", std::chrono::seconds(10), before));
    before += client.readBurst(milliseconds(300), std::chrono::seconds(5));
    std::size_t from = simulatorLines();
    simulator_->writeInput("status-delay 1500\n");
    ASSERT_TRUE(simulatorSays("status delay 1500 ms", from));
    from = simulatorLines();
    ASSERT_TRUE(simulatorSays("received get#", from));
    before += client.readBurst(milliseconds(300), std::chrono::seconds(5));
    ClientView view;
    view.apply(before, [](const std::string&) {});
    ASSERT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY"), "opened,safe,moving#");

    from = simulatorLines();
    client.send(kAbortRequest);
    std::string after;
    ASSERT_TRUE(client.readUntil("name=\"DOME_ABORT_MOTION\"", std::chrono::seconds(10), after));
    ASSERT_TRUE(simulatorSays("stop pair", from));
    // The first status read after the stop, late as every reply now is.
    ASSERT_TRUE(client.readUntil("opened,safe,unknown#", std::chrono::seconds(20), after)) << after;
    bool answered = false;
    view.apply(after, [&](const std::string& property) {
        // No message after the stop brings back what was read before it.
        if (property == "ROOF_MOTION") {
            EXPECT_NE(view("ROOF_MOTION", "MOVING"), "Busy");
        }
        if (property == "ROOF_CONTROLLER") {
            EXPECT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY").find("moving"), std::string::npos)
                << view("ROOF_CONTROLLER", "LAST_REPLY");
        }
        if (property != "DOME_ABORT_MOTION" || answered) return;
        answered = true;
        // When the abort is answered no status has been read since the stop: the roof is said
        // to be between its limits, and the last reply is none.
        EXPECT_EQ(view("ROOF_MOTION", "BETWEEN"), "Alert");
        EXPECT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY"), "");
        EXPECT_EQ(view("DOME_PARK", "PARK"), "Off");
        EXPECT_EQ(view("DOME_PARK", "UNPARK"), "Off");
        EXPECT_EQ(view("DOME_SHUTTER", "SHUTTER_OPEN"), "On");
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(view("DOME_ABORT_MOTION", "_STATE"), "Ok");
    EXPECT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY"), "opened,safe,unknown#");
    EXPECT_EQ(view("ROOF_MOTION", "BETWEEN"), "Alert");
    EXPECT_EQ(view("DOME_PARK", "_STATE"), "Idle");
}

}  // namespace

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// 1,000 messages no driver can use, of each kind a flood of a client's brings: properties that
// do not exist, values that do not read, requests for every property, elements that are no INDI
// and text that is no XML.
std::string floodBatch() {
    std::string batch;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        // Every other message asks for the properties: the storm that costs the most.
        switch (i % 2 == 0 ? 4 + i / 2 % 2 : (i / 2 % 6 < 4 ? i / 2 % 6 : i / 2 % 6 + 2)) {
            case 0:
                batch += switchRequest("NO_SUCH_SWITCHES_" + n, "NONE");
                break;
            case 1:
                batch +=
                    "<newNumberVector device=\"YORL Roof\" name=\"ROOF_MOVE_TIMEOUT\"><oneNumber "
                    "name=\"SECONDS\">not-a-number</oneNumber></newNumberVector>\n";
                break;
            case 2:
                batch += switchRequest("DOME_PARK", "PARK", "Maybe");
                break;
            case 3:
                batch.append("<newTextVector device=\"YORL Roof\" name=\"NO_SUCH_TEXT_")
                    .append(n)
                    .append("\"><oneText name=\"T\">")
                    .append(n)
                    .append("</oneText></newTextVector>\n");
                break;
            case 4:
                batch += "<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n";
                break;
            case 5:
                batch += "<getProperties version=\"1.7\"/>\n";
                break;
            case 6:
                batch.append("<junk device=\"YORL Roof\" name=\"J")
                    .append(n)
                    .append("\">")
                    .append(n)
                    .append("</junk>\n");
                break;
            default:
                batch += "}{ not xml at all " + n + " && ;\n";
                break;
        }
    }
    return batch;
}

// A client that floods the driver through the server, a batch every 100 ms, and reads and drops
// whatever the server sends it, so that the server keeps it as a client. It never blocks: a
// batch falls due while the last is still unsent only when the server does not take the flood.
class FloodingClient {
public:
    explicit FloodingClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("the flooding client cannot connect to the INDI server");
        }
        thread_ = std::thread([this] { flood(); });
    }
    ~FloodingClient() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    FloodingClient(const FloodingClient&) = delete;
    FloodingClient& operator=(const FloodingClient&) = delete;

    int batchesTaken() const { return taken_; }
    int batchesLate() const { return late_; }
    bool cutOff() const { return cutOff_; }

private:
    void flood() {
        const std::string batch = floodBatch();
        std::string unsent;
        auto due = Clock::now();
        std::vector<char> dropped(65536);
        while (!stop_) {
            if (Clock::now() >= due) {
                if (unsent.empty()) {
                    unsent = batch;
                } else {
                    ++late_;
                }
                due += milliseconds(100);
            }
            pollfd ready{fd_, static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0};
            const auto left =
                std::chrono::duration_cast<milliseconds>(due - Clock::now()).count() + 1;
            if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 1))) < 0) continue;
            if ((ready.revents & POLLIN) != 0 && ::read(fd_, dropped.data(), dropped.size()) <= 0) {
                cutOff_ = true;
                return;
            }
            if ((ready.revents & POLLOUT) != 0) {
                const ssize_t sent =
                    ::send(fd_, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) unsent.erase(0, static_cast<std::size_t>(sent));
                if (sent > 0 && unsent.empty()) ++taken_;
            }
            if ((ready.revents & (POLLERR | POLLHUP)) != 0) {
                cutOff_ = true;
                return;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cutOff_{false};
    std::atomic<int> taken_{0};
    std::atomic<int> late_{0};
    std::thread thread_;
};

// A client floods the driver with 10,000 junk messages a second for 20 s while another opens the
// roof and aborts, again and again: each stop pair reaches the roof at once (the bound is
// generous for a loaded machine; a stop queued behind the flood comes later at every try), and
// the driver's memory stays bounded.
TEST_F(IndiRoofTest, AbortsStopTheRoofAtOnceWhileAClientFloodsTheDriver) {
    constexpr auto kFloodLength = std::chrono::seconds(20);
    constexpr double kLongestStopMs = 250;
    start({"--travel", "3600"});
    connect();
    const pid_t driver = server_->driverPid("indi_yorl_roof");
    ASSERT_GT(driver, 0);
    const long memoryBefore = residentKilobytes(driver);
    // It never asks for the properties, yet the server sends a client that sends requests some
    // of the traffic: it reads that now and then, or its queue in the server would grow.
    RawIndiClient asker(port_);
    std::vector<double> stops;
    int batches = 0;
    {
        FloodingClient flood(port_);
        const auto began = Clock::now();
        while (Clock::now() - began < kFloodLength) {
            asker.readBurst(milliseconds(1), milliseconds(50));
            std::size_t from = simulatorLines();
            asker.send(switchRequest("DOME_PARK", "UNPARK"));
            ASSERT_TRUE(simulatorSays("roof opening", from)) << stops.size() << " stops so far";
            std::this_thread::sleep_for(milliseconds(200));
            from = simulatorLines();
            const auto asked = Clock::now();
            asker.send(kAbortRequest);
            ASSERT_TRUE(simulatorSays("stop pair", from)) << stops.size() << " stops so far";
            stops.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        EXPECT_FALSE(flood.cutOff()) << "the server cut the flooding client off";
        batches = flood.batchesTaken();
        EXPECT_LE(flood.batchesLate(), 10) << "the server did not take the flood";
    }
    const long memoryAfter = residentKilobytes(driver);

    std::vector<double> sorted = stops;
    std::sort(sorted.begin(), sorted.end());
    (void)std::printf("%zu stops under a flood of %d batches: median %.1f ms, worst %.1f ms\n",
                      stops.size(), batches, sorted[sorted.size() / 2], sorted.back());
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_LT(stops[i], kLongestStopMs) << "stop " << i << " of " << stops.size();
    }
    // The flood went on throughout, and came to more than a driver could hold at once.
    EXPECT_GE(batches, 180);
    // What waits for the driver is bounded at a megabyte; the flood brought over 20.
    EXPECT_LT(memoryAfter - memoryBefore, 8 * 1024) << memoryBefore << " kB, then " << memoryAfter;
    // The driver still serves its clients, and took each abort for what it was once it came to
    // the request: the last move is over, aborted.
    EXPECT_TRUE(
        waitUntil(stateIs("DOME_PARK", kIdle) + " && " + stateIs("DOME_ABORT_MOTION", kOk)));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), "the move was aborted");
}

// A client asks the roof to stop behind a backlog: the stop goes out as soon as the request is
// read, long before the driver gets to it (in less than half that time, however loaded the
// machine), nothing moves the roof after it, and the move it stopped ends as aborted, no fault.
// The request comes during a move, or shortly after a move asked for behind the same backlog,
// which then never reaches the roof.
// New time-outs, which the driver keeps in its configuration file, a file written for each: work
// for its event loop, a second or so for 3,000.
std::string backlog(int timeOuts) {
    std::string backlog;
    for (int i = 0; i < timeOuts; ++i) {
        backlog +=
            "<newNumberVector device=\"YORL Roof\" name=\"ROOF_MOVE_TIMEOUT\"><oneNumber "
            "name=\"SECONDS\">" +
            std::to_string(100 + i % 100) + "</oneNumber></newNumberVector>\n";
    }
    return backlog;
}

struct StopAheadCase {
    const char* name;
    const char* move;     // the request that starts the roof moving first, if any
    std::string request;  // what the client sends behind the backlog
    const char* answer;   // the property whose answer says the driver got to the stop
    std::string settled;  // what holds once it did
};

void PrintTo(const StopAheadCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofStopAheadTest : public IndiRoofTest,
                              public ::testing::WithParamInterface<StopAheadCase> {};

TEST_P(IndiRoofStopAheadTest, TheStopGoesOutBeforeTheDriverGetsToTheRequest) {
    const StopAheadCase& stop = GetParam();
    start({"--travel", "60"});
    connect();
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
    if (stop.move[0] != '\0') {
        set(stop.move);
        ASSERT_TRUE(simulatorSays("roof opening"));
        ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));
    }
    RawIndiClient client(port_);
    client.send("<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n");
    std::string read;
    ASSERT_TRUE(client.readUntil("ROOF_CONTROLLER", std::chrono::seconds(10), read));
    client.readBurst(milliseconds(300), std::chrono::seconds(5));
    const std::size_t from = simulatorLines();
    const auto sent = Clock::now();
    client.send(backlog(3000) + stop.request);
    auto answered = std::async(std::launch::async, [&] {
        std::string answer;
        const bool came = client.readUntil("name=\"" + std::string(stop.answer) + "\"",
                                           std::chrono::seconds(60), answer);
        return came ? std::optional<Clock::time_point>(Clock::now()) : std::nullopt;
    });
    ASSERT_TRUE(simulatorSays("stop pair", from));
    const auto stopped = Clock::now();
    const std::optional<Clock::time_point> answer = answered.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_LT(stopped - sent, (*answer - sent) / 2)
        << "the stop after " << std::chrono::duration_cast<milliseconds>(stopped - sent).count()
        << " ms, the driver at the request after "
        << std::chrono::duration_cast<milliseconds>(*answer - sent).count() << " ms";
    EXPECT_TRUE(waitUntil(stop.settled));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), "the move was aborted");
    for (std::size_t i = from; i < simulatorLines(); ++i) {
        EXPECT_EQ(simulator_->outLines()[i].find("roof opening"), std::string::npos)
            << simulator_->outLines()[i];
    }
}

const std::string kBetween = operand("ROOF_MOTION.BETWEEN") + "==" + std::to_string(kAlert);

INSTANTIATE_TEST_SUITE_P(
    Requests, IndiRoofStopAheadTest,
    ::testing::Values(
        StopAheadCase{"AbortDuringAMove", "DOME_PARK.UNPARK=On", kAbortRequest, "DOME_ABORT_MOTION",
                      stateIs("DOME_PARK", kIdle) + " && " + kBetween},
        StopAheadCase{"MotionButtonsOffDuringAMove", "DOME_MOTION.DOME_CW=On",
                      "<newSwitchVector device=\"YORL Roof\" name=\"DOME_MOTION\"><oneSwitch "
                      "name=\"DOME_CW\">Off</oneSwitch><oneSwitch "
                      "name=\"DOME_CCW\">Off</oneSwitch></newSwitchVector>\n",
                      "DOME_MOTION", stateIs("DOME_MOTION", kIdle) + " && " + kBetween},
        StopAheadCase{"AbortShortlyAfterAMoveAskedFor", "",
                      switchRequest("DOME_PARK", "UNPARK") + backlog(300) + kAbortRequest,
                      "DOME_ABORT_MOTION",
                      operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
