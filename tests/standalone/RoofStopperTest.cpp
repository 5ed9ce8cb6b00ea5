// The stop as every host sends it: asked for from anywhere, sent at once from a thread of its own.
#include "RoofStopper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "ResultCodes.h"
#include "ScriptedDome.h"
#include "StopRequest.h"
#include "StopSignals.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

using namespace std::chrono_literals;

Exchange answered() {
    Exchange stop;
    stop.reply = "ok";
    return stop;
}

TEST(StopRequest, IsRaisedUntilClearedAndCountsEveryRaise) {
    StopRequest request;
    EXPECT_FALSE(request.raised());
    request.raise();
    request.raise();
    EXPECT_TRUE(request.raised());
    EXPECT_EQ(request.raises(), 2U);
    request.clear();
    EXPECT_FALSE(request.raised());
    EXPECT_EQ(request.raises(), 2U);
    // A cleared request waits its time out again.
    EXPECT_FALSE(request.waitFor(10ms));
}

TEST(StopRequest, AWaitEndsWhenAnotherThreadRaisesIt) {
    StopRequest request;
    EXPECT_FALSE(request.waitFor(0ms));
    std::thread button([&] { request.raise(); });
    // Far longer than the raise takes; a wait that missed the raise would run it all out.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(request.waitFor(std::chrono::minutes(5)));
    button.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
    EXPECT_TRUE(request.waitFor(0ms)) << "a raised request answers at once";
}

TEST(RoofStopper, StopNowSendsTheStopOnceAndReportsIt) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.stop = answered();
    StopRequest request;
    RoofStopper stopper(dome, wire, request);

    const StopReport report = stopper.stopNow();

    EXPECT_TRUE(report.sent());
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(stopper.stopsBegun(), 1UL);
}

TEST(RoofStopper, AFailedStopSaysWhyFromThePort) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.stop.result = ResultCode::CommandFailed;
    dome.stop.portFailure = "write failed: Input/output error";
    StopRequest request;
    RoofStopper stopper(dome, wire, request);

    const StopReport report = stopper.stopNow();

    EXPECT_FALSE(report.sent());
    EXPECT_EQ(report.reason, "write failed: Input/output error");
    EXPECT_NE(report.sentence().find("stop it by hand"), std::string::npos) << report.sentence();
}

// A stop asked for before the stopper was made (a Ctrl-C during the link) still goes out.
TEST(RoofStopper, ARequestRaisedBeforeItWasMadeIsCarriedOut) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.stop = answered();
    StopRequest request;
    request.raise();
    RoofStopper stopper(dome, wire, request);

    const std::optional<StopReport> sent = stopper.stopBegunAfter(0);

    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->sent());
    EXPECT_EQ(dome.stopCalls, 1);
}

// Only a stop begun after the mark counts: one sent before a move began did not stop it.
TEST(RoofStopper, AStopBegunBeforeTheMarkDoesNotCount) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.stop = answered();
    StopRequest request;
    RoofStopper stopper(dome, wire, request);
    (void)stopper.stopNow();
    const RoofStopper::StopMark mark = stopper.stopsBegun();

    EXPECT_FALSE(stopper.stopBegunAfter(mark).has_value());
    request.clear();
    EXPECT_FALSE(stopper.stopBegunAfter(mark).has_value()) << "a cleared request sends nothing";
    EXPECT_EQ(dome.stopCalls, 1);

    request.raise();
    const std::optional<StopReport> second = stopper.stopBegunAfter(mark);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(dome.stopCalls, 2);
}

// Each signal that ends a move raises the request and leaves the process running, however
// often it comes: none takes the default course of ending it before the stop is out.
TEST(StopSignals, EverySignalRaisesTheRequestAndNoneEndsTheProcess) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.stop = answered();
    StopRequest request;
    StopSignals::install(request);
    RoofStopper stopper(dome, wire, request);

    for (const int number : {SIGINT, SIGINT, SIGTERM, SIGHUP}) {
        request.clear();
        const RoofStopper::StopMark mark = stopper.stopsBegun();
        ASSERT_EQ(::raise(number), 0);
        EXPECT_TRUE(request.raised()) << number;
        const std::optional<StopReport> sent = stopper.stopBegunAfter(mark);
        ASSERT_TRUE(sent.has_value()) << number;
        EXPECT_TRUE(sent->sent());
    }
    EXPECT_EQ(dome.stopCalls, 4);
    // A reader that went away is no reason to end a host while the roof moves.
    ASSERT_EQ(::raise(SIGPIPE), 0);
}

}  // namespace

}  // namespace yorl
