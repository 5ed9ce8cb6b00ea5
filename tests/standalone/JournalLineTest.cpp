// The journal's one line shape: what each event becomes, and the reader that takes it back.
#include "JournalLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace yorl {

namespace {

using Kind = SessionEvent::Kind;

// Builds an event with the host fixed to "yorl-alpaca", the name that the expected lines contain.
// A test that needs another host sets it afterwards.
SessionEvent event(std::int64_t utcMs, Kind kind, const std::string& who, const std::string& detail,
                   std::vector<std::string> sent, const std::string& reply) {
    SessionEvent e;
    e.utcMs = utcMs;
    e.host = "yorl-alpaca";
    e.kind = kind;
    e.who = who;
    e.detail = detail;
    e.sent = std::move(sent);
    e.reply = reply;
    return e;
}

struct LineCase {
    const char* what;
    SessionEvent event;
    // Held without the final newline, which the test appends before comparing.
    const char* line;
};

TEST(JournalLine, EachEventIsOneJsonLineInTheOneShapeAndReadsBackAsItWas) {
    const std::vector<LineCase> cases = {
        {"a client's move with the commands it sent",
         event(1767225600123, Kind::MoveAsked, "ClientID 7 at 192.168.1.20",
               "ClientID 7 at 192.168.1.20 asked for the roof to open", {"get#", "open#"},
               "closed,safe,not_moving_c"),
         R"({"utcMs":1767225600123,"time":"2026-01-01T00:00:00.123Z","host":"yorl-alpaca",)"
         R"("event":"move-asked","who":"ClientID 7 at 192.168.1.20","detail":"ClientID 7 at )"
         R"(192.168.1.20 asked for the roof to open","sent":["get#","open#"],)"
         R"("reply":"closed,safe,not_moving_c"})"},
        {"a verdict of the session's with nothing sent and no reply yet",
         event(0, Kind::PollFailed, "session", "", {}, ""),
         R"({"utcMs":0,"time":"1970-01-01T00:00:00.000Z","host":"yorl-alpaca",)"
         R"("event":"poll-failed","who":"session","detail":"","sent":[],"reply":""})"},
        {"quotes, backslashes and line ends in the words, a garbled reply from a wrong baud rate",
         event(1709251199999, Kind::MoveRefused, "yorlctl",
               "open refused: it said \"x\\y\"\r\nthen nothing\t.", {"get#"}, "\xeb\xee\x01"),
         R"({"utcMs":1709251199999,"time":"2024-02-29T23:59:59.999Z","host":"yorl-alpaca",)"
         R"("event":"move-refused","who":"yorlctl","detail":"open refused: it said \"x\\y\"\r\n)"
         R"(then nothing\t.","sent":["get#"],"reply":"\u00eb\u00ee\u0001"})"},
        {"the stop pair",
         event(1767225661000, Kind::StopSent, "ClientID 7 at ::1", "the stop pair went out",
               {"x#", "y#"}, "opened,safe,moving"),
         R"({"utcMs":1767225661000,"time":"2026-01-01T00:01:01.000Z","host":"yorl-alpaca",)"
         R"("event":"stop-sent","who":"ClientID 7 at ::1","detail":"the stop pair went out",)"
         R"("sent":["x#","y#"],"reply":"opened,safe,moving"})"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = journalLine(c.event);
        // The newline is part of what journalLine returns. Line ends inside the texts are escaped,
        // so one event can never take up two lines.
        EXPECT_EQ(line, std::string(c.line) + "\n");
        const std::optional<JournalEntry> read = readJournalLine(line);
        ASSERT_TRUE(read.has_value());
        // journalEntry turns the event into the reader's type without going through text, which
        // makes it the measure of what a written line must give back.
        EXPECT_EQ(*read, journalEntry(c.event));
    }
}

