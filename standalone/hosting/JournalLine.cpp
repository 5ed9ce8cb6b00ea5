#include "JournalLine.h"

#include <cstdio>
#include <limits>

#include "ShownText.h"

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

// A reader of the one flat JSON object a journal line is.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return at_ < text_.size() && text_[at_] == c;
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::optional<unsigned> code = hex4();
                    if (!code) return std::nullopt;
                    if (*code >= 0xD800 && *code < 0xDC00) {
                        if (at_ + 1 >= text_.size() || text_[at_] != '\\' ||
                            text_[at_ + 1] != 'u') {
                            return std::nullopt;
                        }
                        at_ += 2;
                        const std::optional<unsigned> low = hex4();
                        if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
                        code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    appendCode(out, *code);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> integer() {
        skipSpace();
        const bool negative = at_ < text_.size() && text_[at_] == '-';
        if (negative) ++at_;
        const std::size_t first = at_;
        std::int64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const int digit = text_[at_++] - '0';
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
        }
        if (at_ == first) return std::nullopt;
        // A fraction or an exponent makes it no count of milliseconds.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
            return std::nullopt;
        }
        return negative ? -value : value;
    }

    std::optional<std::vector<std::string>> strings() {
        if (!take('[')) return std::nullopt;
        std::vector<std::string> out;
        if (take(']')) return out;
        do {
            std::optional<std::string> item = string();
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        } while (take(','));
        if (!take(']')) return std::nullopt;
        return out;
    }

    // Passes over a value of any kind, for a field this reader does not know.
    bool skipValue(int depth = 0) {
        if (depth > 32) return false;
        skipSpace();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return string().has_value();
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            ++at_;
            if (take(close)) return true;
            do {
                if (c == '{' && (!string() || !take(':'))) return false;
                if (!skipValue(depth + 1)) return false;
            } while (take(','));
            return take(close);
        }
        const std::size_t first = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
               text_[at_] != ' ') {
            ++at_;
        }
        return at_ != first;
    }

private:
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    std::optional<unsigned> hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }
    // The writer escapes each byte above 127 as \u00XX, so those come back as the bytes they
    // were; a larger code point from another writer comes back as UTF-8.
    static void appendCode(std::string& out, unsigned code) {
        if (code < 0x100) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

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
    std::string line = "{\"utcMs\":" + std::to_string(entry.utcMs) + ",\"time\":\"" +
                       isoUtcText(entry.utcMs) + "\",\"host\":" + jsonString(entry.host) +
                       ",\"event\":" + jsonString(entry.event) +
                       ",\"who\":" + jsonString(entry.who) +
                       ",\"detail\":" + jsonString(entry.detail) + ",\"sent\":[";
    for (std::size_t i = 0; i < entry.sent.size(); ++i) {
        if (i > 0) line += ',';
        line += jsonString(entry.sent[i]);
    }
    line += "],\"reply\":" + jsonString(entry.reply) + "}\n";
    return line;
}

std::string journalLine(const SessionEvent& event) {
    return journalLine(journalEntry(event));
}

std::optional<JournalEntry> readJournalLine(std::string_view line) {
    LineReader reader(line);
    if (!reader.take('{')) return std::nullopt;
    JournalEntry entry;
    bool hasTime = false;
    bool hasEvent = false;
    if (!reader.peek('}')) {
        do {
            const std::optional<std::string> key = reader.string();
            if (!key || !reader.take(':')) return std::nullopt;
            if (*key == "utcMs") {
                const std::optional<std::int64_t> ms = reader.integer();
                if (!ms) return std::nullopt;
                entry.utcMs = *ms;
                hasTime = true;
            } else if (*key == "sent") {
                std::optional<std::vector<std::string>> sent = reader.strings();
                if (!sent) return std::nullopt;
                entry.sent = std::move(*sent);
            } else if (std::string* field = *key == "host"     ? &entry.host
                                            : *key == "event"  ? &entry.event
                                            : *key == "who"    ? &entry.who
                                            : *key == "detail" ? &entry.detail
                                            : *key == "reply"  ? &entry.reply
                                                               : nullptr) {
                std::optional<std::string> text = reader.string();
                if (!text) return std::nullopt;
                *field = std::move(*text);
                if (field == &entry.event) hasEvent = true;
            } else if (!reader.skipValue()) {
                return std::nullopt;
            }
        } while (reader.take(','));
    }
    if (!reader.take('}') || !reader.atEnd()) return std::nullopt;
    if (!hasTime || !hasEvent || entry.event.empty()) return std::nullopt;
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
