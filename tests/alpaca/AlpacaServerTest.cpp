// yorl-alpaca end to end: the real server loads the real libYORL and drives a real yorl-sim over
// a pseudo-terminal; the tests speak plain HTTP and UDP to it, as an Alpaca client does.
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

#include "AlpacaRig.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kNotImplemented = 0x400;
constexpr int kNotConnected = 0x407;
constexpr int kInvalidOperation = 0x40B;
constexpr int kActionNotImplemented = 0x40C;

constexpr int kOpen = 0;
constexpr int kClosed = 1;
constexpr int kOpening = 2;
constexpr int kClosing = 3;
constexpr int kError = 4;

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(AlpacaServer, DiscoveryAnswersWithTheHttpPortAndIgnoresOtherDatagrams) {
    AlpacaRig rig;
    rig.start({"--sim"});
    const auto answer = askByUdp(rig.discoveryPort(), "alpacadiscovery1", 5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(json::parse(*answer), json({{"AlpacaPort", rig.httpPort()}}));
    EXPECT_FALSE(askByUdp(rig.discoveryPort(), "alpacadiscovery2x", 300ms).has_value());
    EXPECT_FALSE(askByUdp(rig.discoveryPort(), "hello", 300ms).has_value());
}

TEST(AlpacaServer, ManagementApiNamesThreeDevicesWhoseUniqueIdsSurviveARestart) {
    AlpacaRig rig;
    rig.start({"--sim"});
    EXPECT_EQ(rig.get("/management/apiversions", "ClientTransactionID=3").json()["Value"],
              json::array({1}));
    const json description = rig.get("/management/v1/description").json()["Value"];
    EXPECT_EQ(description["ServerName"], "yorl-alpaca");
    EXPECT_FALSE(description["ManufacturerVersion"].get<std::string>().empty());
    const auto idsByType = [](const AlpacaRig& server) {
        const json devices = server.get("/management/v1/configureddevices").json()["Value"];
        std::map<std::string, std::string> ids;
        for (const json& device : devices) {
            EXPECT_EQ(device["DeviceNumber"], 0) << device.dump();
            EXPECT_FALSE(device["DeviceName"].get<std::string>().empty()) << device.dump();
            ids[device["DeviceType"]] = device["UniqueID"];
        }
        EXPECT_EQ(devices.size(), ids.size()) << "one device of each type";
        return ids;
    };
    const std::map<std::string, std::string> ids = idsByType(rig);
    ASSERT_EQ(ids.size(), 3u);
    std::set<std::string> distinct;
    for (const char* type : {"Dome", "SafetyMonitor", "Switch"}) {
        ASSERT_EQ(ids.count(type), 1u) << type;
        EXPECT_EQ(ids.at(type).size(), 36u) << type;
        distinct.insert(ids.at(type));
    }
    EXPECT_EQ(distinct.size(), 3u) << "each device has an ID of its own";

    ASSERT_EQ(rig.stop(), 0);
    rig.start({"--sim"});
    EXPECT_EQ(idsByType(rig), ids);

    AlpacaRig other;
    other.start({"--sim"});
    for (const auto& [type, id] : idsByType(other)) EXPECT_NE(id, ids.at(type)) << type;
}

TEST(AlpacaServer, NothingMovesAndEveryDeviceMemberSaysNotConnectedBeforeAConnect) {
    SimulatedController controller({"--travel", "2"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    for (const char* member : {"shutterstatus", "slewing", "canpark", "devicestate", "athome"}) {
        const json answer = rig.getMember(member).json();
        EXPECT_EQ(answer["ErrorNumber"], kNotConnected) << member;
        EXPECT_FALSE(answer.contains("Value")) << member;
    }
    for (const char* member : {"openshutter", "closeshutter", "abortslew"}) {
        const HttpAnswer answer = rig.putMember(member);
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

TEST(AlpacaServer, ARoofThatGoesUnsafeMidMoveIsStoppedAndReadsErrorWithTheReason) {
    SimulatedController controller({"--travel", "60"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());
    const std::size_t before = controller.lineCount();
    controller.process().writeInput("unsafe\n");
    // The server's next poll reads unsafe, ends the move and releases the drive.
    EXPECT_TRUE(controller.waitFor("stop pair", 10s, before).has_value())
        << controller.process().out();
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

// Bad values and wrongly cased form names are refused with HTTP 400 before anything else is
// looked at: before the connection, and before a member the roof does not have.
TEST(AlpacaServer, BadParametersAreRefusedWithHttp400BeforeNotConnectedOrNotImplemented) {
    AlpacaRig rig;
    rig.start({"--sim"});
    struct Case {
        const char* member;
        const char* form;
    };
    const Case refused[] = {
        {"connected", "Connected=maybe"},
        {"connected", "connected=true"},
        {"connected", ""},
        {"slewtoazimuth", "Azimuth=north"},
        {"slewtoazimuth", "azimuth=10"},
        {"slewtoazimuth", "Azimuth="},
        {"slewtoazimuth", "Azimuth=nan"},
        {"slewtoazimuth", "Azimuth=1e999"},
        {"synctoazimuth", "Azimuth=0x10"},
        {"slewtoaltitude", "altitude=10"},
        {"slaved", "Slaved=yes"},
        {"slaved", "slaved=true"},
        {"action", "Parameters="},
        {"commandblind", "Command=x"},
        {"commandbool", "Command=x&Raw=sure"},
        {"commandstring", "Raw=true"},
    };
    const auto checkAll = [&](const char* when) {
        for (const Case& c : refused) {
            const HttpAnswer answer = rig.putMember(c.member, c.form);
            EXPECT_EQ(answer.status, 400) << when << ": " << c.member << " " << c.form;
            EXPECT_TRUE(holds(answer.contentType, "text/plain")) << answer.contentType;
            EXPECT_FALSE(answer.body.empty());
        }
    };
    checkAll("not connected");
    rig.connect();
    checkAll("connected");

    // The same members with good values: the roof answers in the body, HTTP 200.
    const Case accepted[] = {
        {"slewtoazimuth", "Azimuth=10"},
        {"synctoazimuth", "Azimuth=-5.5"},
        {"slewtoaltitude", "Altitude=45"},
        {"slaved", "Slaved=false"},
        {"commandblind", "Command=x&Raw=true"},
        {"findhome", ""},
        {"park", ""},
        {"setpark", ""},
    };
    for (const Case& c : accepted) {
        const HttpAnswer answer = rig.putMember(c.member, c.form);
        EXPECT_EQ(answer.status, 200) << c.member;
        EXPECT_EQ(answer.json()["ErrorNumber"], kNotImplemented) << c.member << " " << answer.body;
    }
    const json action = rig.putMember("action", "Action=Dance&Parameters=").json();
    EXPECT_EQ(action["ErrorNumber"], kActionNotImplemented);
    for (const char* member : {"azimuth", "altitude"}) {
        EXPECT_EQ(rig.getMember(member).json()["ErrorNumber"], kNotImplemented) << member;
    }
}

TEST(AlpacaServer, QueryNamesMatchInAnyCaseFormNamesOnlyAsWrittenAndTransactionsAreCounted) {
    AlpacaRig rig;
    rig.start({"--sim"});
    EXPECT_EQ(rig.getMember("name", "clienttransactionid=77").json()["ClientTransactionID"], 77);
    EXPECT_EQ(rig.getMember("name", "CLIENTTRANSACTIONID=78").json()["ClientTransactionID"], 78);
    EXPECT_EQ(rig.putMember("connect", "ClientTransactionID=79").json()["ClientTransactionID"], 79);
    // A wrongly cased form name is no ClientTransactionID at all.
    EXPECT_EQ(rig.putMember("connect", "clienttransactionid=80").json()["ClientTransactionID"], 0);
    EXPECT_EQ(rig.getMember("connected", "Connected=x").json()["Value"], true)
        << "a GET ignores parameters it does not take";
    // Values that are no unsigned 32-bit number are answered as none.
    for (const char* bad : {"-1", "abc", "4294967296", ""}) {
        const HttpAnswer answer = rig.getMember("name", std::string("ClientTransactionID=") + bad);
        EXPECT_EQ(answer.status, 200) << bad;
        EXPECT_EQ(answer.json()["ClientTransactionID"], 0) << bad;
    }
    std::uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t server =
            rig.getMember(i % 2 ? "slewing" : "description").json()["ServerTransactionID"];
        EXPECT_GT(server, last);
        last = server;
    }
    // Paths are lower case, and there is one device.
    for (const char* path : {"/api/v1/dome/0/ShutterStatus", "/api/v1/dome/1/shutterstatus",
                             "/api/v1/telescope/0/shutterstatus", "/api/v1/dome/0/nosuchmember",
                             "/api/v1/Dome/0/name"}) {
        EXPECT_EQ(rig.get(path).status, 400) << path;
    }
    EXPECT_EQ(rig.put("/api/v1/dome/0/shutterstatus", "").status, 400) << "a GET member by PUT";
    EXPECT_EQ(rig.get("/api/v1/dome/0/openshutter").status, 400) << "a PUT member by GET";
}

TEST(AlpacaServer, CommonMembersAndCapabilitiesTellTheTruthAboutARollOffRoof) {
    AlpacaRig rig;
    rig.start({"--sim"});
    EXPECT_EQ(rig.getMember("connecting").json()["Value"], false);
    EXPECT_EQ(rig.getMember("supportedactions").json()["Value"], json::array());
    for (const char* text : {"name", "description", "driverinfo", "driverversion"}) {
        EXPECT_FALSE(rig.getMember(text).json()["Value"].get<std::string>().empty()) << text;
    }
    ASSERT_EQ(rig.putMember("connect").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.getMember("connected").json()["Value"], true);
    EXPECT_EQ(rig.getMember("connecting").json()["Value"], false);
    const std::pair<const char*, bool> capabilities[] = {
        {"cansetshutter", true},   {"canfindhome", false},    {"canpark", false},
        {"cansetaltitude", false}, {"cansetazimuth", false},  {"cansetpark", false},
        {"canslave", false},       {"cansyncazimuth", false}, {"athome", false},
        {"atpark", false},         {"slaved", false},         {"slewing", false},
    };
    for (const auto& [member, value] : capabilities) {
        const json answer = rig.getMember(member).json();
        EXPECT_EQ(answer["ErrorNumber"], 0) << member;
        EXPECT_EQ(answer["Value"], value) << member;
    }
    std::set<std::string> names;
    const json state = rig.getMember("devicestate").json();
    for (const json& entry : state["Value"]) {
        names.insert(entry["Name"].get<std::string>());
        if (entry["Name"] == "ShutterStatus") {
            EXPECT_EQ(entry["Value"], kClosed);
        }
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"AtHome", "AtPark", "ShutterStatus", "Slewing", "TimeStamp"}));
    ASSERT_EQ(rig.putMember("disconnect").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
    ASSERT_EQ(rig.putMember("connected", "Connected=true").json()["ErrorNumber"], 0);
    ASSERT_EQ(rig.putMember("connected", "Connected=False").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
}

TEST(AlpacaServer, ALinkThatFailsIsADriverErrorThatNamesThePort) {
    AlpacaRig rig;
    const std::string missing = rig.folder() + "/no-such-tty";
    rig.start({"--port", missing});
    const json answer = rig.putMember("connected", "Connected=true").json();
    EXPECT_EQ(answer["ErrorNumber"], 0x500);
    EXPECT_TRUE(holds(answer["ErrorMessage"], missing)) << answer.dump();
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
}

TEST(AlpacaServer, TheLoopbackServerRefusesRequestsNamedForAnotherHost) {
    AlpacaRig rig;
    rig.start({"--sim"});
    EXPECT_EQ(rig.get("/management/apiversions", "", {{"Host", "attacker.example"}}).status, 403);
    EXPECT_EQ(rig.get("/", "", {{"Host", "attacker.example:80"}}).status, 403);
    EXPECT_EQ(rig.get("/management/apiversions", "",
                      {{"Host", "localhost:" + std::to_string(rig.httpPort())}})
                  .status,
              200);
}

TEST(AlpacaServer, ThePageIsServedWholeAndNeedsNothingFromElsewhere) {
    AlpacaRig rig;
    rig.start({"--sim"});
    for (const char* path : {"/", "/setup/v1/dome/0/setup"}) {
        const HttpAnswer page = rig.get(path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_TRUE(holds(page.contentType, "text/html")) << page.contentType;
        EXPECT_TRUE(holds(page.body, "id=\"stop\"")) << path;
        EXPECT_FALSE(holds(page.body, "http://")) << path;
        EXPECT_FALSE(holds(page.body, "https://")) << path;
        EXPECT_TRUE(holds(page.body, "name=\"viewport\"")) << path;
        // Every part of the page was put in its place by the build, none left to be fetched.
        EXPECT_FALSE(holds(page.body, "<!-- part")) << path;
    }
}

TEST(AlpacaServer, ThePortSettingIsStoredForTheNextLinkUnlessFixedForTheRun) {
    AlpacaRig rig;
    rig.start({});
    const json stored = rig.put("/setup/v1/dome/0/port", "Port=%2Fdev%2FttyUSB7").json();
    EXPECT_EQ(stored["ok"], true) << stored.dump();
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["port"], "/dev/ttyUSB7");
    const json bad = rig.put("/setup/v1/dome/0/port", "Port=%2Fdev%2Ftty%0A").json();
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["port"], "/dev/ttyUSB7");
    ASSERT_EQ(rig.stop(), 0);

    // The next start links there.
    rig.start({});
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["port"], "/dev/ttyUSB7");
    ASSERT_EQ(rig.stop(), 0);

    rig.start({"--sim"});
    const json fixed = rig.put("/setup/v1/dome/0/port", "Port=%2Fdev%2FttyUSB1").json();
    EXPECT_EQ(fixed["ok"], false);
    EXPECT_TRUE(holds(fixed["message"], "fixed for this run")) << fixed.dump();
}

}  // namespace
