// How yorlctl reads a journal back: the time --since names, the rotated files in the order they
// were written, and the table.
#include "JournalReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;

// A fixed now makes each age an exact number of milliseconds.
constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01 00:00 UTC

TEST(JournalReading, SinceIsAnAgeBackFromNowOrAnIsoTime) {
    struct SinceCase {
        const char* text;
        // Empty for a text that must be refused: an age of zero or less, nan, an unknown unit, a
        // unit without a number, or an age as long as 99999d, which is over 270 years.
        std::optional<std::int64_t> utcMs;
    };
    // An ISO time without an offset is read as UTC, so 21:30 on the day before is 2 h 30 min back.
    // With +01:00, 23:30 is 22:30 UTC, which is 90 minutes back.
    const std::vector<SinceCase> cases = {
        {"30m", kNow - 30 * 60000LL},
        {"2h", kNow - 2 * 3600000LL},
        {"1d", kNow - 86400000LL},
        {"90s", kNow - 90000LL},
        {"1.5h", kNow - 5400000LL},
        {"2025-12-31T21:30", kNow - (2 * 60 + 30) * 60000LL},
        {"2025-12-31T23:30+01:00", kNow - 90 * 60000LL},
        {"0h", std::nullopt},
        {"-2h", std::nullopt},
        {"nanh", std::nullopt},
        {"2w", std::nullopt},
        {"h", std::nullopt},
        {"99999d", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const SinceCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readSinceTime(c.text, kNow), c.utcMs);
    }
}

TEST(JournalReading, TheRotatedFilesComeOldestFirstAndOnlyWhenAllAreAsked) {
    const ScratchFolder folder("yorl-journal");
    const std::string file = (folder.path() / "roof.jsonl").string();
    // The current file is made first yet expected last: the order follows the number in the name,
    // where a higher one is older, and not the file times.
    for (const std::string& name : {file, file + ".1", file + ".2"}) std::ofstream(name) << "\n";
    EXPECT_THAT(journalFiles(file, false), ElementsAre(file));
    EXPECT_THAT(journalFiles(file, true), ElementsAre(file + ".2", file + ".1", file));
}

TEST(JournalReading, TheTableLinesUpItsColumnsWhateverTheirWidths) {
    JournalEntry asked;
    // The 123 ms must appear as .123, and the whole minute of the second entry as .000.
    asked.utcMs = kNow + 123;
    asked.host = "yorl-alpaca";
    asked.who = "ClientID 7 at 192.168.1.20";
    asked.event = "move-asked";
    asked.detail = "ClientID 7 at 192.168.1.20 asked for the roof to open";
    JournalEntry reached = asked;
    reached.utcMs = kNow + 60000;
    reached.who = "session";
    reached.event = "move-stopped-short";
    reached.detail = "the roof came to rest short of the open limit";
    // A column is as wide as its widest cell or heading, plus two spaces. The longest who has 26
    // characters, so session, with 7, is followed by 21 spaces. The last column is not padded.
    EXPECT_THAT(
        journalTable({asked, reached}),
        ElementsAre("time                      host         who                         "
                    "event               detail",
                    "2026-01-01T00:00:00.123Z  yorl-alpaca  ClientID 7 at 192.168.1.20  "
                    "move-asked          ClientID 7 at 192.168.1.20 asked for the roof to open",
                    "2026-01-01T00:01:00.000Z  yorl-alpaca  session                     "
                    "move-stopped-short  the roof came to rest short of the open limit"));
}

}  // namespace

}  // namespace yorl
