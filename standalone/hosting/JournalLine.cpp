#include "JournalLine.h"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace yorl {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back: the calendar's
// arithmetic in integers, the same on every system whatever its time zone functions do.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

using Json = nlohmann::json;

// The journal keeps the bytes it was given, and a reply garbled by a wrong baud rate is no UTF-8:
// each byte goes into the line as the code point of its value, which the writer's ASCII output
// shows as \u00XX above 127, so that every line is valid JSON and reads back to the very bytes.
std::string bytesAsCodePoints(const std::string& bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// And back, from the UTF-8 the JSON library hands out: a code point below 256 is the byte it
// stands for, a larger one (only another writer puts one in) stays as its UTF-8.
std::string codePointsAsBytes(const std::string& utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The library checked the UTF-8, so a lead byte of U+0080 to U+00FF has its second byte.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            bytes += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
        } else {
            bytes += utf8[i];
        }
    }
    return bytes;
}

// A text field: absent is empty, anything but a string makes the line no journal's.
bool readText(const Json& object, const char* key, std::string& field) {
    const auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_string()) return false;
    field = codePointsAsBytes(found->get_ref<const std::string&>());
    return true;
}

std::optional<std::int64_t> readMilliseconds(const Json& value) {
    // A fraction or an exponent makes it no count of milliseconds; the library reads both as a
    // float, and a count past the 64-bit range as one too.
    if (value.is_number_unsigned()) {
        const auto count = value.get<std::uint64_t>();
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(count);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Reads digits standing at text's start, exactly count of them.
std::optional<unsigned> digits(std::string_view& text, std::size_t count) {
    if (text.size() < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool JournalEntry::operator==(const JournalEntry& other) const {
    return utcMs == other.utcMs && host == other.host && event == other.event && who == other.who &&
           detail == other.detail && sent == other.sent && reply == other.reply;
}

JournalEntry journalEntry(const SessionEvent& event) {
    JournalEntry entry;
    entry.utcMs = event.utcMs;
    entry.host = event.host;
    entry.event = eventKindName(event.kind);
    entry.who = event.who;
    entry.detail = event.detail;
    entry.sent = event.sent;
    entry.reply = event.reply;
    return entry;
}

std::string journalLine(const JournalEntry& entry) {
    nlohmann::ordered_json sent = nlohmann::ordered_json::array();
    for (const std::string& command : entry.sent) sent.push_back(bytesAsCodePoints(command));
    // An ordered object, so that the fields stand in the one documented order.
    const nlohmann::ordered_json line = {
        {"utcMs", entry.utcMs},
        {"time", isoUtcText(entry.utcMs)},
        {"host", bytesAsCodePoints(entry.host)},
        {"event", bytesAsCodePoints(entry.event)},
        {"who", bytesAsCodePoints(entry.who)},
        {"detail", bytesAsCodePoints(entry.detail)},
        {"sent", std::move(sent)},
        {"reply", bytesAsCodePoints(entry.reply)},
    };
    // ASCII output, every code point above 126 as \uXXXX. The text is valid UTF-8 by then, so
    // the replacing handler is never used; it keeps the writer from throwing on the session's
    // path should that ever change.
    return line.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
}

std::string journalLine(const SessionEvent& event) {
    return journalLine(journalEntry(event));
}

std::optional<JournalEntry> readJournalLine(std::string_view line) {
    // A field given twice leaves the line saying two things: it is no journal's line. The
    // library would keep the last, so the parse notes the object's own keys as they come.
    std::set<std::string> keys;
    bool keyRepeated = false;
    const Json::parser_callback_t noteKeys =
        [&keys, &keyRepeated](int depth, Json::parse_event_t event, Json& parsed) {
            if (depth == 1 && event == Json::parse_event_t::key &&
                !keys.insert(parsed.get_ref<const std::string&>()).second) {
                keyRepeated = true;
            }
            return true;
        };
    const Json object = Json::parse(line.begin(), line.end(), noteKeys, false);
    if (!object.is_object() || keyRepeated) return std::nullopt;

    JournalEntry entry;
    const auto utcMs = object.find("utcMs");
    if (utcMs == object.end()) return std::nullopt;
    const std::optional<std::int64_t> ms = readMilliseconds(*utcMs);
    if (!ms) return std::nullopt;
    entry.utcMs = *ms;
    if (!readText(object, "host", entry.host) || !readText(object, "event", entry.event) ||
        !readText(object, "who", entry.who) || !readText(object, "detail", entry.detail) ||
        !readText(object, "reply", entry.reply)) {
        return std::nullopt;
    }
    if (entry.event.empty()) return std::nullopt;
    if (const auto sent = object.find("sent"); sent != object.end()) {
        if (!sent->is_array()) return std::nullopt;
        for (const Json& command : *sent) {
            if (!command.is_string()) return std::nullopt;
            entry.sent.push_back(codePointsAsBytes(command.get_ref<const std::string&>()));
        }
    }
    return entry;
}

std::string isoUtcText(std::int64_t utcMs) {
    std::int64_t days = utcMs / kMsPerDay;
    std::int64_t msOfDay = utcMs % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    char text[48];
    (void)std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                        static_cast<long long>(date.year), date.month, date.day,
                        static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                        static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    return text;
}

std::optional<std::int64_t> readIsoUtc(std::string_view text) {
    const std::optional<unsigned> year = digits(text, 4);
    if (!year || !takeChar(text, '-')) return std::nullopt;
    const std::optional<unsigned> month = digits(text, 2);
    if (!month || !takeChar(text, '-')) return std::nullopt;
    const std::optional<unsigned> day = digits(text, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
    const std::int64_t days = daysFromCivil(*year, *month, *day);
    // A day past the month's end would roll over into the next month.
    if (civilFromDays(days).month != *month) return std::nullopt;
    std::int64_t ms = days * kMsPerDay;
    if (text.empty()) return ms;
    if (!takeChar(text, 'T') && !takeChar(text, ' ')) return std::nullopt;
    const std::optional<unsigned> hour = digits(text, 2);
    if (!hour || !takeChar(text, ':')) return std::nullopt;
    const std::optional<unsigned> minute = digits(text, 2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    ms += (*hour * 60 + *minute) * 60000LL;
    if (takeChar(text, ':')) {
        const std::optional<unsigned> second = digits(text, 2);
        if (!second || *second > 59) return std::nullopt;
        ms += *second * 1000LL;
        if (takeChar(text, '.')) {
            const std::optional<unsigned> fraction = digits(text, 3);
            if (!fraction) return std::nullopt;
            ms += *fraction;
        }
    }
    if (text.empty() || takeChar(text, 'Z')) return text.empty() ? std::optional(ms) : std::nullopt;
    const bool ahead = takeChar(text, '+');
    if (!ahead && !takeChar(text, '-')) return std::nullopt;
    const std::optional<unsigned> offsetHours = digits(text, 2);
    if (!offsetHours || !takeChar(text, ':')) return std::nullopt;
    const std::optional<unsigned> offsetMinutes = digits(text, 2);
    if (!offsetMinutes || !text.empty() || *offsetHours > 23 || *offsetMinutes > 59) {
        return std::nullopt;
    }
    const std::int64_t offsetMs = (*offsetHours * 60 + *offsetMinutes) * 60000LL;
    // A time ahead of UTC is that much earlier in UTC.
    return ahead ? ms - offsetMs : ms + offsetMs;
}

}  // namespace yorl
