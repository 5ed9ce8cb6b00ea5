// The driver's journal and notices under a real indiserver, set as a user sets them with INDI's
// command-line clients, against the real libYORL and the roof simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "IndiRig.h"
#include "IndiRoofFixture.h"
#include "LoopbackHttpReceiver.h"

namespace {

using std::chrono::seconds;
using Json = nlohmann::json;

// The journal's lines as they stand, each read as JSON.
std::vector<Json> journalLines(const std::string& path) {
    std::vector<Json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(Json::parse(line, nullptr, false));
    }
    return lines;
}

const Json* findEvent(const std::vector<Json>& lines, const std::string& event,
                      const std::string& who) {
    for (const Json& line : lines) {
        if (line.is_object() && line.value("event", "") == event && line.value("who", "") == who) {
            return &line;
        }
    }
    return nullptr;
}

// Waits, in real time, until the journal's writer has put an event of this kind and who in it.
bool journalGets(const std::string& path, const std::string& event, const std::string& who) {
    const auto until = std::chrono::steady_clock::now() + kMoveWait;
    while (std::chrono::steady_clock::now() < until) {
        if (findEvent(journalLines(path), event, who) != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string shown(const std::vector<Json>& lines) {
    std::string text;
    for (const Json& line : lines) text += line.dump() + "\n";
    return text;
}

// The driver's own fixture, and a second server in the rig's one home, so that it loads what
// the first saved.
class IndiJournalTest : public IndiRoofTest {
protected:
    void startServer() {
        server_ = rig_.startServer({INDI_YORL_ROOF_PATH}, "server");
        port_ = server_->port();
        ASSERT_TRUE(waitUntil(operand("CONNECTION.CONNECT") + "==0", seconds(10)))
            << server_->log();
    }

    // A setting of a text property the driver takes, its state Ok once taken.
    void setTaken(const std::string& assignment) {
        set(assignment);
        const std::string property = assignment.substr(0, assignment.find('.'));
        ASSERT_TRUE(waitUntil(stateIs(property, kOk), seconds(10))) << assignment;
        ASSERT_EQ(value(assignment.substr(0, assignment.find('='))),
                  assignment.substr(assignment.find('=') + 1));
    }

    void disconnect() {
        set("CONNECTION.DISCONNECT=On");
        ASSERT_TRUE(waitUntil(operand("CONNECTION.CONNECT") + "==0"));
    }
};

// A journal set while the roof is linked starts with the next link, and then holds every move
// with the property that asked for it, the commands that went out and the controller's reply;
// a move the mount policy keeps back is in it too, with nothing sent.
TEST_F(IndiJournalTest, TheJournalHoldsEachMoveWithThePropertyThatAskedFromTheNextConnect) {
    start({"--travel", "1"});
    connect();
    const std::string journal = rig_.folder() + "/roof.jsonl";
    setTaken("ROOF_JOURNAL.FILE=" + journal);
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)));
    EXPECT_FALSE(std::filesystem::exists(journal)) << "the journal began before the next connect";

    disconnect();
    connect();
    set("DOME_SHUTTER.SHUTTER_CLOSE=On");
    ASSERT_TRUE(waitUntil(operand("ROOF_MOTION.CLOSED") + "==1 && " + stateIs("DOME_SHUTTER", kOk)))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    // No mount speaks for the policy: it keeps the roof where it is.
    set("MOUNT_POLICY.MOUNT_LOCKS=On");
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kAlert)));
    disconnect();

    const std::string shutter = "INDI client (DOME_SHUTTER)";
    const std::string park = "INDI client (DOME_PARK)";
    const std::string connection = "INDI client (CONNECTION)";
    ASSERT_TRUE(journalGets(journal, "link-ended", connection)) << shown(journalLines(journal));
    const std::vector<Json> lines = journalLines(journal);
    for (const Json& line : lines) {
        ASSERT_TRUE(line.is_object()) << shown(lines);
        EXPECT_EQ(line.value("host", ""), "indi_yorl_roof") << line.dump();
    }
    EXPECT_NE(findEvent(lines, "link-made", connection), nullptr) << shown(lines);
    const Json* asked = findEvent(lines, "move-asked", shutter);
    ASSERT_NE(asked, nullptr) << shown(lines);
    EXPECT_EQ(asked->value("detail", ""), shutter + " asked for the roof to close");
    const Json* started = findEvent(lines, "move-started", shutter);
    ASSERT_NE(started, nullptr) << shown(lines);
    EXPECT_EQ(started->at("sent"), Json::array({"get#", "close#"}));
    EXPECT_EQ(started->value("reply", "").rfind("opened,safe", 0), 0u) << started->dump();
    // The verdict on a poll is the session's own.
    const Json* reached = findEvent(lines, "move-reached", "session");
    ASSERT_NE(reached, nullptr) << shown(lines);
    EXPECT_EQ(reached->value("reply", "").rfind("closed,safe", 0), 0u) << reached->dump();

    const Json* refused = findEvent(lines, "move-refused", park);
    ASSERT_NE(refused, nullptr) << shown(lines);
    EXPECT_EQ(refused->value("detail", ""),
              "open refused: the mount is not parked: the mount policy keeps the roof where it is");
    EXPECT_EQ(refused->at("sent"), Json::array());
    // The opening before the journal was set is not in it.
    EXPECT_EQ(findEvent(lines, "move-started", park), nullptr) << shown(lines);
}

