// yorl-alpaca's guards end to end against yorl-sim, with stand-ins on the loopback for the
// mount (an Alpaca Telescope's AtPark) and the weather sensor (a SafetyMonitor's IsSafe) whose
// answers each test sets: the mount refusing a move, the weather closing the roof with the mount
// parked and not, and the watchdog closing it once every client is quiet.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"
#include "LoopbackHttpReceiver.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using yorl::test::LoopbackHttpReceiver;

// An Alpaca device's boolean member as the stand-in answers it.
LoopbackHttpReceiver::Answer alpacaValue(bool value) {
    return {200, std::string(R"({"Value":)") + (value ? "true" : "false") +
                     R"(,"ClientTransactionID":0,"ServerTransactionID":1,"ErrorNumber":0,)"
                     R"("ErrorMessage":""})"};
}

// Reads the page's status, which no watchdog counts as a client's request, until it shows what
// is wanted or the time is over; the last status read.
json waitForStatus(const AlpacaRig& rig, const std::function<bool(const json&)>& wanted,
                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        json status = rig.get("/setup/v1/dome/0/status").json();
        if (wanted(status) || std::chrono::steady_clock::now() >= deadline) return status;
        std::this_thread::sleep_for(100ms);
    }
}

bool closedFor(const json& status, const std::string& cause) {
    return status["shutter"] == "closed" && status["guard"]["closedFor"] == cause;
}

// Connects the dome and opens the roof, the mount parked; where the weather is watched, once the
// sensor has been read safe, since no open starts before that.
void openTheRoof(const AlpacaRig& rig) {
    rig.connect();
    const json status = waitForStatus(
        rig, [](const json& s) { return !s.contains("weather") || s["weather"]["sky"] == "safe"; },
        10s);
    ASSERT_TRUE(!status.contains("weather") || status["weather"]["sky"] == "safe") << status.dump();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_EQ(rig.waitForShutter(kOpen, 20s), kOpen);
}

TEST(AlpacaGuards, AMoveWhileTheMountIsNotParkedIsRefusedWithNothingOnTheWireAndDoneOnceParked) {
    LoopbackHttpReceiver mount;
    mount.setStandingAnswer(alpacaValue(false));
    SimulatedController controller({"--travel", "1"});
    AlpacaRig rig;
    rig.start({"--port", controller.device(), "--mount", mount.url("/api/v1/telescope/0")});
    rig.connect();

    const json refused = rig.putMember("openshutter", "ClientTransactionID=5").json();
    EXPECT_EQ(refused["ErrorNumber"], kInvalidOperation) << refused.dump();
    EXPECT_TRUE(holds(refused["ErrorMessage"], "the mount is not parked")) << refused.dump();
    ASSERT_EQ(mount.requests().size(), 1U);
    EXPECT_EQ(mount.requests()[0].target,
              "/api/v1/telescope/0/atpark?ClientID=30211&ClientTransactionID=1");
    const json status = rig.get("/setup/v1/dome/0/status").json();
    EXPECT_EQ(status["mount"]["parked"], false) << status.dump();
    EXPECT_FALSE(status.contains("weather"));
    // The stop asks no mount.
    EXPECT_EQ(rig.putMember("abortslew").json()["ErrorNumber"], 0);
    EXPECT_EQ(mount.requests().size(), 1U);
    EXPECT_TRUE(controller.waitFor("received y#", 5s).has_value()) << controller.process().out();
    EXPECT_EQ(controller.count("received open#"), 0U) << controller.process().out();

    mount.setStandingAnswer(alpacaValue(true));
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.waitForShutter(kOpen, 20s), kOpen);
    EXPECT_EQ(controller.count("received open#"), 1U) << controller.process().out();
}

