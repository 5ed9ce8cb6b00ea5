// yorl-alpaca end to end: the real server loads the real libYORL and drives a real yorl-sim over
// a pseudo-terminal. Here the link and the moves: refused before a connect and on an unsafe roof,
// driven to their limits, stopped when the roof goes unsafe, and the port setting kept.
#include <gtest/gtest.h>

#include <string>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(AlpacaServer, NothingMovesAndEveryDeviceMemberSaysNotConnectedBeforeAConnect) {
    // A separate simulator, not --sim, because the test must read which commands reached the
    // controller.
    SimulatedController controller({"--travel", "2"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    for (const char* member : {"shutterstatus", "slewing", "canpark", "devicestate", "athome"}) {
        const json answer = rig.getMember(member).json();
        EXPECT_EQ(answer["ErrorNumber"], kNotConnected) << member;
        // An error answer leaves Value out altogether instead of sending null or a default.
        EXPECT_FALSE(answer.contains("Value")) << member;
    }
    for (const char* member : {"openshutter", "closeshutter", "abortslew"}) {
        const HttpAnswer answer = rig.putMember(member);
        // The request itself was well formed, so HTTP says 200 and the refusal stands in the body.
        EXPECT_EQ(answer.status, 200) << member;
        EXPECT_EQ(answer.json()["ErrorNumber"], kNotConnected) << member;
    }
    // The common members answer all the same.
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
    EXPECT_EQ(rig.getMember("interfaceversion").json()["Value"], 3);
    // The line was never opened, so the controller heard nothing at all.
    EXPECT_EQ(controller.count("received"), 0u) << controller.process().out();
}

TEST(AlpacaServer, AMoveTheControllerCallsUnsafeIsAnInvalidOperationAndNothingMoves) {
    SimulatedController controller({"--travel", "2", "--unsafe"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    const json refused = rig.putMember("openshutter", "ClientTransactionID=12").json();
    EXPECT_EQ(refused["ErrorNumber"], kInvalidOperation);
    EXPECT_TRUE(holds(refused["ErrorMessage"], "unsafe")) << refused.dump();
    EXPECT_EQ(refused["ClientTransactionID"], 12);
    // A refused command must leave no trace: the status may not read opening, and the controller
    // must not have heard open#.
    EXPECT_EQ(rig.getMember("shutterstatus").json()["Value"], kClosed);
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["safety"], "unsafe");
    EXPECT_EQ(controller.count("received open#"), 0u) << controller.process().out();
}

TEST(AlpacaServer, OpenAndCloseReadAsMovingAtOnceAndEndAtTheirLimitsWithTheStopPair) {
    SimulatedController controller({"--travel", "1"});
    AlpacaRig rig;
    rig.start({"--port", controller.device(), "--move-timeout", "45"});
    rig.connect();
    ASSERT_EQ(rig.getMember("shutterstatus").json()["Value"], kClosed);
    EXPECT_TRUE(rig.get("/setup/v1/dome/0/status").json()["moveSeconds"].is_null());

    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    // Read before any poll could have seen the roof move.
    EXPECT_EQ(rig.getMember("shutterstatus").json()["Value"], kOpening);
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], true);
    // The page shows how long the move has run against the time-out it was given.
    const json moving = rig.get("/setup/v1/dome/0/status").json();
    ASSERT_TRUE(moving["moveSeconds"].is_number()) << moving.dump();
    EXPECT_GE(moving["moveSeconds"].get<double>(), 0.0);
    EXPECT_LT(moving["moveSeconds"].get<double>(), 20.0);
    EXPECT_EQ(moving["moveTimeoutSeconds"], 45.0);
    EXPECT_EQ(rig.waitForShutter(kOpen, 20s), kOpen);
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
    EXPECT_TRUE(rig.get("/setup/v1/dome/0/status").json()["moveSeconds"].is_null());
    ASSERT_TRUE(controller.waitFor("stop pair", 5s).has_value()) << controller.process().out();
    const std::size_t afterOpen = controller.lineCount();

    ASSERT_EQ(rig.putMember("closeshutter").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.getMember("shutterstatus").json()["Value"], kClosing);
    EXPECT_EQ(rig.waitForShutter(kClosed, 20s), kClosed);
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
    EXPECT_TRUE(controller.waitFor("stop pair", 5s, afterOpen).has_value())
        << controller.process().out();
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["roof"], "closed");
}

