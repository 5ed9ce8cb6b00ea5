// The fixture of the controller's move tests: a linked controller over a scripted port, and the
// status replies that place the roof.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CYORL.h"
#include "ScriptedSerialPort.h"
#include "StatusResponder.h"

inline const std::string kOpenAtRest = "opened,safe,not_moving_o#";
inline const std::string kClosedAtRest = "closed,safe,not_moving_c#";
inline const std::string kMovingSafe = "opened,safe,moving#";
inline const std::string kUnknownSafe = "opened,safe,unknown#";

// A linked controller whose last status reads the roof moving and safe.
class LinkedRoof : public ::testing::Test {
protected:
    void SetUp() override {
        controller.setSerialPort(&port);
        port.queueBytes("YORL#");
        status.reply(kMovingSafe);
        ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
        ASSERT_EQ(controller.getRoofState(), RoofState::Moving);
        port.clearLog();
    }

    ScriptedSerialPort port;
    StatusResponder status{port};
    CYORL controller;
};
