// The signals that end yorlctl during a move, with the real yorlctl, libYORL and yorl-sim over a
// real pseudo-terminal: each stops the roof at once, the status is read after the stop, and no
// simulator outlives yorlctl.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ResultCodes.h"
#include "RoofRig.h"
#include "YorlctlEndToEnd.h"

namespace {

using namespace std::chrono_literals;

// The signals that end a move, as a person or a service manager sends them: each stops the
// roof before yorlctl exits, and a second Ctrl-C hurries the end without skipping the stop.
struct EndingSignals {
    const char* name;
    std::vector<int> numbers;
};

void PrintTo(const EndingSignals& signals, std::ostream* out) {
    *out << signals.name;
}

class YorlctlSignalled : public YorlctlEndToEnd,
                         public ::testing::WithParamInterface<EndingSignals> {};

// The simulator's roof at rest between its limits, as it reads once a stop cut its travel short.
constexpr char kRestingBetweenTheLimits[] =
    "after the stop the controller says the roof is at rest between the limits: "
    "\"opened,safe,unknown\"";
// The read after the first stop, given way to a second one.
const std::string kGaveWayToTheSecondStop =
    "where the roof is after the stop is not known: the status read after it failed (206, " +
    std::string(ResultCode::meaning(ResultCode::CommandFailed)) + "): it gave way to another stop";

TEST_P(YorlctlSignalled, StopsTheRoofThenEndsTheSimulatorAndExits) {
    const bool subreaper = becomeSubreaper();
    auto ctl = rig.start({"--sim", "--sim-travel", "10", "--trace", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();

    for (const int number : GetParam().numbers) ctl->signal(number);

    const auto status = ctl->waitForExit(20s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1) << "yorlctl must end on its own, not by the signal";
    CtlRun run;
    run.err = ctl->err();
    EXPECT_TRUE(contains(run.err, "open interrupted; the roof was told to stop")) << run.err;
    const auto wire = run.wire();
    EXPECT_EQ(countSent(wire, "open#"), 1u) << shown(wire);
    // After the stop pair, the status is read once more, and that reading says where the roof
    // is. A second signal may come during that read, which then gives way to a second stop.
    const std::vector<std::string> afterLastStop = sentFromLast(wire, "x#");
    const std::vector<std::string> stopAndRead{"x#", "y#", "get#"};
    if (GetParam().numbers.size() == 1) {
        EXPECT_EQ(countSent(wire, "x#"), 1u) << shown(wire);
        EXPECT_EQ(afterLastStop, stopAndRead) << shown(wire);
        EXPECT_TRUE(contains(run.err, kRestingBetweenTheLimits)) << run.err;
    } else {
        const std::vector<std::string> stopOnly{"x#", "y#"};
        EXPECT_TRUE(afterLastStop == stopAndRead || afterLastStop == stopOnly) << shown(wire);
        EXPECT_TRUE(contains(run.err, kRestingBetweenTheLimits) ||
                    contains(run.err, kGaveWayToTheSecondStop))
            << run.err;
    }
    EXPECT_FALSE(contains(run.err, "moving\"")) << "a reply from before the stop: " << run.err;
    if (!subreaper) GTEST_SKIP() << "the roof was stopped; " << kNoSubreaper;
    EXPECT_TRUE(nothingLeftBehind()) << "yorlctl did not end its simulator";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, YorlctlSignalled,
    ::testing::Values(EndingSignals{"Interrupt", {SIGINT}}, EndingSignals{"Terminate", {SIGTERM}},
                      EndingSignals{"HangUp", {SIGHUP}},
                      EndingSignals{"InterruptTwice", {SIGINT, SIGINT}},
                      EndingSignals{"InterruptThenTerminate", {SIGINT, SIGTERM}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C just after the move went out, before any poll: the status read before the move said the
// roof was closed, which is no longer true; what yorlctl says comes from a read after the stop.
TEST_F(YorlctlEndToEnd, AnInterruptBeforeTheFirstPollSaysWhereTheStopLeftTheRoof) {
    Simulator simulator = rig.startSimulator({"--travel", "10", "--start", "closed"});
    auto ctl = rig.start({"--port", simulator.device, "open"});
    ASSERT_TRUE(simulator.process->waitForLine("received open#", 20s))
        << simulator.process->out() << ctl->err();

    ctl->signal(SIGINT);

    ASSERT_TRUE(simulator.process->waitForLine("stop pair", 20s)) << simulator.process->out();
    const auto status = ctl->waitForExit(20s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(contains(ctl->err(), kRestingBetweenTheLimits)) << ctl->err();
    EXPECT_FALSE(contains(ctl->err(), "closed,safe,not_moving_c")) << ctl->err();
    // The simulator saw the status query after the stop pair.
    const std::vector<std::string> events = simulator.process->outLines();
    const auto stop = std::find_if(events.begin(), events.end(), [](const std::string& line) {
        return contains(line, "stop pair");
    });
    EXPECT_TRUE(std::any_of(stop, events.end(), [](const std::string& line) {
        return contains(line, "received get#");
    })) << simulator.process->out();
}

// Ctrl-C twice while a status reply is late: the second one must not end yorlctl before the stop
// pair is out, however long the poll in flight keeps the driver. Coming while the status after
// the stop is being read (as slow as every reply), it sends the stop again and cuts that read
// short; coming while the first stop is still going out, it is answered by that stop.
TEST_F(YorlctlEndToEnd, ASecondInterruptDuringALatePollStillStopsTheRoof) {
    Simulator simulator = rig.startSimulator({"--travel", "30", "--boot-delay", "20"});
    auto ctl = rig.start({"--port", simulator.device, "--trace", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 30s)) << ctl->out() << ctl->err();
    ASSERT_TRUE(slowTheNextStatusReply(simulator, "status-delay 2000")) << simulator.process->out();
    // The poll now under way waits two seconds on its reply.
    std::this_thread::sleep_for(300ms);

    ctl->signal(SIGINT);
    std::this_thread::sleep_for(300ms);
    ctl->signal(SIGINT);

    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1) << "a second Ctrl-C ended yorlctl\n" << ctl->err();
    CtlRun run;
    run.err = ctl->err();
    EXPECT_TRUE(contains(run.err, "open interrupted; the roof was told to stop")) << run.err;
    const auto wire = run.wire();
    ASSERT_GE(wire.size(), 2u) << shown(wire);
    const std::size_t stops = countSent(wire, "x#");
    EXPECT_TRUE(stops == 1 || stops == 2) << shown(wire);
    EXPECT_EQ(countSent(wire, "y#"), stops) << shown(wire);
    EXPECT_TRUE(contains(run.err, kRestingBetweenTheLimits) ||
                contains(run.err, kGaveWayToTheSecondStop))
        << run.err;
}

// Ctrl-C while a status reply is four seconds late: the stop does not wait for that poll. The
// stop pair reaches the controller long before the reply would have come, and yorlctl ends
// with the move stopped.
TEST_F(YorlctlEndToEnd, AnInterruptDuringALatePollStopsTheRoofBeforeTheReplyComes) {
    Simulator simulator =
        rig.startSimulator({"--travel", "60", "--start", "closed", "--boot-delay", "20"});
    auto ctl = rig.start({"--port", simulator.device, "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 60s)) << ctl->out() << ctl->err();
    ASSERT_TRUE(slowTheNextStatusReply(simulator, "status-delay 4000")) << simulator.process->out();
    // The poll now under way has its reply four seconds off.
    std::this_thread::sleep_for(300ms);

    const auto asked = std::chrono::steady_clock::now();
    ctl->signal(SIGINT);
    const auto stopHeard = simulator.process->waitForLine("received x#", 20s);
    const auto took = std::chrono::steady_clock::now() - asked;

    ASSERT_TRUE(stopHeard) << simulator.process->out();
    // Waiting for the poll would take more than 3.5 s; the bound leaves a loaded machine room.
    EXPECT_LT(took, 2500ms) << "the stop waited for the poll in flight";
    EXPECT_TRUE(simulator.process->waitForLine("received y#", 20s)) << simulator.process->out();
    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(contains(ctl->err(), "open interrupted; the roof was told to stop")) << ctl->err();
}

TEST_F(YorlctlEndToEnd, TheSimulatorDiesWithAKilledYorlctl) {
    if (!becomeSubreaper()) GTEST_SKIP() << kNoSubreaper;
    auto ctl = rig.start({"--sim", "--sim-travel", "10", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();
    ASSERT_EQ(childrenOf(ctl->pid()).size(), 1u) << "yorlctl runs no simulator";

    ctl->signal(SIGKILL);

    const auto status = ctl->waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGKILL);
    EXPECT_TRUE(noOrphansWithin(5s)) << "the simulator outlived a killed yorlctl";
}

}  // namespace
