/*
 * Checks how a controller's reply becomes words for the roof, its safety and its motion, and how
 * text is escaped for JSON. The table runs replies straight through RoofStatus::fromReply, while a
 * further test feeds two replies to a WireMonitor and asks lastRoofStatus for the newer one. The
 * JSON test stands apart and shares nothing with the others.
 */
#include "RoofStatus.h"

#include <gtest/gtest.h>

#include <string>

#include "ShownText.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

// One reply and the words expected from it. An unreadable reply can still give words for the
// fields that were understood, so readable is checked apart from them.
struct ReplyCase {
    const char* bytes;  // as the wire carried them
    bool readable;
    const char* roof;
    const char* safety;
    const char* motion;
};

class StatusWords : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(StatusWords, AreTheControllerReadersVerdictInWords) {
    const ReplyCase& reply = GetParam();
    const RoofStatus status = RoofStatus::fromReply(reply.bytes);

    EXPECT_EQ(status.readable(), reply.readable);
    // The words are C strings, so their characters are compared and not their addresses.
    EXPECT_STREQ(status.roof(), reply.roof);
    EXPECT_STREQ(status.safety(), reply.safety);
    EXPECT_STREQ(status.motion(), reply.motion);
}

// The roof word needs the first and third fields together: opened gives open with not_moving_o,
// moving with moving, and unknown with not_moving_c. An empty safety field makes the reply
// unreadable but leaves the roof closed, while a reply of only two fields loses even the words it
// has. A motion of unknown is a word the reader accepts; none means no known motion word was
// found.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusWords,
    ::testing::Values(
        ReplyCase{"closed,safe,not_moving_c#", true, "closed", "safe", "at-rest-closed"},
        ReplyCase{"opened,safe,not_moving_o#", true, "open", "safe", "at-rest-open"},
        ReplyCase{"opened,safe,moving#", true, "moving", "safe", "moving"},
        // "unsafe" holds "safe": the reader must not take one for the other.
        ReplyCase{"opened,unsafe,unknown#", true, "unknown", "unsafe", "unknown"},
        ReplyCase{"closed,unsafe,not_moving_c#", true, "closed", "unsafe", "at-rest-closed"},
        // A limit word that the position field contradicts says nothing of the roof.
        ReplyCase{"opened,safe,not_moving_c#", true, "unknown", "safe", "at-rest-closed"},
        ReplyCase{"closed,safe,whirring#", false, "unknown", "safe", "none"},
        ReplyCase{"closed,,not_moving_c#", false, "closed", "unknown", "at-rest-closed"},
        ReplyCase{"closed,safe#", false, "unknown", "unknown", "none"},
        ReplyCase{"\x91\xe2\xff#", false, "unknown", "unknown", "none"},
        ReplyCase{"#", false, "unknown", "unknown", "none"},
        ReplyCase{"", false, "unknown", "unknown", "none"},
        // A reply cut short still counts with the bytes that came.
        ReplyCase{"closed,safe,not_moving_c", true, "closed", "safe", "at-rest-closed"}));

TEST(StatusReply, KeepsTheControllersWordsWithoutTheTerminator) {
    EXPECT_EQ(RoofStatus::fromReply("closed,safe,not_moving_c#").reply, "closed,safe,not_moving_c");
    // Only the # at the very end is dropped; one inside the reply stays.
    EXPECT_EQ(RoofStatus::fromReply("a#b#").reply, "a#b");
    EXPECT_EQ(RoofStatus::fromReply("").reply, "");
}

TEST(StatusReply, IsTheWiresLastReply) {
    WireMonitor wire(nullptr);
    const std::string first = "closed,safe,not_moving_c#";
    const std::string second = "closed,unsafe,not_moving_c#";
    wire.received(reinterpret_cast<const unsigned char*>(first.data()), first.size());
    // The replies differ only in the safety field, so a status taken from the first would show
    // safe.
    wire.received(reinterpret_cast<const unsigned char*>(second.data()), second.size());

    const RoofStatus status = lastRoofStatus(wire);

    EXPECT_EQ(status.reply, "closed,unsafe,not_moving_c");
    EXPECT_STREQ(status.safety(), "unsafe");
}

TEST(JsonText, EscapesEverythingAJsonStringMayNotHold) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"closed,safe,not_moving_c", "\"closed,safe,not_moving_c\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nend\r\t", "\"line\\nend\\r\\t\""},
        {std::string("\x00\x1b\x7f", 3), "\"\\u0000\\u001b\\u007f\""},
        {"\x91\xff", "\"\\u0091\\u00ff\""},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.json;
}

}  // namespace

}  // namespace yorl
