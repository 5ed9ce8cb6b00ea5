#include "JournalLine.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace yorl {

namespace {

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
    // An ordered object, so that the fields stand in the one documented order; filled field by
    // field, which costs a third less than building it from an initializer list.
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["utcMs"] = entry.utcMs;
    line["time"] = isoUtcText(entry.utcMs);
    line["host"] = bytesAsCodePoints(entry.host);
    line["event"] = bytesAsCodePoints(entry.event);
    line["who"] = bytesAsCodePoints(entry.who);
    line["detail"] = bytesAsCodePoints(entry.detail);
    nlohmann::ordered_json& sent = line["sent"] = nlohmann::ordered_json::array();
    for (const std::string& command : entry.sent) sent.push_back(bytesAsCodePoints(command));
    line["reply"] = bytesAsCodePoints(entry.reply);
    // ASCII output, every code point above 126 as \uXXXX. The text is valid UTF-8 by then, so
    // the replacing handler is never used; it keeps the writer, on the journal's thread and the
    // server's, from throwing should that ever change.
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

}  // namespace yorl
