// A roof session with the journal as its observer, over the real plug-in in virtual time: every
// event becomes a line saying who asked, what went out and what the controller said, and a
// journal that cannot write changes nothing the roof is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Journal.h"
#include "ScratchFolder.h"
#include "SessionRig.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kOpenSafe = "opened,safe,not_moving_o";

// An opening that is stopped by a client halfway, then a look at where the roof came to rest.
void openThenStop(SessionRig& rig) {
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe),
                      ControllerLine::reply("closed,safe,moving"),
                      ControllerLine::reply("opened,safe,not_moving_o")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "ClientID 7 at 127.0.0.1", 60.0).started());
    ASSERT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    ASSERT_TRUE(rig.session->stop("ClientID 8 at 127.0.0.1").sent());
    (void)rig.pollWhenDue();
    (void)rig.session->unlink("ClientID 7 at 127.0.0.1");
}

const std::vector<std::string> kOpenThenStopCommands{"get#", "get#", "open#", "get#", "x#",
                                                     "y#",   "get#", "x#",    "y#"};

TEST(RoofSessionJournal, EveryEventIsALineWithWhoAskedWhatWentOutAndWhatTheControllerSaid) {
    const ScratchFolder folder("yorl-journal");
    const std::string file = (folder.path() / "roof.jsonl").string();
    {
        Journal journal(Journal::toFile(file, Journal::kDefaultMaxBytes, "test"));
        SessionRig rig(SessionRig::defaultSettings(), &journal);
        openThenStop(rig);
        EXPECT_EQ(rig.line->commands(), kOpenThenStopCommands);
        rig.session.reset();
    }
    std::vector<JournalEntry> entries;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::optional<JournalEntry> entry = readJournalLine(line);
        ASSERT_TRUE(entry.has_value()) << line;
        entries.push_back(*entry);
    }
    std::vector<std::string> events;
    for (const JournalEntry& entry : entries) events.push_back(entry.event + " " + entry.who);
    // The link's first reply tells the safety word and the roof's place; the session's own move
    // tells its course, and the read after the stop where the roof came to rest.
    EXPECT_THAT(
        events,
        ElementsAre("link-made test", "safety-changed session", "roof-changed session",
                    "move-asked ClientID 7 at 127.0.0.1", "move-started ClientID 7 at 127.0.0.1",
                    "stop-asked ClientID 8 at 127.0.0.1", "stop-sent ClientID 8 at 127.0.0.1",
                    "roof-changed session", "link-ended ClientID 7 at 127.0.0.1"));
    EXPECT_EQ(entries[1].detail, "the controller's safety word changed to safe");
    EXPECT_EQ(entries[2].detail, "the roof's place changed to closed");
    EXPECT_EQ(entries[2].reply, kClosedSafe);
    EXPECT_EQ(entries[3].host, "session-test");
    EXPECT_EQ(entries[3].detail, "ClientID 7 at 127.0.0.1 asked for the roof to open");
    EXPECT_THAT(entries[4].sent, ElementsAre("get#", "open#"));
    EXPECT_EQ(entries[4].reply, kClosedSafe);
    EXPECT_EQ(entries[4].utcMs, VirtualClock::kStartUtcMs);
    EXPECT_THAT(entries[6].sent, ElementsAre("x#", "y#"));
    EXPECT_EQ(entries[6].reply, "closed,safe,moving");
    EXPECT_EQ(entries[6].utcMs, VirtualClock::kStartUtcMs + 500);
    EXPECT_EQ(entries[7].detail, "the roof's place changed to open");
    EXPECT_EQ(entries[7].utcMs, VirtualClock::kStartUtcMs + 500);
    // The unlink's line carries the reply read after the stop: where the roof came to rest.
    EXPECT_EQ(entries[8].reply, kOpenSafe);
}

TEST(RoofSessionJournal, AJournalOnAFullDiskChangesNothingTheRoofIsSentAndSaysSoOnce) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    std::ostringstream reported;
    Journal::Settings settings = Journal::toFile("/dev/full", Journal::kDefaultMaxBytes, "test");
    settings.problemStream = &reported;
    settings.retryInterval = std::chrono::milliseconds(1);
    Journal journal(settings);
    SessionRig rig(SessionRig::defaultSettings(), &journal);

    openThenStop(rig);

    EXPECT_EQ(rig.line->commands(), kOpenThenStopCommands);
    EXPECT_EQ(rig.session->snapshot().problem, "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (journal.problem().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_THAT(journal.problem(), HasSubstr("No space left on device"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string said = reported.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace

}  // namespace yorl
