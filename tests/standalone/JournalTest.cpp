// The journal's file: rotation at its bound, a full disk and a folder that is gone reported once
// and never fatal, the events a full queue turned away counted and noted, and the latest kept in
// memory.
#include "Journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Long enough for a loaded machine; the waits end as soon as what they wait for comes.
constexpr auto kPatience = 20s;

SessionEvent numbered(int n) {
    SessionEvent event;
    event.utcMs = 1767225600000 + n;
    event.host = "journal-test";
    event.kind = SessionEvent::Kind::PollFailed;
    event.who = "session";
    char detail[16];
    (void)std::snprintf(detail, sizeof detail, "event %02d", n);
    event.detail = detail;
    return event;
}

// The details of the events in a journal file, in order, and whether every line read.
std::vector<std::string> detailsIn(const std::filesystem::path& file) {
    std::vector<std::string> details;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::optional<JournalEntry> entry = readJournalLine(line);
        details.push_back(entry ? entry->detail : "unreadable: " + line);
    }
    return details;
}

template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(Journal, RotatesAtItsBoundKeepingTheNewestFilesAndWritesAllThatWasQueuedBeforeItEnds) {
    const ScratchFolder folder("yorl-journal");
    const std::filesystem::path file = folder.path() / "roof.jsonl";
    const std::size_t lineBytes = journalLine(numbered(1)).size();
    Journal::Settings settings;
    settings.path = file.string();
    settings.maxBytes = 3 * lineBytes;
    settings.keptFiles = 2;
    {
        Journal journal(settings);
        for (int n = 1; n <= 11; ++n) journal.sessionEvent(numbered(n));
        // Ends at once: what is queued is written first.
    }
    EXPECT_THAT(detailsIn(file.string() + ".2"), ElementsAre("event 04", "event 05", "event 06"));
    EXPECT_THAT(detailsIn(file.string() + ".1"), ElementsAre("event 07", "event 08", "event 09"));
    EXPECT_THAT(detailsIn(file), ElementsAre("event 10", "event 11"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".3"));
    for (const std::string& name : {file.string(), file.string() + ".1", file.string() + ".2"}) {
        EXPECT_LE(std::filesystem::file_size(name), settings.maxBytes) << name;
    }

    // A line longer than the bound starts a file of its own rather than being lost.
    settings.maxBytes = lineBytes / 2;
    {
        Journal journal(settings);
        journal.sessionEvent(numbered(12));
        journal.sessionEvent(numbered(13));
    }
    EXPECT_THAT(detailsIn(file.string() + ".1"), ElementsAre("event 12"));
    EXPECT_THAT(detailsIn(file), ElementsAre("event 13"));
}

