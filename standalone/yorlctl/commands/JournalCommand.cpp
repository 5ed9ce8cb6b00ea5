// journal: a journal's events as a table, from a time on.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "CommandContext.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "JournalReading.h"
#include "ShownText.h"

namespace yorl {

// Reads all the files first and prints afterwards. A bad time or a file that cannot be opened
// therefore ends the command before any event is shown.
void runJournal(CommandContext& context) {
    const Options& options = context.options;
    if (!options.journalToShow) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "journal needs the FILE to show, such as yorlctl journal roof.jsonl\n"
                      "see 'yorlctl help journal'");
    }
    // Stays empty without --since, and then no entry is filtered out.
    std::optional<std::int64_t> since;
    if (options.journalSince) {
        // Milliseconds since the epoch, the unit of the entries' utcMs, so the two can be compared
        // directly below.
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        since = readSinceTime(*options.journalSince, now);
        if (!since) {
            throw Failure(ExitStatus::kUsageOrSetup,
                          "--since " + printableText(*options.journalSince) +
                              ": give an age such as 30m, 2h or 1d, or an ISO time such as "
                              "2026-01-01T21:30 (UTC unless it names its zone)");
        }
    }
    // The two lists grow together: entries holds the parsed events for the table, lines the same
    // events as they stand in the file, for --json.
    std::vector<JournalEntry> entries;
    std::vector<std::string> lines;
    std::size_t unreadable = 0;
    for (const std::string& file : journalFiles(*options.journalToShow, options.journalAll)) {
        // Binary, so that Windows neither translates line ends nor takes a Ctrl-Z byte for the end
        // of the file.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw Failure(ExitStatus::kOperationFailed,
                          "the journal " + printableText(file) + " cannot be read");
        }
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const std::optional<JournalEntry> entry = readJournalLine(line);
            if (!entry) {
                // Counted before the time filter, since a line that cannot be read has no time to
                // compare. The count runs over all the files.
                ++unreadable;
                continue;
            }
            // An entry at exactly the given time is kept.
            if (since && entry->utcMs < *since) continue;
            entries.push_back(*entry);
            lines.push_back(line);
        }
    }
    if (options.json) {
        // The journal's own lines go out unchanged, not rebuilt from the parsed entries, so
        // nothing the parser ignores is lost.
        for (const std::string& line : lines) context.console.line(line);
    } else {
        for (const std::string& line : journalTable(entries)) context.console.line(line);
    }
    // A line cut short by a full disk, or one that is no journal's, is passed over and said.
    if (unreadable > 0) {
        context.console.error(
            std::to_string(unreadable) + (unreadable == 1 ? " line is" : " lines are") +
            " not a journal's and " + (unreadable == 1 ? "was" : "were") + " passed over");
    }
}

}  // namespace yorl
