#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl {

// Times as ISO-8601 text in UTC, for the journal and for people naming a time. The calendar's
// arithmetic alone, so the same on every system whatever its time zone functions do.

// "2026-01-01T00:00:00.123Z"
std::string isoUtcText(std::int64_t utcMs);
// Reads "2026-01-01", "2026-01-01T21:30", "2026-01-01T21:30:05", with ".123" and a "Z" or a
// "+02:00" after the time if given (a space may stand for the T); a time without a zone is UTC.
std::optional<std::int64_t> readIsoUtc(std::string_view text);

}  // namespace yorl
