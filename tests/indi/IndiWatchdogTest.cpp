// INDI's own WatchDog driver beside the roof's, under one indiserver, against the real libYORL and
// the roof simulator: when the client that keeps the watchdog's heartbeat goes quiet (a crashed
// scheduler, a lost network), the watchdog's shutdown procedure parks the dome, and the roof's
// driver parks by closing the roof.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "IndiRig.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kRoof[] = "YORL Roof";
constexpr char kWatchdog[] = "WatchDog";
// The watchdog's threshold: short for a test, yet six heartbeats long, so that a beating client
// on a loaded machine never lets it lapse.
constexpr seconds kHeartbeat{3};
constexpr milliseconds kBeatInterval{500};
constexpr seconds kMoveWait{30};

// "DEVICE.PROPERTY.ELEMENT", and the same quoted as indi_eval wants its operands.
std::string element(const char* device, const std::string& name) {
    return std::string(device) + "." + name;
}

std::string operand(const char* device, const std::string& name) {
    return "\"" + element(device, name) + "\"";
}

// INDI's Ok as indi_eval counts states.
constexpr int kOk = 1;

// What a client keeping the watchdog alive sends: the threshold again, which restarts its count.
std::string heartbeat() {
    return std::string("<newNumberVector device=\"") + kWatchdog +
           "\" name=\"WATCHDOG_HEARTBEAT\"><oneNumber name=\"WATCHDOG_HEARTBEAT_VALUE\">" +
           std::to_string(kHeartbeat.count()) + "</oneNumber></newNumberVector>";
}

bool lineSince(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return true;
    }
    return false;
}

class IndiWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = IndiRig::missingTools();
        if (!missing.empty()) GTEST_SKIP() << missing;
        const std::string watchdog = INDI_WATCHDOG_PATH;
        if (watchdog.empty() || ::access(watchdog.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "INDI's WatchDog driver indi_watchdog (Debian package indi-bin) was "
                            "not found at build time or is not executable";
        }
    }

    void TearDown() override {
        // A failed test shows what the controller and the server saw.
        if (!HasFailure()) return;
        if (simulator_) std::cerr << "yorl-sim:\n" << simulator_->out();
        if (server_) std::cerr << "indiserver:\n" << server_->log();
    }

    void set(const char* device, const std::string& assignment) {
        const ClientRun run = IndiRig::setProperty(port_, element(device, assignment));
        ASSERT_EQ(run.exitStatus, 0) << assignment << ": " << run.err;
    }

    bool waitUntil(const std::string& expression, seconds timeout = kMoveWait) const {
        return IndiRig::waitUntil(port_, expression, timeout);
    }

    std::string value(const char* device, const std::string& name) const {
        return IndiRig::property(port_, element(device, name));
    }

    IndiRig rig_;
    std::unique_ptr<ChildProcess> simulator_;
    std::unique_ptr<IndiServer> server_;
    int port_ = 0;
};

