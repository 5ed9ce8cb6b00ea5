/*
 * Turns a "--since" text into a UTC time in milliseconds, works out which files make up a journal,
 * and lays its events out as text columns. The three steps share no state: the caller picks the
 * files, reads and filters their entries, and passes the remaining ones to the table.
 */
#include "JournalReading.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "JournalFile.h"
#include "NumberRange.h"

namespace yorl {

namespace {

// An age of up to ten years: further back than any journal a roof keeps.
constexpr NumberRange kSinceAgeSeconds{0.001, 10 * 366 * 86400.0};

// Longer text is returned whole, never cut; the test also keeps the unsigned subtraction from
// wrapping.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::optional<std::int64_t> readSinceTime(const std::string& text, std::int64_t nowUtcMs) {
    if (text.size() >= 2) {
        const char unit = text.back();
        const double secondsPerUnit = unit == 's'   ? 1.0
                                      : unit == 'm' ? 60.0
                                      : unit == 'h' ? 3600.0
                                      : unit == 'd' ? 86400.0
                                                    : 0.0;
        // A last letter that is no unit leaves 0 here, and the whole text is then tried as an ISO
        // time.
        if (secondsPerUnit > 0.0) {
            const std::optional<double> count = readSeconds(text.substr(0, text.size() - 1));
            if (!count || !kSinceAgeSeconds.holds(*count * secondsPerUnit)) return std::nullopt;
            // For "1.5h", 1.5 * 3600 * 1000 takes 5400000 ms off now.
            return nowUtcMs - static_cast<std::int64_t>(*count * secondsPerUnit * 1000.0);
        }
    }
    return readIsoUtc(text);
}

std::vector<std::string> journalFiles(const std::string& path, bool all) {
    std::vector<std::string> files;
    if (all) {
        std::error_code error;
        int oldest = 0;
        // Counting stops at the first gap: with FILE.1, FILE.2 and FILE.4 present, FILE.4 is left
        // out.
        while (std::filesystem::exists(JournalFile::rotatedName(path, oldest + 1), error)) {
            ++oldest;
        }
        for (int n = oldest; n >= 1; --n) files.push_back(JournalFile::rotatedName(path, n));
    }
    // Last because it is the newest, and added without a check that it exists.
    files.push_back(path);
    return files;
}

std::vector<std::string> journalTable(const std::vector<JournalEntry>& entries) {
    // The starting widths are the lengths of the headings "host", "who" and "event", so a column
    // is never narrower than its title.
    std::size_t hostWidth = 4;
    std::size_t whoWidth = 3;
    std::size_t eventWidth = 5;
    for (const JournalEntry& entry : entries) {
        hostWidth = std::max(hostWidth, entry.host.size());
        whoWidth = std::max(whoWidth, entry.who.size());
        eventWidth = std::max(eventWidth, entry.event.size());
    }
    const std::size_t timeWidth = isoUtcText(0).size();
    std::vector<std::string> lines;
    lines.push_back(padded("time", timeWidth) + "  " + padded("host", hostWidth) + "  " +
                    padded("who", whoWidth) + "  " + padded("event", eventWidth) + "  detail");
    for (const JournalEntry& entry : entries) {
        lines.push_back(isoUtcText(entry.utcMs) + "  " + padded(entry.host, hostWidth) + "  " +
                        padded(entry.who, whoWidth) + "  " + padded(entry.event, eventWidth) +
                        "  " + entry.detail);
    }
    return lines;
}

}  // namespace yorl