TEST(JournalLine, EveryKindIsWrittenUnderItsOwnName) {
    // The list is written out by hand, so a kind added to the enum has to be added here to be
    // covered.
    for (const Kind kind : {Kind::LinkMade, Kind::LinkFailed, Kind::LinkEnded, Kind::MoveAsked,
                            Kind::MoveStarted, Kind::MoveRefused, Kind::MoveReached,
                            Kind::MoveStoppedShort, Kind::MoveTimedOut, Kind::UnsafeDuringMove,
                            Kind::PollFailed, Kind::StopAsked, Kind::StopSent, Kind::StopFailed}) {
        const std::optional<JournalEntry> read =
            readJournalLine(journalLine(event(5, kind, "w", "d", {}, "")));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->event, eventKindName(kind));
        // Comparing with eventKindName alone would let a kind without a name pass, as both sides
        // would then say "unknown".
        EXPECT_NE(read->event, "unknown");
    }
}

// A line needs an integer utcMs that fits 64 signed bits and an event that is not empty; the other
// fields may be missing. Unknown fields are skipped whatever they hold, but a known field of the
// wrong type, such as a number within "sent", refuses the whole line.
TEST(JournalLine, TheReaderTakesAnyOrderAndUnknownFieldsAndRefusesWhatIsNoJournalLine) {
    struct ReadCase {
        const char* line;
        bool read;
    };
    // Rows 0 and 2 are read again by index after the loop, so new rows belong after them. The
    // limit of utcMs is tested on both sides: 9223372036854775807 is taken, and one more is
    // refused. A field given twice is refused at the top level but tolerated inside an unknown
    // field.
    const std::vector<ReadCase> cases = {
        // A later build's journal: fields moved, and fields of its own.
        {R"({"event":"link-lost","extra":{"tries":[1,2,{"a":null}],"ok":true},"utcMs":42,)"
         R"( "who" : "session" , "retry":-1.5e3})",
         true},
        {R"({"utcMs":42,"event":"link-made"})", true},
        {R"({"utcMs":42,"event":"\ud83d\ude00"})", true},
        {"", false},
        {"not json at all", false},
        {R"({"utcMs":42})", false},
        {R"({"event":"link-made"})", false},
        {R"({"utcMs":42,"event":""})", false},
        {R"({"utcMs":4.2,"event":"link-made"})", false},
        {R"({"utcMs":"42","event":"link-made"})", false},
        {R"({"utcMs":99999999999999999999,"event":"link-made"})", false},
        {R"({"utcMs":42,"event":"link-made","sent":["get#",1]})", false},
        {R"({"utcMs":42,"event":"link-made"} trailing)", false},
        {R"({"utcMs":42,"event":"link-made")", false},
        {R"({"utcMs":42,"event":"link-made\u12"})", false},
        {R"({"utcMs":42,"event":"link)"
         "\x01"
         R"("})",
         false},
        // A line a full disk cut short, followed by the next one.
        {R"({"utcMs":42,"time":"1970-01-01T00:00:00.042Z","host":"yor{"utcMs":43,"event":"x"})",
         false},
        // What the JSON library takes and a journal line must not be: a line that is not one
        // object, a field given twice (the library keeps the last), a count past 64 bits that it
        // reads as unsigned, a raw byte that is no UTF-8.
        {R"([{"utcMs":42,"event":"link-made"}])", false},
        {R"("link-made")", false},
        {R"({"utcMs":42,"event":"link-made","utcMs":43})", false},
        {R"({"utcMs":42,"event":"link-made","extra":{"a":1,"a":2}})", true},
        {R"({"utcMs":9223372036854775807,"event":"link-made"})", true},
        {R"({"utcMs":9223372036854775808,"event":"link-made"})", false},
        {R"({"utcMs":18446744073709551615,"event":"link-made"})", false},
        {"{\"utcMs\":42,\"event\":\"link-made\",\"reply\":\"\xeb\"}", false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(readJournalLine(c.line).has_value(), c.read);
    }
    const std::optional<JournalEntry> later = readJournalLine(cases[0].line);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->utcMs, 42);
    // The event is kept as the text that stood in the line, so a reader can pass on names it has
    // no kind for.
    EXPECT_EQ(later->event, "link-lost");
    EXPECT_EQ(later->who, "session");
    EXPECT_EQ(readJournalLine(cases[2].line)->event, "\xf0\x9f\x98\x80");
}

