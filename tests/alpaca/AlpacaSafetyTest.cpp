// yorl-alpaca's safety monitor and switch end to end against yorl-sim: IsSafe through a whole
// roof cycle, the controller's word as a read-only switch, the three devices' Connected over one
// link, and --connect making a lost link again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

json getOf(const AlpacaRig& rig, const std::string& device, const std::string& member,
           const std::string& query = "") {
    return rig.get("/api/v1/" + device + "/0/" + member, query).json();
}

json putOf(const AlpacaRig& rig, const std::string& device, const std::string& member,
           const std::string& form = "") {
    return rig.put("/api/v1/" + device + "/0/" + member, form).json();
}

bool isSafe(const AlpacaRig& rig) {
    const json answer = getOf(rig, "safetymonitor", "issafe");
    EXPECT_EQ(answer["ErrorNumber"], 0) << answer.dump();
    return answer["Value"].get<bool>();
}

// Reads until holds() or the time is out; the last reading.
bool waitUntil(const std::function<bool()>& holds, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

void connectDevice(const AlpacaRig& rig, const std::string& device) {
    const json answer = putOf(rig, device, "connected", "Connected=true");
    ASSERT_EQ(answer["ErrorNumber"], 0) << device << ": " << answer.dump();
    ASSERT_EQ(getOf(rig, device, "connected")["Value"], true) << device;
}

TEST(AlpacaSafety, IsSafeOnlyWhileTheRoofRestsOnItsOpenLimit) {
    SimulatedController controller({"--travel", "2"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    // Not connected: false, and no error, as a scheduler that lost the monitor must read it.
    EXPECT_FALSE(isSafe(rig));
    EXPECT_EQ(getOf(rig, "safetymonitor", "devicestate")["ErrorNumber"], kNotConnected);
    connectDevice(rig, "safetymonitor");
    EXPECT_FALSE(isSafe(rig)) << "closed";
    // The dome was never connected by its client: it is not, though the roof is linked.
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
    rig.connect();

    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    EXPECT_FALSE(isSafe(rig)) << "opening";
    ASSERT_TRUE(waitUntil([&] { return isSafe(rig); }, 20s)) << "open at its limit";
    EXPECT_EQ(rig.getMember("shutterstatus").json()["Value"], 0);
    const json state = getOf(rig, "safetymonitor", "devicestate");
    ASSERT_EQ(state["Value"].size(), 2u) << state.dump();
    EXPECT_EQ(state["Value"][0], json({{"Name", "IsSafe"}, {"Value", true}}));
    EXPECT_EQ(state["Value"][1]["Name"], "TimeStamp");

    // The controller's safety input says the roof may not move: the roof is open all the same.
    controller.process().writeInput("unsafe\n");
    ASSERT_TRUE(waitUntil(
        [&] { return getOf(rig, "switch", "getswitch", "Id=0")["ErrorNumber"] == kNotConnected; },
        1s));
    connectDevice(rig, "switch");
    ASSERT_TRUE(waitUntil([&] { return !getOf(rig, "switch", "getswitch", "Id=0")["Value"]; }, 5s));
    EXPECT_TRUE(isSafe(rig)) << "the roof rests open whatever the safety input says";
    controller.process().writeInput("safe\n");
    ASSERT_TRUE(
        waitUntil([&] { return getOf(rig, "switch", "getswitch", "Id=0")["Value"] == true; }, 5s));

    ASSERT_EQ(rig.putMember("closeshutter").json()["ErrorNumber"], 0);
    // False at once, before any poll could see the roof leave the limit.
    EXPECT_FALSE(isSafe(rig)) << "closing";
    EXPECT_EQ(rig.waitForShutter(1, 20s), 1);
    EXPECT_FALSE(isSafe(rig)) << "closed";

    // A monitor disconnected reads false whatever the roof does.
    ASSERT_EQ(putOf(rig, "safetymonitor", "disconnect")["ErrorNumber"], 0);
    EXPECT_FALSE(isSafe(rig));
}

TEST(AlpacaSafety, TheSwitchIsTheControllersWordReadOnlyWithTheMembersOfASwitch) {
    SimulatedController controller({"--travel", "2"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    EXPECT_EQ(getOf(rig, "switch", "maxswitch")["ErrorNumber"], kNotConnected);
    EXPECT_EQ(getOf(rig, "switch", "interfaceversion")["Value"], 3);
    connectDevice(rig, "switch");
    EXPECT_EQ(getOf(rig, "switch", "maxswitch")["Value"], 1);
    struct Read {
        const char* member;
        json value;
    };
    const Read reads[] = {
        {"getswitch", true},     {"getswitchvalue", 1.0}, {"getswitchname", "Roof may move"},
        {"canwrite", false},     {"canasync", false},     {"minswitchvalue", 0.0},
        {"maxswitchvalue", 1.0}, {"switchstep", 1.0},
    };
    for (const Read& read : reads) {
        const json answer = getOf(rig, "switch", read.member, "Id=0");
        EXPECT_EQ(answer["ErrorNumber"], 0) << read.member << answer.dump();
        EXPECT_EQ(answer["Value"], read.value) << read.member;
        // Ids that are no switch of this device are invalid values; a missing one is a bad request.
        for (const char* id : {"Id=1", "Id=-1"}) {
            EXPECT_EQ(getOf(rig, "switch", read.member, id)["ErrorNumber"], kInvalidValue)
                << read.member << " " << id;
        }
        EXPECT_EQ(rig.get(std::string("/api/v1/switch/0/") + read.member).status, 400)
            << read.member;
    }
    EXPECT_FALSE(
        getOf(rig, "switch", "getswitchdescription", "Id=0")["Value"].get<std::string>().empty());
    EXPECT_EQ(getOf(rig, "switch", "statechangecomplete", "Id=0")["ErrorNumber"], kNotImplemented);
    // Nothing a client sends changes the controller's word.
    for (const auto& [member, form] : std::initializer_list<std::pair<const char*, const char*>>{
             {"setswitch", "Id=0&State=false"},
             {"setswitchvalue", "Id=0&Value=0"},
             {"setswitchname", "Id=0&Name=Anything"},
             {"setasync", "Id=0&State=false"},
             {"setasyncvalue", "Id=0&Value=0"},
             {"cancelasync", "Id=0"}}) {
        EXPECT_EQ(putOf(rig, "switch", member, form)["ErrorNumber"], kNotImplemented) << member;
    }
    EXPECT_EQ(getOf(rig, "switch", "getswitch", "Id=0")["Value"], true);
    EXPECT_EQ(getOf(rig, "switch", "getswitchname", "Id=0")["Value"], "Roof may move");
    const json state = getOf(rig, "switch", "devicestate");
    ASSERT_EQ(state["Value"].size(), 3u) << state.dump();
    EXPECT_EQ(state["Value"][0], json({{"Name", "GetSwitch0"}, {"Value", true}}));
    EXPECT_EQ(state["Value"][1], json({{"Name", "GetSwitchValue0"}, {"Value", 1.0}}));
    EXPECT_EQ(controller.count("received open#") + controller.count("received close#"), 0u);
}

// Each device keeps its own Connected; the link lasts while any holds it, the dome's disconnect
// stops the move the dome commanded, and the others never stop the roof.
TEST(AlpacaSafety, ThreeDevicesHoldOneLinkAndOnlyTheDomesDisconnectStopsTheRoof) {
    SimulatedController controller({"--travel", "60"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    connectDevice(rig, "safetymonitor");
    connectDevice(rig, "switch");
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
    const std::size_t beforeOthers = controller.lineCount();
    ASSERT_EQ(putOf(rig, "safetymonitor", "disconnect")["ErrorNumber"], 0);
    ASSERT_EQ(putOf(rig, "switch", "connected", "Connected=false")["ErrorNumber"], 0);
    EXPECT_EQ(getOf(rig, "safetymonitor", "connected")["Value"], false);
    // Polls go by, and the roof moves on.
    EXPECT_FALSE(controller.waitFor("stop pair", 1500ms, beforeOthers).has_value());
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], true);

    connectDevice(rig, "switch");
    const std::size_t beforeDome = controller.lineCount();
    ASSERT_EQ(rig.putMember("disconnect").json()["ErrorNumber"], 0);
    EXPECT_TRUE(controller.waitFor("stop pair", 5s, beforeDome).has_value())
        << controller.process().out();
    // The switch still holds the link: it reads on, and the dome is not connected.
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
    EXPECT_EQ(getOf(rig, "switch", "getswitch", "Id=0")["ErrorNumber"], 0);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["linked"], true);
    ASSERT_EQ(putOf(rig, "switch", "disconnect")["ErrorNumber"], 0);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["linked"], false);
}

// The controller goes away and comes back, as a USB adapter pulled and plugged in again: IsSafe
// turns false at once, and the server links again by itself, sending no move.
TEST(AlpacaSafety, WithConnectALinkLostAtRestIsMadeAgainAndIsSafeFollowsIt) {
    AlpacaRig rig;
    const std::string link = rig.folder() + "/roof";
    auto controller = std::make_unique<SimulatedController>(
        std::vector<std::string>{"--link", link, "--start", "open"});
    rig.start({"--port", link, "--connect"});
    connectDevice(rig, "safetymonitor");
    ASSERT_TRUE(waitUntil([&] { return isSafe(rig); }, 5s));

    controller->process().writeInput("quit\n");
    ASSERT_TRUE(controller->process().waitForExit(10s).has_value());
    ASSERT_TRUE(waitUntil([&] { return !isSafe(rig); }, 3s)) << "false once the port fails";
    EXPECT_EQ(getOf(rig, "safetymonitor", "connected")["Value"], false);
    ASSERT_TRUE(rig.process().waitForLine("the link was lost", 5s).has_value())
        << rig.process().out();

    controller = std::make_unique<SimulatedController>(
        std::vector<std::string>{"--link", link, "--start", "open"});
    ASSERT_TRUE(waitUntil([&] { return isSafe(rig); }, 20s)) << rig.process().out();
    EXPECT_EQ(getOf(rig, "safetymonitor", "connected")["Value"], true);
    EXPECT_TRUE(rig.process().waitForLine("linked again", 1s).has_value()) << rig.process().out();
    EXPECT_EQ(controller->count("received open#") + controller->count("received close#") +
                  controller->count("stop pair"),
              0u)
        << controller->process().out();
}

// A roof that was moving when the line went is stopped as soon as the line is back.
TEST(AlpacaSafety, WithConnectALinkLostDuringAMoveIsStoppedFirstWhenItIsMadeAgain) {
    AlpacaRig rig;
    const std::string link = rig.folder() + "/roof";
    auto controller = std::make_unique<SimulatedController>(
        std::vector<std::string>{"--link", link, "--travel", "60"});
    rig.start({"--port", link, "--connect"});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller->waitFor("roof opening", 10s).has_value());
    controller->process().writeInput("quit\n");
    ASSERT_TRUE(controller->process().waitForExit(10s).has_value());
    ASSERT_TRUE(rig.process().waitForLine("the link was lost", 10s).has_value())
        << rig.process().out();
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);

    controller = std::make_unique<SimulatedController>(
        std::vector<std::string>{"--link", link, "--travel", "60"});
    ASSERT_TRUE(controller->waitFor("stop pair", 20s).has_value()) << rig.process().out();
    EXPECT_EQ(controller->count("received open#") + controller->count("received close#"), 0u)
        << controller->process().out();
    // The dome's client kept it connected: it is connected again, at rest.
    ASSERT_TRUE(waitUntil([&] { return rig.getMember("connected").json()["Value"] == true; }, 5s));
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
}

}  // namespace
