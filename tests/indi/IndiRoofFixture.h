// The fixture of the INDI driver's tests under a real indiserver: a simulator and a server
// running the driver, and the words in which INDI's command-line clients name its properties.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "IndiRig.h"

inline constexpr char kDevice[] = "YORL Roof";
inline constexpr std::chrono::seconds kMoveWait{30};
inline constexpr std::chrono::seconds kSimulatorWait{30};

// "YORL Roof.PROPERTY.ELEMENT" as indi_eval wants its operands: quoted.
inline std::string operand(const std::string& property) {
    return "\"" + std::string(kDevice) + "." + property + "\"";
}

inline std::string element(const std::string& property) {
    return std::string(kDevice) + "." + property;
}

// INDI states as indi_eval counts them.
enum State { kIdle = 0, kOk = 1, kBusy = 2, kAlert = 3 };

inline std::string stateIs(const std::string& property, State state) {
    return operand(property + "._STATE") + "==" + std::to_string(state);
}

// A switch set as a raw client sends it to the server.
inline std::string switchRequest(const std::string& property, const std::string& element,
                                 const char* state = "On") {
    return "<newSwitchVector device=\"YORL Roof\" name=\"" + property + "\"><oneSwitch name=\"" +
           element + "\">" + state + "</oneSwitch></newSwitchVector>\n";
}

inline const std::string kAbortRequest = switchRequest("DOME_ABORT_MOTION", "ABORT");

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
        ASSERT_TRUE(IndiRig::waitUntil(port_, operand("CONNECTION.CONNECT") + "==0",
                                       std::chrono::seconds(10)))
            << server_->log();
        setPort(device_);
        // A move's end shows within a quarter of a second, not INDI's default second.
        set("POLLING_PERIOD.PERIOD_MS=250");
    }

    void setPort(const std::string& device) {
        ASSERT_EQ(IndiRig::setProperty(port_, element("DEVICE_PORT.PORT=") + device).exitStatus, 0);
        ASSERT_TRUE(
            IndiRig::waitUntil(port_, stateIs("DEVICE_PORT", kOk), std::chrono::seconds(10)));
    }

    void set(const std::string& assignment) {
        const ClientRun run = IndiRig::setProperty(port_, element(assignment));
        ASSERT_EQ(run.exitStatus, 0) << assignment << ": " << run.err;
    }

    bool waitUntil(const std::string& expression, std::chrono::seconds timeout = kMoveWait) const {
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