TEST(AlpacaServer, ARoofThatGoesUnsafeMidMoveIsStoppedAndReadsErrorWithTheReason) {
    SimulatedController controller({"--travel", "60"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
    const std::size_t before = controller.lineCount();
    // No request follows: the stop must come from the server alone, out of its own polling.
    controller.process().writeInput("unsafe\n");
    // The server's next poll reads unsafe, ends the move and releases the drive.
    EXPECT_TRUE(controller.waitFor("stop pair", 10s, before).has_value())
        << controller.process().out();
    // The stop pair is seen at the controller first, and the server's own status may follow a
    // little later, hence a wait and not a single read.
    EXPECT_EQ(rig.waitForShutter(kError, 5s), kError);
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
    const json status = rig.get("/setup/v1/dome/0/status").json();
    EXPECT_EQ(status["safety"], "unsafe");
    EXPECT_TRUE(holds(status["problem"], "unsafe")) << status.dump();
    // The answers the controller owed the stop pair are not taken for the status read for the
    // next move, which is refused for the reason the controller gives.
    const json refused = rig.putMember("closeshutter").json();
    EXPECT_EQ(refused["ErrorNumber"], kInvalidOperation) << refused.dump() << "\n"
                                                         << rig.get("/setup/v1/dome/0/status").body;
}

TEST(AlpacaServer, ALinkThatFailsIsADriverErrorThatNamesThePort) {
    AlpacaRig rig;
    // The rig's folder is new, so nothing of this name can exist in it. start still succeeds,
    // because the port is opened at connect and not before.
    const std::string missing = rig.folder() + "/no-such-tty";
    rig.start({"--port", missing});
    const json answer = rig.putMember("connected", "Connected=true").json();
    EXPECT_EQ(answer["ErrorNumber"], 0x500);
    EXPECT_TRUE(holds(answer["ErrorMessage"], missing)) << answer.dump();
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
}

TEST(AlpacaServer, ThePortSettingIsStoredForTheNextLinkUnlessFixedForTheRun) {
    AlpacaRig rig;
    // Started without --port, so the port comes from the settings file and may be changed by
    // request.
    rig.start({});
    const json stored = rig.put("/setup/v1/dome/0/port", "Port=%2Fdev%2FttyUSB7").json();
    EXPECT_EQ(stored["ok"], true) << stored.dump();
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["port"], "/dev/ttyUSB7");
    // %0A decodes to a line break, and a port name that holds one is refused; the refusal must
    // leave the earlier value in place.
    const json bad = rig.put("/setup/v1/dome/0/port", "Port=%2Fdev%2Ftty%0A").json();
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["port"], "/dev/ttyUSB7");
    // The port must have reached the settings file, since the server that took it is gone when the
    // next one reads it.
    ASSERT_EQ(rig.stop(), 0);

    // The next start links there.
    rig.start({});
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["port"], "/dev/ttyUSB7");
    ASSERT_EQ(rig.stop(), 0);

    // --sim settles the port for the whole run, so a change is refused with a message that says
    // so.
    rig.start({"--sim"});
    const json fixed = rig.put("/setup/v1/dome/0/port", "Port=%2Fdev%2FttyUSB1").json();
    EXPECT_EQ(fixed["ok"], false);
    EXPECT_TRUE(holds(fixed["message"], "fixed for this run")) << fixed.dump();
}

}  // namespace