TEST(AlpacaGuards,
     TheWeatherTurningUnsafeClosesTheRoofRefusesAnOpenAndOpensOnlyWhenAskedOnceClear) {
    LoopbackHttpReceiver mount;
    mount.setStandingAnswer(alpacaValue(true));
    LoopbackHttpReceiver weather;
    weather.setStandingAnswer(alpacaValue(true));
    SimulatedController controller({"--travel", "1"});
    AlpacaRig rig;
    rig.start({"--port", controller.device(), "--mount", mount.url("/api/v1/telescope/0"),
               "--weather", weather.url("/api/v1/safetymonitor/0"), "--weather-grace", "1"});
    openTheRoof(rig);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["weather"]["sky"], "safe");

    weather.setStandingAnswer(alpacaValue(false));
    const json closed = waitForStatus(
        rig, [](const json& s) { return closedFor(s, "weather"); }, 20s);
    ASSERT_TRUE(closedFor(closed, "weather")) << closed.dump();
    EXPECT_EQ(closed["weather"]["sky"], "unsafe");
    EXPECT_EQ(controller.count("received close#"), 1U) << controller.process().out();

    // An open into the unsafe weather is refused as a mount's refusal is, and waits on no mount.
    const std::size_t mountReadsBefore = mount.requests().size();
    const json refused = rig.putMember("openshutter").json();
    EXPECT_EQ(refused["ErrorNumber"], kInvalidOperation) << refused.dump();
    EXPECT_TRUE(holds(refused["ErrorMessage"], "the weather sensor reads unsafe"))
        << refused.dump();
    EXPECT_EQ(mount.requests().size(), mountReadsBefore);

    weather.setStandingAnswer(alpacaValue(true));
    const json clear = waitForStatus(
        rig, [](const json& s) { return s["weather"]["sky"] == "safe"; }, 10s);
    EXPECT_EQ(clear["weather"]["sky"], "safe") << clear.dump();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(controller.count("received open#"), 1U) << controller.process().out();
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["shutter"], "closed");

    // Once clear, the roof opens when a client asks.
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.waitForShutter(kOpen, 20s), kOpen);
    EXPECT_EQ(controller.count("received open#"), 2U) << controller.process().out();
}

TEST(AlpacaGuards, AWeatherCloseTheMountRefusesIsTriedAgainAndDoneOnceTheMountIsParked) {
    LoopbackHttpReceiver mount;
    mount.setStandingAnswer(alpacaValue(true));
    LoopbackHttpReceiver weather;
    weather.setStandingAnswer(alpacaValue(true));
    SimulatedController controller({"--travel", "1"});
    AlpacaRig rig;
    rig.start({"--port", controller.device(), "--mount", mount.url("/api/v1/telescope/0"),
               "--weather", weather.url("/api/v1/safetymonitor/0"), "--weather-grace", "1"});
    openTheRoof(rig);

    mount.setStandingAnswer(alpacaValue(false));
    weather.setStandingAnswer(alpacaValue(false));
    const json refused = waitForStatus(
        rig, [](const json& s) { return s["guard"]["refusedCloses"].get<int>() >= 3; }, 20s);
    ASSERT_GE(refused["guard"]["refusedCloses"].get<int>(), 3) << refused.dump();
    EXPECT_EQ(refused["guard"]["closingFor"], "weather");
    EXPECT_TRUE(holds(refused["guard"]["refusal"], "the mount is not parked")) << refused.dump();
    EXPECT_EQ(refused["shutter"], "open");
    EXPECT_EQ(controller.count("received close#"), 0U) << controller.process().out();

    mount.setStandingAnswer(alpacaValue(true));
    const json closed = waitForStatus(
        rig, [](const json& s) { return closedFor(s, "weather"); }, 20s);
    EXPECT_TRUE(closedFor(closed, "weather")) << closed.dump();
    EXPECT_EQ(closed["guard"]["refusal"], "");
}

TEST(AlpacaGuards, TheWatchdogClosesTheRoofOnceNoClientHasAskedAnythingForItsTime) {
    SimulatedController controller({"--travel", "1"});
    AlpacaRig rig;
    rig.start({"--port", controller.device(), "--watchdog", "3"});
    openTheRoof(rig);
    // From here on only the page's status is read, which keeps no watchdog at bay.
    const json closed = waitForStatus(
        rig, [](const json& s) { return closedFor(s, "watchdog"); }, 20s);
    ASSERT_TRUE(closedFor(closed, "watchdog")) << closed.dump();
    EXPECT_EQ(closed["watchdog"]["seconds"], 3.0);
    EXPECT_GE(closed["watchdog"]["quietSeconds"].get<double>(), 3.0);
    EXPECT_EQ(controller.count("received close#"), 1U) << controller.process().out();
}

}  // namespace
