#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IsoUtcTime.h"
#include "SessionEvent.h"

namespace yorl {

// One entry of the roof's journal, as it is written and read back. The event is a word rather
// than a SessionEvent::Kind, so that a journal written by a build that knows more kinds (or the
// journal's own notes) is still read whole.
struct JournalEntry {
    std::int64_t utcMs = 0;         // milliseconds since 1970-01-01 00:00 UTC
    std::string host;               // "yorl-alpaca", "yorlctl", "indi_yorl_roof"
    std::string event;              // eventKindName's word, or "journal-dropped"
    std::string who;                // who asked, or "session" for what the session did by itself
    std::string detail;             // what happened, in a sentence
    std::vector<std::string> sent;  // the commands that went on the wire for it
    std::string reply;              // the controller's last reply by then

    bool operator==(const JournalEntry& other) const;
};

// The journal's note of events it could not keep, written in their place once it can write.
inline constexpr const char* kJournalDroppedEvent = "journal-dropped";
inline constexpr const char* kJournalWho = "journal";

JournalEntry journalEntry(const SessionEvent& event);

// The journal's one line shape: a JSON object on one line, its fields in this order, ended by a
// newline:
//   {"utcMs":1767225600123,"time":"2026-01-01T00:00:00.123Z","host":"yorlctl",
//    "event":"move-asked","who":"yorlctl","detail":"yorlctl asked for the roof to open",
//    "sent":["get#","open#"],"reply":"closed,safe,not_moving_c"}
// "time" is utcMs as ISO-8601 text in UTC, for people; readers go by utcMs. The line is ASCII:
// the texts are kept byte for byte, each byte above 127 (a reply garbled by a wrong baud rate is
// no UTF-8) written as the code point of its value, \u00XX, and control bytes escaped.
std::string journalLine(const JournalEntry& entry);
std::string journalLine(const SessionEvent& event);

// Reads a line of that shape back (the newline is optional); fields may come in any order and
// fields it does not know are passed over. A code point below 256 comes back as the byte it
// stands for, a larger one as its UTF-8. Nothing for a line that is not a JSON object with an
// integer utcMs and a text event, or that gives one of its fields twice.
std::optional<JournalEntry> readJournalLine(std::string_view line);

}  // namespace yorl
