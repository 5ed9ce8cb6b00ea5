// The INDI driver's stops: before a disconnect or the driver's end, what a client sees after an
// abort, and a stop asked for behind a backlog of requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include "IndiRig.h"
#include "IndiRoofFixture.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST_F(IndiRoofTest, DisconnectingDuringAMoveStopsTheRoofFirst) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    const std::size_t from = simulatorLines();
    set("CONNECTION.DISCONNECT=On");
    const auto stop = simulator_->waitForLine("stop pair", kSimulatorWait, from);
    const auto dropped = simulator_->waitForLine("line dropped", kSimulatorWait, from);
    ASSERT_TRUE(stop.has_value());
    ASSERT_TRUE(dropped.has_value());
    // The stop went out while the line was still up.
    const auto lines = simulator_->outLines();
    const auto at = [&](const std::string& event) {
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == event) return i;
        }
        return lines.size();
    };
    EXPECT_LT(at("stop pair"), at("line dropped"));
}

// However the driver is told to end while the roof moves, the stop pair goes out first.
struct EndingCase {
    const char* name;
    int signal;
    bool toServer;  // the server is killed, so that the driver's input closes
};

void PrintTo(const EndingCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofEndingTest : public IndiRoofTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(IndiRoofEndingTest, StopsAMovingRoofBeforeItEnds) {
    start({"--travel", "60"});
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    const std::size_t from = simulatorLines();
    const pid_t driver = server_->driverPid("indi_yorl_roof");
    ASSERT_GT(driver, 0);
    ::kill(GetParam().toServer ? server_->pid() : driver, GetParam().signal);
    EXPECT_TRUE(simulatorSays("stop pair", from)) << server_->log();
}

INSTANTIATE_TEST_SUITE_P(Ways, IndiRoofEndingTest,
                         ::testing::Values(EndingCase{"Terminated", SIGTERM, false},
                                           EndingCase{"Interrupted", SIGINT, false},
                                           EndingCase{"InputClosed", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What one client sees of the roof's properties, message by message: each property's state and
// each element's value, as the driver's definitions and updates leave them.
class ClientView {
public:
    // Applies every whole message in traffic, in order; after each, check runs on the view.
    template <typename Check>
    void apply(const std::string& traffic, Check check) {
        static const std::regex message(
            "<(def|set)(Text|Number|Switch|Light)Vector\\b([^>]*)>([^]*?)</\\1\\2Vector>");
        static const std::regex member(
            "<(?:def|one)(?:Text|Number|Switch|Light)\\b[^>]*\\bname=\"([^\"]*)\"[^>]*>([^<]*)<");
        for (auto it = std::sregex_iterator(traffic.begin(), traffic.end(), message);
             it != std::sregex_iterator(); ++it) {
            const std::string attributes = (*it)[3].str();
            const std::string property = attributeOf(attributes, "name");
            const std::string state = attributeOf(attributes, "state");
            if (!state.empty()) values_[property]["_STATE"] = state;
            const std::string body = (*it)[4].str();
            for (auto item = std::sregex_iterator(body.begin(), body.end(), member);
                 item != std::sregex_iterator(); ++item) {
                values_[property][(*item)[1].str()] = trimmed((*item)[2].str());
            }
            check(property);
        }
    }

    std::string operator()(const std::string& property, const std::string& element) const {
        const auto found = values_.find(property);
        if (found == values_.end()) return "(undefined)";
        const auto value = found->second.find(element);
        return value == found->second.end() ? "(undefined)" : value->second;
    }

private:
    static std::string attributeOf(const std::string& attributes, const std::string& name) {
        const std::regex pattern("\\b" + name + "=\"([^\"]*)\"");
        std::smatch found;
        return std::regex_search(attributes, found, pattern) ? found[1].str() : "";
    }

    static std::string trimmed(const std::string& text) {
        const auto begin = text.find_first_not_of(" \t\r\n");
        if (begin == std::string::npos) return "";
        return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
    }

    std::map<std::string, std::map<std::string, std::string>> values_;
};

// After an abort during a move, the driver shows the roof from a status read after the stop
// pair, or plainly as between its limits: never the reply from before the stop. The stop comes
// while a poll waits on a late reply, so the last reply the driver read says "moving".
TEST_F(IndiRoofTest, AfterAnAbortTheRoofIsShownFromAReadAfterTheStop) {
    start({"--travel", "60"});
    set("POLLING_PERIOD.PERIOD_MS=100");
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(simulatorSays("roof opening"));
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));
    RawIndiClient client(port_);
    client.send("<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n");
    std::string before;
    ASSERT_TRUE(client.readUntil("ROOF_CONTROLLER", std::chrono::seconds(10), before));
    before += client.readBurst(milliseconds(300), std::chrono::seconds(5));
    std::size_t from = simulatorLines();
    simulator_->writeInput("status-delay 1500\n");
    ASSERT_TRUE(simulatorSays("status delay 1500 ms", from));
    from = simulatorLines();
    ASSERT_TRUE(simulatorSays("received get#", from));
    before += client.readBurst(milliseconds(300), std::chrono::seconds(5));
    ClientView view;
    view.apply(before, [](const std::string&) {});
    ASSERT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY"), "opened,safe,moving#");

    from = simulatorLines();
    client.send(kAbortRequest);
    std::string after;
    ASSERT_TRUE(client.readUntil("name=\"DOME_ABORT_MOTION\"", std::chrono::seconds(10), after));
    ASSERT_TRUE(simulatorSays("stop pair", from));
    // The first status read after the stop, late as every reply now is.
    ASSERT_TRUE(client.readUntil("opened,safe,unknown#", std::chrono::seconds(20), after)) << after;
    bool answered = false;
    view.apply(after, [&](const std::string& property) {
        // No message after the stop brings back what was read before it.
        if (property == "ROOF_MOTION") {
            EXPECT_NE(view("ROOF_MOTION", "MOVING"), "Busy");
        }
        if (property == "ROOF_CONTROLLER") {
            EXPECT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY").find("moving"), std::string::npos)
                << view("ROOF_CONTROLLER", "LAST_REPLY");
        }
        if (property != "DOME_ABORT_MOTION" || answered) return;
        answered = true;
        // When the abort is answered no status has been read since the stop: the roof is said
        // to be between its limits, and the last reply is none.
        EXPECT_EQ(view("ROOF_MOTION", "BETWEEN"), "Alert");
        EXPECT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY"), "");
        EXPECT_EQ(view("DOME_PARK", "PARK"), "Off");
        EXPECT_EQ(view("DOME_PARK", "UNPARK"), "Off");
        EXPECT_EQ(view("DOME_SHUTTER", "SHUTTER_OPEN"), "On");
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(view("DOME_ABORT_MOTION", "_STATE"), "Ok");
    EXPECT_EQ(view("ROOF_CONTROLLER", "LAST_REPLY"), "opened,safe,unknown#");
    EXPECT_EQ(view("ROOF_MOTION", "BETWEEN"), "Alert");
    EXPECT_EQ(view("DOME_PARK", "_STATE"), "Idle");
}

// A client asks the roof to stop behind a backlog: the stop goes out as soon as the request is
// read, long before the driver gets to it (in less than half that time, however loaded the
// machine), nothing moves the roof after it, and the move it stopped ends as aborted, no fault.
// The request comes during a move, or shortly after a move asked for behind the same backlog,
// which then never reaches the roof.
// New time-outs, which the driver keeps in its configuration file, a file written for each: work
// for its event loop, a second or so for 3,000.
std::string backlog(int timeOuts) {
    std::string backlog;
    for (int i = 0; i < timeOuts; ++i) {
        backlog +=
            "<newNumberVector device=\"YORL Roof\" name=\"ROOF_MOVE_TIMEOUT\"><oneNumber "
            "name=\"SECONDS\">" +
            std::to_string(100 + i % 100) + "</oneNumber></newNumberVector>\n";
    }
    return backlog;
}

struct StopAheadCase {
    const char* name;
    const char* move;     // the request that starts the roof moving first, if any
    std::string request;  // what the client sends behind the backlog
    const char* answer;   // the property whose answer says the driver got to the stop
    std::string settled;  // what holds once it did
};

void PrintTo(const StopAheadCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofStopAheadTest : public IndiRoofTest,
                              public ::testing::WithParamInterface<StopAheadCase> {};

TEST_P(IndiRoofStopAheadTest, TheStopGoesOutBeforeTheDriverGetsToTheRequest) {
    const StopAheadCase& stop = GetParam();
    start({"--travel", "60"});
    connect();
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
    if (stop.move[0] != '\0') {
        set(stop.move);
        ASSERT_TRUE(simulatorSays("roof opening"));
        ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.MOVING") + "==" + std::to_string(kBusy)));
    }
    RawIndiClient client(port_);
    client.send("<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n");
    std::string read;
    ASSERT_TRUE(client.readUntil("ROOF_CONTROLLER", std::chrono::seconds(10), read));
    client.readBurst(milliseconds(300), std::chrono::seconds(5));
    const std::size_t from = simulatorLines();
    const auto sent = Clock::now();
    client.send(backlog(3000) + stop.request);
    auto answered = std::async(std::launch::async, [&] {
        std::string answer;
        const bool came = client.readUntil("name=\"" + std::string(stop.answer) + "\"",
                                           std::chrono::seconds(60), answer);
        return came ? std::optional<Clock::time_point>(Clock::now()) : std::nullopt;
    });
    ASSERT_TRUE(simulatorSays("stop pair", from));
    const auto stopped = Clock::now();
    const std::optional<Clock::time_point> answer = answered.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_LT(stopped - sent, (*answer - sent) / 2)
        << "the stop after " << std::chrono::duration_cast<milliseconds>(stopped - sent).count()
        << " ms, the driver at the request after "
        << std::chrono::duration_cast<milliseconds>(*answer - sent).count() << " ms";
    EXPECT_TRUE(waitUntil(stop.settled));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), "the move was aborted");
    for (std::size_t i = from; i < simulatorLines(); ++i) {
        EXPECT_EQ(simulator_->outLines()[i].find("roof opening"), std::string::npos)
            << simulator_->outLines()[i];
    }
}

const std::string kBetween = operand("ROOF_MOTION.BETWEEN") + "==" + std::to_string(kAlert);

INSTANTIATE_TEST_SUITE_P(
    Requests, IndiRoofStopAheadTest,
    ::testing::Values(
        StopAheadCase{"AbortDuringAMove", "DOME_PARK.UNPARK=On", kAbortRequest, "DOME_ABORT_MOTION",
                      stateIs("DOME_PARK", kIdle) + " && " + kBetween},
        StopAheadCase{"MotionButtonsOffDuringAMove", "DOME_MOTION.DOME_CW=On",
                      "<newSwitchVector device=\"YORL Roof\" name=\"DOME_MOTION\"><oneSwitch "
                      "name=\"DOME_CW\">Off</oneSwitch><oneSwitch "
                      "name=\"DOME_CCW\">Off</oneSwitch></newSwitchVector>\n",
                      "DOME_MOTION", stateIs("DOME_MOTION", kIdle) + " && " + kBetween},
        StopAheadCase{"AbortShortlyAfterAMoveAskedFor", "",
                      switchRequest("DOME_PARK", "UNPARK") + backlog(300) + kAbortRequest,
                      "DOME_ABORT_MOTION",
                      operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