// The watchdog set up as a user sets it up, with indi_setprop: while a client beats, the roof
// stays open through two thresholds and more; once it stops, the watchdog parks the dome and the
// roof closes, the close command on the wire and the driver showing it parked.
TEST_F(IndiWatchdogTest, ClosesTheRoofWhenTheHeartbeatLapsesAndNotWhileItBeats) {
    std::string device;
    simulator_ = rig_.startSimulator({"--travel", "1"}, device);
    server_ = rig_.startServer({INDI_YORL_ROOF_PATH, INDI_WATCHDOG_PATH}, "server");
    port_ = server_->port();
    ASSERT_TRUE(waitUntil(operand(kRoof, "CONNECTION.CONNECT") + "==0 && " +
                              operand(kWatchdog, "CONNECTION.CONNECT") + "==0",
                          seconds(10)))
        << server_->log();

    set(kRoof, "DEVICE_PORT.PORT=" + device);
    set(kRoof, "POLLING_PERIOD.PERIOD_MS=250");
    set(kRoof, "CONNECTION.CONNECT=On");
    ASSERT_TRUE(waitUntil(operand(kRoof, "CONNECTION.CONNECT") + "==1"))
        << value(kRoof, "ROOF_CONTROLLER.LAST_PROBLEM");
    set(kRoof, "DOME_PARK.UNPARK=On");
    ASSERT_TRUE(waitUntil(operand(kRoof, "DOME_PARK.UNPARK") + "==1 && " +
                          operand(kRoof, "DOME_PARK._STATE") + "==" + std::to_string(kOk)))
        << value(kRoof, "ROOF_CONTROLLER.LAST_PROBLEM");
    ASSERT_EQ(value(kRoof, "ROOF_MOTION.OPENED"), "Ok");

    // The watchdog parks the dome as a client of the server named in its settings, so it is
    // told this server's port; the dome it parks is the one named in its active devices.
    set(kWatchdog, "WATCHDOG_SETTINGS.INDISERVER_PORT=" + std::to_string(port_));
    set(kWatchdog, "ACTIVE_DEVICES.ACTIVE_DOME=" + std::string(kRoof));
    set(kWatchdog, "WATCHDOG_SHUTDOWN.PARK_DOME=On");
    set(kWatchdog, "CONNECTION.CONNECT=On");
    ASSERT_TRUE(waitUntil(operand(kWatchdog, "CONNECTION.CONNECT") + "==1", seconds(10)));

    const std::size_t armed = simulator_->outLines().size();
    {
        // The watchdog takes the client trigger only once it has a threshold, so both go in one
        // run of indi_setprop, in that order; the beats follow at once.
        const ClientRun run = IndiRig::setProperties(
            port_, {element(kWatchdog, "WATCHDOG_HEARTBEAT.WATCHDOG_HEARTBEAT_VALUE=") +
                        std::to_string(kHeartbeat.count()),
                    element(kWatchdog, "WATCHDOG_Trigger.TRIGGER_CLIENT=On")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        RawIndiClient beating(port_);
        const auto began = Clock::now();
        while (Clock::now() - began < 2 * kHeartbeat + seconds(1)) {
            beating.send(heartbeat());
            // Reads what the server sends this client meanwhile, so that its queue stays empty.
            beating.readBurst(kBeatInterval, kBeatInterval);
        }
        beating.send(heartbeat());
    }
    // The client has gone quiet, as a crashed scheduler does, from here on.
    const auto quiet = Clock::now();
    const std::size_t lapsed = simulator_->outLines().size();

    EXPECT_FALSE(lineSince(simulator_->outLines(), armed, "received close#"))
        << "the roof was closed while the heartbeat was kept";
    EXPECT_EQ(value(kWatchdog, "WATCHDOG_Trigger.TRIGGER_CLIENT"), "On")
        << "the watchdog was never armed";

    ASSERT_TRUE(simulator_->waitForLine("received close#", kMoveWait, lapsed).has_value())
        << "the watchdog did not close the roof when the heartbeat lapsed";
    EXPECT_GE(Clock::now() - quiet, kHeartbeat - kBeatInterval)
        << "the roof was closed before the heartbeat lapsed";
    EXPECT_TRUE(simulator_->waitForLine("roof closed", kMoveWait, lapsed).has_value());
    // The driver ended the move it was asked for, releasing the drive at the limit.
    EXPECT_TRUE(simulator_->waitForLine("stop pair", kMoveWait, lapsed).has_value());
    EXPECT_TRUE(waitUntil(operand(kRoof, "DOME_PARK.PARK") + "==1 && " +
                          operand(kRoof, "DOME_PARK._STATE") + "==" + std::to_string(kOk)))
        << value(kRoof, "ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_EQ(value(kRoof, "DOME_SHUTTER.SHUTTER_CLOSE"), "On");
    EXPECT_EQ(value(kRoof, "ROOF_MOTION.CLOSED"), "Ok");
    // Nothing opens the roof again after the watchdog's park.
    EXPECT_FALSE(lineSince(simulator_->outLines(), lapsed, "received open#"));
}

}  // namespace
