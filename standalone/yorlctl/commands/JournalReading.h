#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JournalLine.h"

namespace yorl {

// How yorlctl reads a journal back for a person: from a time on, the rotated files in order, as
// a table.

// The time "--since" names: an age ("30m", "2h", "1d", "90s", "1.5h") counted back from now, or
// an ISO-8601 time ("2026-01-01T21:30", UTC unless it names its zone); nothing for neither.
std::optional<std::int64_t> readSinceTime(const std::string& text, std::int64_t nowUtcMs);

// The files of a journal in the order they were written: FILE alone, or with all also the
// rotated FILE.N .. FILE.1 that exist before it, oldest first.
std::vector<std::string> journalFiles(const std::string& path, bool all);

// One line an event, in columns: the time in UTC, the host, who asked, the event, what happened.
std::vector<std::string> journalTable(const std::vector<JournalEntry>& entries);

}  // namespace yorl
