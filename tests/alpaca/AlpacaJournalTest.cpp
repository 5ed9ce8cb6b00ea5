// yorl-alpaca's journal end to end: the page's call for the roof's latest events and the file of
// --journal hold the same lines, a journal on a full disk is reported without costing the roof
// anything, and the page's own stop shows in it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::vector<json> fileLines(const std::string& path) {
    std::vector<json> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
}

std::vector<std::string> eventsOf(const json& events) {
    std::vector<std::string> names;
    for (const json& event : events) names.push_back(event["event"].get<std::string>());
    return names;
}

const json* firstOf(const json& events, const std::string& name) {
    for (const json& event : events) {
        if (event["event"] == name) return &event;
    }
    return nullptr;
}

TEST(AlpacaJournal, ThePageCallAndTheFileHoldTheSameLinesOfWhoAskedWhatWentOutAndTheVerdict) {
    AlpacaRig rig;
    const std::string file = rig.folder() + "/journal.jsonl";
    rig.start({"--sim", "--sim-travel", "1", "--journal", file});
    ASSERT_EQ(rig.putMember("connected", "Connected=true&ClientID=7").json()["ErrorNumber"], 0);
    ASSERT_EQ(rig.putMember("openshutter", "ClientID=7").json()["ErrorNumber"], 0);
    ASSERT_EQ(rig.waitForShutter(kOpen, 20s), kOpen);

    // The verdict is the session's; the page's call may come a poll before it is taken.
    json events;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        const HttpAnswer answer = rig.get("/setup/v1/dome/0/journal", "since=0");
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json()["journalProblem"], "");
        events = answer.json()["events"];
    } while (firstOf(events, "move-reached") == nullptr &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(eventsOf(events),
              (std::vector<std::string>{"link-made", "safety-changed", "roof-changed", "move-asked",
                                        "move-started", "move-reached"}));
    const json* place = firstOf(events, "roof-changed");
    ASSERT_NE(place, nullptr);
    EXPECT_EQ((*place)["detail"], "the roof's place changed to closed");
    const json* started = firstOf(events, "move-started");
    ASSERT_NE(started, nullptr) << events.dump();
    EXPECT_EQ((*started)["host"], "yorl-alpaca");
    EXPECT_EQ((*started)["who"], "ClientID 7 at 127.0.0.1");
    EXPECT_EQ((*started)["sent"], json::array({"get#", "open#"}));
    EXPECT_EQ((*started)["reply"], "closed,safe,not_moving_c");
    const json* reached = firstOf(events, "move-reached");
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ((*reached)["who"], "session");
    EXPECT_EQ((*reached)["detail"], "the roof is open");
    EXPECT_EQ(rig.get("/setup/v1/dome/0/status").json()["journalProblem"], "");

    // From a time on, by its milliseconds or its ISO text, the time itself included.
    const std::int64_t from = (*started)["utcMs"];
    const json later = rig.get("/setup/v1/dome/0/journal", "since=" + std::to_string(from)).json();
    EXPECT_EQ(eventsOf(later["events"]),
              (std::vector<std::string>{"move-started", "move-reached"}));
    const std::string iso = (*started)["time"];
    EXPECT_EQ(rig.get("/setup/v1/dome/0/journal", "since=" + iso).json()["events"],
              later["events"]);
    EXPECT_EQ(rig.get("/setup/v1/dome/0/journal", "since=" + std::to_string(from + 3600000))
                  .json()["events"],
              json::array());
    const HttpAnswer bad = rig.get("/setup/v1/dome/0/journal", "since=yesterday");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("since=yesterday is no time"), std::string::npos) << bad.body;

    // The file holds the very lines the page was given, then the server's own unlink as it ends.
    ASSERT_EQ(rig.stop(), 0);
    const std::vector<json> lines = fileLines(file);
    ASSERT_GE(lines.size(), events.size() + 1);
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(lines[i], events[i]);
    EXPECT_EQ(lines.back()["event"], "link-ended");
    EXPECT_EQ(lines.back()["who"], "yorl-alpaca");
}

TEST(AlpacaJournal, AJournalOnAFullDiskIsReportedOnceAndTheRoofMovesAllTheSame) {
    AlpacaRig rig;
    rig.start({"--sim", "--sim-travel", "1", "--journal", "/dev/full"});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_EQ(rig.waitForShutter(kOpen, 20s), kOpen);
    const json status = rig.get("/setup/v1/dome/0/status").json();
    EXPECT_EQ(status["journalProblem"],
              "the journal /dev/full cannot be written: write failed: No space left on device");
    const json journal = rig.get("/setup/v1/dome/0/journal").json();
    EXPECT_EQ(journal["journalProblem"], status["journalProblem"]);
    // The page's events are kept in memory whatever the file does.
    EXPECT_NE(firstOf(journal["events"], "move-started"), nullptr) << journal.dump();
    ASSERT_EQ(rig.stop(), 0);
    const std::string err = rig.process().err();
    std::size_t said = 0;
    for (std::size_t at = err.find("cannot be written"); at != std::string::npos;
         at = err.find("cannot be written", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1U) << err;
}

}  // namespace

// With --connect the server holds the link by itself and may move the roof (its guards do): the
// page's own stop reaches the wire though no dome client connected, where AbortSlew cannot.
TEST(AlpacaJournal, ThePagesStopGoesOutOnALinkTheServerHoldsThoughNoDomeClientConnected) {
    AlpacaRig rig;
    rig.start({"--sim", "--connect"});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!rig.get("/setup/v1/dome/0/status").json()["linked"].get<bool>() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(rig.get("/setup/v1/dome/0/status").json()["linked"].get<bool>());
    EXPECT_EQ(rig.putMember("abortslew", "ClientID=7").json()["ErrorNumber"], 0x407);

    const HttpAnswer stopped = rig.put("/setup/v1/dome/0/stop", "");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(stopped.json()["ok"], true) << stopped.body;

    const json events = rig.get("/setup/v1/dome/0/journal", "since=0").json()["events"];
    const json* asked = firstOf(events, "stop-asked");
    ASSERT_NE(asked, nullptr) << events.dump();
    EXPECT_EQ((*asked)["who"].get<std::string>().rfind("the page at 127.0.0.1", 0), 0U)
        << (*asked)["who"];
    const json* sent = firstOf(events, "stop-sent");
    ASSERT_NE(sent, nullptr) << events.dump();
    EXPECT_EQ((*sent)["sent"], json::array({"x#", "y#"}));
    EXPECT_EQ(rig.get("/setup/v1/dome/0/stop").status, 405);
}

TEST(AlpacaJournal, ThePagesStopOnARoofNotLinkedSaysSoAndSendsNothing) {
    AlpacaRig rig;
    rig.start({"--sim"});
    const HttpAnswer stopped = rig.put("/setup/v1/dome/0/stop", "");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(stopped.json()["ok"], false);
    EXPECT_NE(stopped.json()["message"], "");
    const json events = rig.get("/setup/v1/dome/0/journal", "since=0").json()["events"];
    EXPECT_EQ(firstOf(events, "stop-sent"), nullptr) << events.dump();
}
