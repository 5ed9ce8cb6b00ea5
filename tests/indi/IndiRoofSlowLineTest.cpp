// The INDI driver on a slow or late controller: its clients are answered and its stops go out
// while a poll waits on the line, and moves go out on late answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>

#include "IndiRig.h"
#include "IndiRoofFixture.h"

namespace {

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
