// yorlctl's journal end to end: the real yorlctl appends its moves to a journal file against the
// real yorl-sim, two of them at once without mixing their lines, and journal FILE shows a file
// from a time on.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "JournalLine.h"
#include "YorlctlEndToEnd.h"

using namespace std::chrono_literals;

namespace {

// Wall-clock time in the unit of JournalEntry::utcMs. A steady clock would not do, since yorlctl
// compares these times with its own idea of now.
std::int64_t nowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Built with the library's own writer, so a test can compare yorlctl's output with it byte for
// byte. The text ends with its own newline, which is why entries are joined below without a
// separator.
std::string lineAt(std::int64_t utcMs, const std::string& event, const std::string& detail) {
    yorl::JournalEntry entry;
    entry.utcMs = utcMs;
    entry.host = "yorl-alpaca";
    entry.event = event;
    entry.who = "session";
    entry.detail = detail;
    return yorl::journalLine(entry);
}

TEST_F(YorlctlEndToEnd, TwoRunsAppendTheirMovesToOneJournalAtOnceEachLineWhole) {
    const std::string journal = rig.folder() + "/roof.jsonl";
    const std::vector<std::string> open = {"--sim",     "--sim-travel", "1",
                                           "--journal", journal,        "open"};
    // Both runs start before either is waited for, so their moves overlap. Each has a simulator of
    // its own through --sim; the journal is the one thing they share.
    auto first = rig.start(open);
    auto second = rig.start(open);
    ASSERT_EQ(first->waitForExit(RoofRig::kRunTimeout), 0) << first->err();
    ASSERT_EQ(second->waitForExit(RoofRig::kRunTimeout), 0) << second->err();
    const CtlRun abort = rig.run({"--sim", "--journal", journal, "abort"});
    ASSERT_EQ(abort.exitStatus, 0) << abort.err;

    // Events are counted, not compared in order, because the two runs may interleave their lines
    // differently each time. Two opens and one abort give three links, two of each move event and
    // one of each stop event; an event of another name also fails the comparison.
    std::map<std::string, int> events;
    std::vector<std::string> lines = linesOf(fileText(journal));
    for (const std::string& line : lines) {
        const std::optional<yorl::JournalEntry> entry = yorl::readJournalLine(line);
        // An ASSERT, since the entry is dereferenced right after it.
        ASSERT_TRUE(entry.has_value()) << "a line mixed or cut: " << line;
        EXPECT_EQ(entry->host, "yorlctl");
        ++events[entry->event];
        if (entry->event == "move-started") {
            EXPECT_EQ(entry->who, "yorlctl");
            // The entry holds the status query along with the command, and the reply is the status
            // read before the move, kept without the "#" that ends it on the wire.
            EXPECT_EQ(entry->sent, (std::vector<std::string>{"get#", "open#"}));
            EXPECT_EQ(entry->reply, "closed,safe,not_moving_c");
        }
        if (entry->event == "stop-sent") {
            EXPECT_EQ(entry->sent, (std::vector<std::string>{"x#", "y#"}));
        }
    }
    // Each move's link tells where the roof stood; the abort's link, made for the stop alone,
    // reads nothing into the session.
    EXPECT_EQ(events, (std::map<std::string, int>{{"link-made", 3},
                                                  {"safety-changed", 2},
                                                  {"roof-changed", 2},
                                                  {"move-asked", 2},
                                                  {"move-started", 2},
                                                  {"move-reached", 2},
                                                  {"stop-asked", 1},
                                                  {"stop-sent", 1},
                                                  {"link-ended", 3}}));
    // A look at the roof is no move: status leaves the journal as it was.
    const CtlRun status = rig.run({"--sim", "--journal", journal, "status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_EQ(linesOf(fileText(journal)).size(), lines.size());
}

TEST_F(YorlctlEndToEnd, JournalShowsTheEventsFromATimeOnAndTheRotatedFilesFirstWhenAsked) {
    const std::string journal = rig.folder() + "/roof.jsonl";
    const std::int64_t now = nowUtcMs();
    // All ages count from one clock reading: 3 hours, 1 hour and 10 minutes. So "2h" keeps the
    // last two entries and "30m" only the last.
    const std::string older = lineAt(now - 3 * 3600000LL, "move-reached", "the roof is open");
    const std::string hourAgo = lineAt(now - 3600000LL, "move-stopped-short", "came to rest");
    const std::string recent = lineAt(now - 600000LL, "move-reached", "the roof is closed");
    // The rotated file sits beside the journal with ".1" added, and is read only when --all is
    // given.
    std::ofstream(journal + ".1") << older;
    // A line a full disk cut short, then the lines written once the disk had room again.
    std::ofstream(journal) << hourAgo.substr(0, 30) << "\n" << hourAgo << recent;

    const CtlRun sinceTwoHours = rig.run({"journal", journal, "--since", "2h"});
    ASSERT_EQ(sinceTwoHours.exitStatus, 0) << sinceTwoHours.err;
    const std::vector<std::string> shown = linesOf(sinceTwoHours.out);
    // The heading and two entries; the line cut short takes no row.
    ASSERT_EQ(shown.size(), 3U) << sinceTwoHours.out;
    EXPECT_EQ(shown[0],
              "time                      host         who      event               detail");
    EXPECT_EQ(shown[1], yorl::isoUtcText(now - 3600000LL) +
                            "  yorl-alpaca  session  move-stopped-short  came to rest");
    // The widest event sets the column: "move-stopped-short" has 18 characters and two spaces
    // after it, so "move-reached" with 12 gets eight.
    EXPECT_TRUE(contains(shown[2], "move-reached        the roof is closed")) << shown[2];
    // The line passed over is reported on standard error, and the run still ends with 0.
    EXPECT_EQ(sinceTwoHours.err, "yorlctl: 1 line is not a journal's and was passed over\n");

    const CtlRun sinceHalfHour = rig.run({"journal", journal, "--since", "30m", "--json"});
    ASSERT_EQ(sinceHalfHour.exitStatus, 0) << sinceHalfHour.err;
    // With --json the stored line comes out unchanged and without a heading.
    EXPECT_EQ(sinceHalfHour.out, recent);

    const CtlRun sinceIso = rig.run(
        {"journal", journal, "--all", "--json", "--since", yorl::isoUtcText(now - 4 * 3600000LL)});
    ASSERT_EQ(sinceIso.exitStatus, 0) << sinceIso.err;
    // The rotated file goes first, which keeps the output oldest first; the start four hours back
    // takes in the entry three hours old.
    EXPECT_EQ(sinceIso.out, older + hourAgo + recent);
    EXPECT_EQ(rig.run({"journal", journal, "--json"}).out, hourAgo + recent);

    const CtlRun badSince = rig.run({"journal", journal, "--since", "lately"});
    // An age that cannot be read is wrong usage and gives 2, while a journal that cannot be read
    // is a failed run and gives 1.
    EXPECT_EQ(badSince.exitStatus, 2);
    EXPECT_TRUE(contains(badSince.err, "--since lately: give an age such as 30m")) << badSince.err;
    const CtlRun missing = rig.run({"journal", rig.folder() + "/none.jsonl"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_TRUE(contains(missing.err, "cannot be read")) << missing.err;
}

}  // namespace