TEST(Journal, AFullDiskIsReportedOnceAndNoEventIsHeldUp) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    std::ostringstream reported;
    Journal::Settings settings = Journal::toFile("/dev/full", 100, "journal-test");
    settings.problemStream = &reported;
    settings.queueCapacity = 4;
    settings.retryInterval = 5ms;
    Journal journal(settings);
    for (int n = 1; n <= 50; ++n) journal.sessionEvent(numbered(n));
    ASSERT_TRUE(eventually([&] { return !journal.problem().empty(); }));
    EXPECT_EQ(journal.problem(),
              "the journal /dev/full cannot be written: write failed: No space left on device");
    // Tries go on; none of them says it again.
    std::this_thread::sleep_for(50ms);
    for (int n = 51; n <= 60; ++n) journal.sessionEvent(numbered(n));
    EXPECT_FALSE(journal.waitUntilWritten(20ms));
    EXPECT_GE(journal.droppedEvents(), 50U);
    EXPECT_EQ(reported.str(),
              "journal-test: the journal /dev/full cannot be written: write failed: No space left "
              "on device; the roof is run as before, and the journal is written again when it "
              "can\n");
    // The device was no file to rotate, whatever the bound.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST(Journal, WritesAgainWhenItCanAndNotesTheEventsTheFullQueueTurnedAway) {
    const ScratchFolder folder("yorl-journal");
    const std::filesystem::path gone = folder.path() / "gone";
    const std::filesystem::path file = gone / "roof.jsonl";
    std::ostringstream reported;
    Journal::Settings settings = Journal::toFile(file.string(), Journal::kDefaultMaxBytes, "test");
    settings.problemStream = &reported;
    settings.queueCapacity = 2;
    settings.retryInterval = 5ms;
    settings.recentCapacity = 100;
    Journal journal(settings);

    journal.sessionEvent(numbered(1));
    ASSERT_TRUE(eventually([&] { return !journal.problem().empty(); }));
    EXPECT_THAT(journal.problem(), HasSubstr("cannot be written: open failed: No such file"));
    // The first waits for the file; two more fill the queue, and the queue turns two away.
    for (int n = 2; n <= 5; ++n) journal.sessionEvent(numbered(n));
    EXPECT_EQ(journal.droppedEvents(), 2U);
    // Memory keeps them all, whatever the file does.
    EXPECT_EQ(journal.recentSince(0).size(), 5U);

    std::filesystem::create_directory(gone);
    ASSERT_TRUE(journal.waitUntilWritten(kPatience));
    ASSERT_TRUE(eventually([&] { return journal.problem().empty(); }));
    journal.sessionEvent(numbered(6));
    ASSERT_TRUE(journal.waitUntilWritten(kPatience));
    EXPECT_THAT(detailsIn(file),
                ElementsAre("event 01", "event 02", "event 03",
                            "2 events were not written: the journal's queue was full", "event 06"));
    std::ifstream in(file);
    std::string line;
    for (int n = 0; n < 4; ++n) std::getline(in, line);
    const std::optional<JournalEntry> note = readJournalLine(line);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->event, kJournalDroppedEvent);
    EXPECT_EQ(note->who, kJournalWho);
    EXPECT_EQ(note->utcMs, numbered(5).utcMs);
    const std::string said = reported.str();
    EXPECT_THAT(said, HasSubstr("test: the journal " + file.string() + " cannot be written"));
    EXPECT_THAT(said, HasSubstr("test: the journal " + file.string() + " is written again\n"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2);
}

TEST(Journal, KeepsTheLatestInMemoryAndHandsThoseFromATimeOn) {
    Journal::Settings settings;
    settings.recentCapacity = 3;
    Journal journal(settings);
    for (int n = 1; n <= 5; ++n) journal.sessionEvent(numbered(n));
    std::vector<std::string> details;
    for (const JournalEntry& entry : journal.recentSince(0)) details.push_back(entry.detail);
    EXPECT_THAT(details, ElementsAre("event 03", "event 04", "event 05"));
    const std::vector<JournalEntry> since = journal.recentSince(numbered(4).utcMs);
    ASSERT_EQ(since.size(), 2U);
    EXPECT_EQ(since.front().detail, "event 04");
    EXPECT_TRUE(journal.recentSince(numbered(6).utcMs).empty());
    // The same events as the journal's own lines, joined into one JSON array.
    const auto lineOf = [](int n) {
        std::string line = journalLine(journalEntry(numbered(n)));
        line.pop_back();
        return line;
    };
    EXPECT_EQ(journal.recentLinesSince(numbered(4).utcMs), "[" + lineOf(4) + "," + lineOf(5) + "]");
    EXPECT_EQ(journal.recentLinesSince(0),
              "[" + lineOf(3) + "," + lineOf(4) + "," + lineOf(5) + "]");
    EXPECT_EQ(journal.recentLinesSince(numbered(6).utcMs), "[]");
    // No file, no problem with one.
    EXPECT_EQ(journal.problem(), "");
    EXPECT_TRUE(journal.waitUntilWritten(0ms));
}

}  // namespace

}  // namespace yorl
