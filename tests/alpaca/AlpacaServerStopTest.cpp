// yorl-alpaca end to end, the stop: AbortSlew puts the stop pair on the wire at once, whatever
// else is going on, and what a client sees afterwards is read after it; an ending signal stops
// the roof first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(AlpacaServer, AbortSlewMidMovePutsTheStopPairOnTheWireAtOnceAndLeavesTheRoofBetween) {
    SimulatedController controller({"--travel", "60"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
    // A few polls go by, so that the stop meets the server in its ordinary rhythm.
    std::this_thread::sleep_for(1200ms);
    const std::size_t before = controller.lineCount();

    const auto asked = std::chrono::steady_clock::now();
    const HttpAnswer stopped = rig.putMember("abortslew", "ClientTransactionID=4");
    const auto heard = controller.waitFor("stop pair", 10s, before);
    const auto latency = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(heard.has_value()) << controller.process().out();
    EXPECT_EQ(stopped.json()["ErrorNumber"], 0) << stopped.body;
    const auto latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(latency).count();
    ::testing::Test::RecordProperty("stop_latency_ms", static_cast<int>(latencyMs));
    // The controller answers every poll at once here, so the stop waits for nothing: the bound
    // is generous for a loaded machine, and the measured time is recorded above.
    EXPECT_LT(latencyMs, 2000);

    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
    EXPECT_EQ(rig.getMember("shutterstatus").json()["Value"], kError);
    // Once polled, the controller's own words say where it rests: between the limits.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    json status;
    do {
        status = rig.get("/setup/v1/dome/0/status").json();
    } while (status["roof"] != "between" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status["roof"], "between") << status.dump();
    EXPECT_EQ(status["motion"], "stopped");
    EXPECT_EQ(rig.getMember("shutterstatus").json()["Value"], kError);
}

// What a client sees after a stop mid-move is read after the stop pair went out, or says plainly
// that the roof rests between its limits: never the reply from before, which said it moved.
TEST(AlpacaServer, AfterAbortSlewMidMoveTheRoofIsShownFromAStatusReadAfterTheStopPair) {
    SimulatedController controller({"--travel", "60"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
    // Polls go by, each reading the roof on its way.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(holds(rig.get("/setup/v1/dome/0/status").json()["reply"], "moving"));

    ASSERT_EQ(rig.putMember("abortslew").json()["ErrorNumber"], 0);
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    json status;
    std::set<std::string> repliesSeen;
    while (std::chrono::steady_clock::now() < until) {
        const json shutter = rig.getMember("shutterstatus").json();
        status = rig.get("/setup/v1/dome/0/status").json();
        EXPECT_EQ(shutter["Value"], kError);
        EXPECT_EQ(status["slewing"], false) << status.dump();
        EXPECT_EQ(status["roof"], "between") << status.dump();
        EXPECT_EQ(status["motion"], "stopped") << status.dump();
        repliesSeen.insert(status["reply"].get<std::string>());
        if (::testing::Test::HasFailure()) break;
    }
    // Nothing but no reply yet, or the one the controller gave after the stop pair.
    for (const std::string& reply : repliesSeen) {
        EXPECT_TRUE(reply.empty() || reply == "opened,safe,unknown") << reply;
    }
    EXPECT_EQ(status["reply"], "opened,safe,unknown") << status.dump();
    EXPECT_EQ(status["safety"], "safe");
}

// A disconnect that ended the link between AbortSlew's look at it and its stop pair turned a
// stop that could not matter into a DriverError telling the user to stop the roof by hand.
TEST(AlpacaServer, AStormOfConnectsAndDisconnectsNeverMakesAbortSlewADriverError) {
    SimulatedController controller({"--travel", "60", "--boot-delay", "0"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    std::atomic<bool> over{false};
    std::vector<std::thread> storm;
    storm.reserve(3);
    for (int i = 0; i < 3; ++i) {
        storm.emplace_back([&, i] {
            for (int n = 0; !over; ++n) {
                (void)rig.putMember((n + i) % 2 ? "disconnect" : "connect");
            }
        });
    }
    std::map<int, int> answers;
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) {
        const json answer = rig.putMember("abortslew").json();
        ++answers[answer["ErrorNumber"].get<int>()];
    }
    over = true;
    for (std::thread& thread : storm) thread.join();
    std::cout << "AbortSlew answered 0 " << answers[0] << " times, NotConnected "
              << answers[kNotConnected] << " times\n";
    EXPECT_EQ(answers.count(0x500), 0u) << "DriverError";
    EXPECT_GT(answers[0], 0) << "some stops met a link";
    for (const auto& [error, times] : answers) {
        EXPECT_TRUE(error == 0 || error == kNotConnected) << error << " x" << times;
    }
}

// The stop must not wait for a status query that the controller is slow to answer: the poll in
// flight gives way, and the stop pair is on the wire long before the reply would have come.
TEST(AlpacaServer, AbortSlewDoesNotWaitForAPollInFlight) {
    struct Case {
        const char* control;  // what makes the controller slow, said mid-move
        const char* heard;    // the simulator's word that it took it
    };
    // A status reply 4 s late, and one whose 25 bytes come 300 ms apart (7.5 s in all).
    const Case slow[] = {{"status-delay 4000", "status delay"}, {"dribble 300", "dribble"}};
    for (const Case& c : slow) {
        SimulatedController controller({"--travel", "60"});
        AlpacaRig rig;
        rig.start({"--port", controller.device()});
        rig.connect();
        ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
        ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
        controller.process().writeInput(std::string(c.control) + "\n");
        ASSERT_TRUE(controller.waitFor(c.heard, 5s).has_value()) << controller.process().out();
        const std::size_t mark = controller.lineCount();
        // The next poll's query: its reply is now on its slow way.
        ASSERT_TRUE(controller.waitFor("received get#", 5s, mark).has_value()) << c.control;

        const auto asked = std::chrono::steady_clock::now();
        const HttpAnswer stopped = rig.putMember("abortslew");
        const auto heard = controller.waitFor("stop pair", 10s, mark);
        const auto latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - asked)
                                   .count();
        ASSERT_TRUE(heard.has_value()) << c.control << "\n" << controller.process().out();
        EXPECT_EQ(stopped.json()["ErrorNumber"], 0) << stopped.body;
        ::testing::Test::RecordProperty(std::string("stop_latency_ms_") + c.heard,
                                        static_cast<int>(latencyMs));
        std::cout << "stop latency with " << c.control << ": " << latencyMs << " ms\n";
        // Generous for a loaded machine, and still far short of the slow reply.
        EXPECT_LT(latencyMs, 1500) << c.control;
        EXPECT_EQ(rig.getMember("slewing").json()["Value"], false) << c.control;
        // The slow reply still on its way would hold the server's end for seconds.
        controller.process().writeInput("quit\n");
    }
}

// Whatever signal ends the server, and however often it comes, the roof is stopped first.
TEST(AlpacaServer, AnEndingSignalDuringAMoveStopsTheRoofBeforeTheServerEnds) {
    const std::vector<std::vector<int>> endings = {{SIGTERM}, {SIGHUP}, {SIGINT, SIGINT}};
    for (const std::vector<int>& signals : endings) {
        SimulatedController controller({"--travel", "60"});
        AlpacaRig rig;
        rig.start({"--port", controller.device()});
        rig.connect();
        ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
        ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
        const std::size_t before = controller.lineCount();
        for (const int number : signals) rig.process().signal(number);
        EXPECT_EQ(rig.process().waitForExit(20s), 0) << signals.front() << rig.process().err();
        EXPECT_TRUE(controller.waitFor("stop pair", 5s, before).has_value())
            << signals.front() << "\n"
            << controller.process().out();
    }
}

}  // namespace