// A move the controller refuses as unsafe reaches the notices' receiver, in the form chosen, with
// the property that asked for it.
TEST_F(IndiJournalTest, ARefusedMoveIsNoticed) {
    yorl::test::LoopbackHttpReceiver receiver;
    start({"--travel", "1", "--unsafe"});
    setTaken("ROOF_NOTIFY.URL=" + receiver.url("/observatory-roof"));
    setTaken("ROOF_NOTIFY.FORMAT=json");
    connect();
    set("DOME_PARK.UNPARK=On");
    ASSERT_TRUE(waitUntil(stateIs("DOME_PARK", kAlert)));

    ASSERT_TRUE(receiver.waitForRequests(1, std::chrono::seconds(30))) << server_->log();
    const yorl::test::LoopbackHttpReceiver::Request notice = receiver.requests().front();
    EXPECT_EQ(notice.method, "POST");
    EXPECT_EQ(notice.target, "/observatory-roof");
    const Json body = Json::parse(notice.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << notice.body;
    EXPECT_EQ(body.value("kind", ""), "move-refused") << notice.body;
    EXPECT_EQ(body.value("who", ""), "INDI client (DOME_PARK)") << notice.body;
    EXPECT_EQ(body.value("host", ""), "indi_yorl_roof") << notice.body;
    EXPECT_EQ(
        body.value("detail", "").rfind("open refused: the controller reports the roof unsafe", 0),
        0u)
        << notice.body;
}

// The settings are saved with the driver's configuration and loaded by the next server; a
// setting the driver cannot use is refused, and neither kept nor saved.
TEST_F(IndiJournalTest, TheSettingsAreSavedAndLoadedAndBadOnesRefused) {
    start({});
    const std::string journal = rig_.folder() + "/nights/roof.jsonl";
    setTaken("ROOF_JOURNAL.FILE=" + journal);
    setTaken("ROOF_JOURNAL.MAX_BYTES=200000");
    setTaken("ROOF_NOTIFY.URL=http://127.0.0.1:8080/observatory-roof");
    setTaken("ROOF_NOTIFY.ON=move-refused,stop-failed");
    setTaken("ROOF_NOTIFY.FORMAT=json");

    for (const char* bad : {"ROOF_JOURNAL.FILE=roof.jsonl", "ROOF_JOURNAL.MAX_BYTES=12",
                            "ROOF_NOTIFY.URL=https://ntfy.sh/roof", "ROOF_NOTIFY.ON=rain",
                            "ROOF_NOTIFY.FORMAT=xml"}) {
        const std::string assignment = bad;
        const std::string property = assignment.substr(0, assignment.find('.'));
        set(assignment);
        EXPECT_TRUE(waitUntil(stateIs(property, kAlert), seconds(10))) << bad;
    }

    server_.reset();
    startServer();
    EXPECT_EQ(value("ROOF_JOURNAL.FILE"), journal);
    EXPECT_EQ(value("ROOF_JOURNAL.MAX_BYTES"), "200000");
    EXPECT_EQ(value("ROOF_NOTIFY.URL"), "http://127.0.0.1:8080/observatory-roof");
    EXPECT_EQ(value("ROOF_NOTIFY.ON"), "move-refused,stop-failed");
    EXPECT_EQ(value("ROOF_NOTIFY.FORMAT"), "json");
}

// A journal whose folder is gone costs the roof nothing: the roof links and moves, and the
// journal's property says why it is not written, once.
TEST_F(IndiJournalTest, AJournalThatCannotBeWrittenIsShownAndTheRoofRunsOn) {
    start({"--travel", "1"});
    RawIndiClient watcher(port_);
    watcher.send("<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n");
    setTaken("ROOF_JOURNAL.FILE=" + rig_.folder() + "/gone/roof.jsonl");
    connect();
    set("DOME_PARK.UNPARK=On");
    EXPECT_TRUE(waitUntil(operand("DOME_PARK.UNPARK") + "==1 && " + stateIs("DOME_PARK", kOk)))
        << value("ROOF_CONTROLLER.LAST_PROBLEM");
    EXPECT_TRUE(waitUntil(stateIs("ROOF_JOURNAL", kAlert)));
    set("DOME_PARK.PARK=On");
    EXPECT_TRUE(waitUntil(operand("DOME_PARK.PARK") + "==1 && " + stateIs("DOME_PARK", kOk)));

    const std::string seen = watcher.readBurst(std::chrono::milliseconds(500), seconds(5));
    const std::string said = "The journal cannot be written";
    const std::size_t first = seen.find(said);
    ASSERT_NE(first, std::string::npos) << seen;
    EXPECT_EQ(seen.find(said, first + 1), std::string::npos) << seen;
}

}  // namespace