TEST(JournalLine, EveryByteOfATextIsWrittenAsAsciiAndReadBackAsItWas) {
    std::string everyByte;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    SessionEvent e =
        event(1, Kind::PollFailed, everyByte, everyByte, {everyByte, "get#"}, everyByte);
    e.host = everyByte;
    const std::string line = journalLine(e);
    ASSERT_EQ(line.back(), '\n');
    // The closing newline is left out, being the one byte below 0x20 that a line may contain.
    for (const char c : line.substr(0, line.size() - 1)) {
        // Where plain char is signed, 0xeb would be negative and the message would show a wrong
        // number.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "a raw byte " << static_cast<int>(byte);
    }
    EXPECT_EQ(readJournalLine(line), journalEntry(e));
    // Another writer's raw UTF-8 (jq's output, say) names the same code points as the escapes.
    const std::optional<JournalEntry> rewritten =
        readJournalLine("{\"utcMs\":1,\"event\":\"x\",\"reply\":\"\xc3\xab\xc3\xae\\u0001\"}");
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->reply, "\xeb\xee\x01");
}

TEST(JournalLine, IsoTimesReadAsTheMillisecondsTheyName) {
    struct TimeCase {
        const char* text;
        std::optional<std::int64_t> utcMs;
    };
    // A time without a zone is taken as UTC, and an offset is subtracted: 21:30+02:00 is 19:30
    // UTC, and 01:00-01:30 is 02:30 UTC. Dates are checked against the calendar, so February 29 is
    // taken in 2024 and refused in 2025. An hour without minutes, hour 24 and a fraction of one
    // digit are refused.
    const std::vector<TimeCase> cases = {
        {"2026-01-01", 1767225600000},
        {"2026-01-01T00:00:00.123Z", 1767225600123},
        {"2026-01-01T21:30", 1767225600000 + (21 * 60 + 30) * 60000LL},
        {"2026-01-01 21:30:05", 1767225600000 + ((21 * 60 + 30) * 60 + 5) * 1000LL},
        {"2026-01-01T21:30+02:00", 1767225600000 + (19 * 60 + 30) * 60000LL},
        {"2026-01-01T01:00-01:30", 1767225600000 + (2 * 60 + 30) * 60000LL},
        {"2024-02-29", 1709164800000},
        {"1970-01-01T00:00Z", 0},
        {"2025-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-04-31", std::nullopt},
        {"2026-01-01T24:00", std::nullopt},
        {"2026-01-01T12", std::nullopt},
        {"2026-01-01T12:00:00.1Z", std::nullopt},
        {"2026-01-01T12:00Q", std::nullopt},
        {"2026-01-01T12:00+2", std::nullopt},
        {"26-01-01", std::nullopt},
        {"2h", std::nullopt},
        {"", std::nullopt},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readIsoUtc(c.text), c.utcMs);
    }
    // Writing and reading must undo each other. The values include the epoch, the leap day of 2000
    // and the last millisecond of 2099.
    for (const std::int64_t ms : {0LL, 951782400000LL, 1767225600123LL, 4102444799999LL}) {
        EXPECT_EQ(readIsoUtc(isoUtcText(ms)), ms) << isoUtcText(ms);
    }
}

// Times before 1970 need division that rounds down: -1 is the last millisecond of the day before
// the epoch, not a negative time within day 0. 12622780800000 ms is 146097 days, the 400 years
// after which the calendar repeats, so adding it 100 times moves 9999 to 49999 with the same day
// and time. Years count through zero, so 4000 years before year 1 is -3999. The two 64-bit limits
// demand arithmetic that does not overflow on the way; the lowest one cannot even be negated.
TEST(JournalLine, IsoTextNamesTheDateOfAnyMillisecond) {
    struct TextCase {
        std::int64_t utcMs;
        const char* text;
    };
    // Past the years a calendar type holds, too: a line may hold any count of milliseconds.
    const std::vector<TextCase> cases = {
        {-1, "1969-12-31T23:59:59.999Z"},
        {-62135596800000, "0001-01-01T00:00:00.000Z"},
        {13574606400005, "2400-02-29T12:00:00.005Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300799999 + 100 * 12622780800000, "49999-12-31T23:59:59.999Z"},
        {-62135596800000 - 10 * 12622780800000, "-3999-01-01T00:00:00.000Z"},
        {std::numeric_limits<std::int64_t>::max(), "292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(isoUtcText(c.utcMs), c.text) << c.utcMs;
}

}  // namespace

}  // namespace yorl
