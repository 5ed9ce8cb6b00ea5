// The stop as every host sends it: asked for from anywhere, sent at once from a thread of its own.
#include "RoofStopper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

// A stopper on a scripted dome whose stop the controller answers; a test makes the stopper when
// the request stands as it wants it.
class Stopper : public ::testing::Test {
protected:
    Stopper() { dome.stop = answered(); }

    RoofStopper& start() { return made.emplace(dome, wire, request); }

    WireMonitor wire{nullptr};
    ScriptedDome dome{wire};
    StopRequest request;
    std::optional<RoofStopper> made;  // last, so that it ends before what it uses
};

TEST_F(Stopper, StopNowSendsTheStopOnceAndReportsIt) {
    RoofStopper& stopper = start();

    const StopReport report = stopper.stopNow();

    EXPECT_TRUE(report.sent());
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(stopper.stopsBegun(), 1UL);
}

TEST_F(Stopper, AFailedStopSaysWhyFromThePort) {
    dome.stop.result = ResultCode::CommandFailed;
    dome.stop.portFailure = "write failed: Input/output error";
    RoofStopper& stopper = start();

    const StopReport report = stopper.stopNow();

    EXPECT_FALSE(report.sent());
    EXPECT_EQ(report.reason, "write failed: Input/output error");
    EXPECT_NE(report.sentence().find("stop it by hand"), std::string::npos) << report.sentence();
}

// A stop asked for before the stopper was made (a Ctrl-C during the link) still goes out.
TEST_F(Stopper, ARequestRaisedBeforeItWasMadeIsCarriedOut) {
    request.raise();
    RoofStopper& stopper = start();

    const std::optional<StopReport> sent = stopper.stopBegunAfter(0);

    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->sent());
    EXPECT_EQ(dome.stopCalls, 1);
}

// Only a stop begun after the mark counts: one sent before a move began did not stop it.
TEST_F(Stopper, AStopBegunBeforeTheMarkDoesNotCount) {
    RoofStopper& stopper = start();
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

// A second Ctrl-C while the stop waits for the driver hurries nothing into a second stop pair:
// the stop on its way answers it. A request after that stop is over gets a stop of its own.
TEST_F(Stopper, RequestsWhileAStopIsOnItsWayAreAnsweredByIt) {
    RoofStopper& stopper = start();
    dome.closeStopGate();

    request.raise();
    ASSERT_TRUE(dome.waitForStopAtGate(std::chrono::seconds(20)));
    request.raise();
    request.raise();
    dome.openStopGate();
    const std::optional<StopReport> first = stopper.stopBegunAfter(0);

    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(stopper.stopsBegun(), 1UL);
    EXPECT_TRUE(stopper.stopNow().sent());
    EXPECT_EQ(dome.stopCalls, 2) << "a request after the stop was over was not carried out";
    EXPECT_EQ(dome.holdsThatRanOut, 0);
}

// A client's stop asked for while one is on its way waits for that one, and does not hang.
TEST_F(Stopper, StopNowWhileAStopIsOnItsWayWaitsForIt) {
    RoofStopper& stopper = start();
    dome.closeStopGate();
    request.raise();
    ASSERT_TRUE(dome.waitForStopAtGate(std::chrono::seconds(20)));

    std::thread gate([this] {
        std::this_thread::sleep_for(50ms);
        dome.openStopGate();
    });
    const StopReport report = stopper.stopNow();
    gate.join();

    EXPECT_TRUE(report.sent());
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(dome.holdsThatRanOut, 0);
}

// A stop raised on another thread (a reader of the clients' input) is reported to the thread that
// handles the request later from that very stop, which is not sent twice; a raise after it was
// sent gets a stop of its own.
TEST_F(Stopper, StopAnsweringReportsTheStopThatARaiseOnAnotherThreadStarted) {
    dome.stop.result = ResultCode::CommandFailed;
    dome.stop.portFailure = "write failed: Input/output error";
    RoofStopper& stopper = start();
    unsigned raise = 0;
    std::thread reader([&] {
        request.raise();
        raise = request.raises();
    });
    reader.join();

    const StopReport report = stopper.stopAnswering(raise);

    EXPECT_FALSE(report.sent());
    EXPECT_EQ(report.reason, "write failed: Input/output error");
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(stopper.stopAnswering(raise).reason, report.reason) << "asked again, it is the same";
    EXPECT_EQ(dome.stopCalls, 1);

    dome.stop = answered();
    request.raise();
    EXPECT_TRUE(stopper.stopAnswering(request.raises()).sent());
    EXPECT_EQ(dome.stopCalls, 2);
}

// A raise that comes while a stop is on its way is answered by that stop: the stop pair goes out
// once, and the wait for the later raise ends with it.
TEST_F(Stopper, StopAnsweringARaiseThatCameWhileAStopWasOnItsWay) {
    RoofStopper& stopper = start();
    dome.closeStopGate();
    request.raise();
    ASSERT_TRUE(dome.waitForStopAtGate(std::chrono::seconds(20)));
    request.raise();
    const unsigned raise = request.raises();

    std::thread gate([this] {
        std::this_thread::sleep_for(50ms);
        dome.openStopGate();
    });
    const StopReport report = stopper.stopAnswering(raise);
    gate.join();

    EXPECT_TRUE(report.sent());
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(dome.holdsThatRanOut, 0);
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

// The pipes a child host reports its steps on: 'R' when its signals are routed, 'S' when the
// stop begins, 'D' when it is done; the gate holds the stop until the test opens it.
int stepsOut = -1;
int gateIn = -1;

void reportStep(char step) {
    (void)!::write(stepsOut, &step, 1);
}

void stopBehindTheGate() {
    reportStep('S');
    char open = 0;
    (void)!::read(gateIn, &open, 1);
    reportStep('D');
}

char nextStep(int from) {
    char step = 0;
    return ::read(from, &step, 1) == 1 ? step : '\0';
}

// A host that ends after the stop ends only once the stop is done, with 128 + the signal that
// ended it, whatever other signals come while the stop is on its way.
TEST(StopSignals, AHostThatEndsAfterTheStopEndsOnlyOnceTheStopIsDone) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        int steps[2];
        int gate[2];
        ASSERT_EQ(::pipe(steps), 0);
        ASSERT_EQ(::pipe(gate), 0);
        const pid_t host = ::fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            stepsOut = steps[1];
            gateIn = gate[0];
            StopSignals::installEndingAfterStop(stopBehindTheGate);
            reportStep('R');
            for (;;) ::pause();
        }
        ::close(steps[1]);
        ::close(gate[0]);
        EXPECT_EQ(nextStep(steps[0]), 'R') << number;
        ASSERT_EQ(::kill(host, number), 0);
        EXPECT_EQ(nextStep(steps[0]), 'S') << number;
        // More signals while the stop is on its way: none may end the host before it is done.
        ASSERT_EQ(::kill(host, SIGINT), 0);
        ASSERT_EQ(::kill(host, SIGTERM), 0);
        const char open = 'o';
        ASSERT_EQ(::write(gate[1], &open, 1), 1);
        EXPECT_EQ(nextStep(steps[0]), 'D') << number;
        int status = 0;
        ASSERT_EQ(::waitpid(host, &status, 0), host);
        ASSERT_TRUE(WIFEXITED(status)) << number << " ended the host by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + number);
        ::close(steps[0]);
        ::close(gate[1]);
    }
}

}  // namespace

}  // namespace yorl
