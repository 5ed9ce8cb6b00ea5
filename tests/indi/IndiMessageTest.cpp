// The driver's input read as INDI messages: whole messages cut from the server's bytes however
// they come, each read as libindi reads it, and which of them ask the roof to stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ClientStop.h"
#include "IndiMessage.h"
#include "IndiMessageSplitter.h"
#include "IndiStopMessages.h"

using ::testing::ElementsAreArray;
using yorl::ClientStop;
using yorl::IndiMessage;
using yorl::IndiMessageSplitter;

namespace {

// ---- Cutting the bytes into messages ----

struct SplitCase {
    const char* name;
    std::string bytes;
    // Each message must match byte for byte, in this order, with none extra.
    std::vector<std::string> messages;
    std::uint64_t droppedElements;
    std::uint64_t droppedStretches;
};

// GoogleTest finds this by the argument's type, so it stays in the type's namespace; without it,
// failures would show the struct's raw bytes.
void PrintTo(const SplitCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

// The caller keeps the splitter, since it holds an unfinished message between feeds and its counts
// are read afterwards. chunk must not be 0, or the loop would never advance.
std::vector<std::string> splitInChunks(IndiMessageSplitter& splitter, const std::string& bytes,
                                       std::size_t chunk) {
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        // The last piece may be short: 10 bytes in chunks of 7 go in as 7 and then 3.
        splitter.feed(bytes.data() + at, std::min(chunk, bytes.size() - at), messages);
    }
    return messages;
}

class Splitting : public ::testing::TestWithParam<SplitCase> {};

// However the bytes come in, byte by byte or all at once, the same messages come out.
TEST_P(Splitting, GivesTheWholeMessagesAndDropsTheRest) {
    const SplitCase& split = GetParam();
    // Chunks of one byte put a cut at every possible place, inside tags, quotes and end marks; the
    // full size makes no cut.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, split.bytes.size()}) {
        // A new splitter for each chunk size starts with its counts at zero and nothing held over
        // from the last.
        IndiMessageSplitter splitter(256);
        EXPECT_THAT(splitInChunks(splitter, split.bytes, std::max<std::size_t>(chunk, 1)),
                    ElementsAreArray(split.messages))
            << "in chunks of " << chunk;
        EXPECT_EQ(splitter.droppedElements(), split.droppedElements) << "in chunks of " << chunk;
        EXPECT_EQ(splitter.droppedStretches(), split.droppedStretches) << "in chunks of " << chunk;
    }
}

// One element with false endings: closing marks inside both quoted values, a bare one in the text,
// and its own end tag in a comment and in a CDATA section. Only the last end tag closes it.
const std::string kNested = "<a x=\"1>2\" y = '/>'>text > more<!-- </a> --><![CDATA[</a>]]></a>";

// The two numbers are dropped elements, then dropped stretches. Newlines between messages count as
// neither, so the first case expects 0 and 0. An unquoted value costs one element, and what is
// left of it up to the next tag is one stretch: 1 and 1. The mismatched case loses two elements,
// as its last end tag is left with nothing open. An element too deep or too long counts once with
// no stretch, as its remainder is skipped with it.
INSTANTIATE_TEST_SUITE_P(
    Streams, Splitting,
    ::testing::Values(
        SplitCase{"MessagesAsIndiserverWritesThem",
                  "<getProperties version='1.7'/>\n" + kAbort + "\n",
                  {"<getProperties version='1.7'/>", kAbort.substr(0, kAbort.size() - 1)},
                  0,
                  0},
        SplitCase{
            "QuotesCommentsAndCDataHideTheirMarkup", kNested + "<b/>", {kNested, "<b/>"}, 0, 0},
        SplitCase{"TextBetweenMessagesIsDropped",
                  "}{ not xml && <a/> junk\n junk <b/>",
                  {"<a/>", "<b/>"},
                  0,
                  2},
        SplitCase{"ABrokenTagGivesWayToTheTagAfterIt", "<a <b/>", {"<b/>"}, 1, 0},
        // Attributes as XML writes them, or the element is dropped.
        SplitCase{"AnUnquotedValueIsDropped", "<a b=1/><c/>", {"<c/>"}, 1, 1},
        SplitCase{"AnAttributeWithoutAValueIsDropped", "<a b/><c/>", {"<c/>"}, 1, 1},
        SplitCase{"AttributesWithoutSpaceBetweenAreDropped", "<a b='1'c='2'/><d/>", {"<d/>"}, 1, 1},
        SplitCase{"ALessThanInAValueIsDropped", "<a b='<c/>", {"<c/>"}, 1, 0},
        // What is left of a broken element is read as if between messages.
        SplitCase{"MismatchedEndTagsAreDropped", "<a><b></a></b><c/>", {"<c/>"}, 2, 1},
        SplitCase{"AnEndTagWithNothingOpenIsDropped", "</a><c/>", {"<c/>"}, 1, 1},
        SplitCase{"ElementsNestedDeeperThanAnyMessageAreDropped",
                  "<a><a><a><a><a><a><a><a><a><b></b></a></a></a></a></a></a></a></a></a><c/>",
                  {"<c/>"},
                  1,
                  0},
        SplitCase{"AMessageLongerThanTheBoundIsSkippedWhole",
                  "<a>" + std::string(1000, 'x') + "<b>" + std::string(1000, 'y') + "</b></a><c/>",
                  {"<c/>"},
                  1,
                  0},
        SplitCase{"InstructionsAndCommentsBetweenMessagesCarryNothing",
                  "<?xml version='1.0'?><!-- hello --><c/>",
                  {"<c/>"},
                  0,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reading a whole message ----

TEST(IndiMessageRead, ReadsTheTagTheNamesAndTheMembersAsLibindiDoes) {
    const std::optional<IndiMessage> abort = IndiMessage::read(kAbort);
    ASSERT_TRUE(abort.has_value());
    EXPECT_EQ(abort->tag, "newSwitchVector");
    EXPECT_EQ(abort->device, "YORL Roof");
    EXPECT_EQ(abort->name, "DOME_ABORT_MOTION");
    ASSERT_EQ(abort->members.size(), 1U);
    EXPECT_EQ(abort->members[0].tag, "oneSwitch");
    EXPECT_EQ(abort->members[0].name, "ABORT");
    EXPECT_EQ(abort->members[0].text, "On");

    // Character 65 is A, so the name reads NAME. Entities in text are decoded but CDATA is taken
    // as it stands, which leaves the last ampersand entity spelled out, and the two pieces join
    // into one text.
    const std::optional<IndiMessage> encoded = IndiMessage::read(
        "<newTextVector device=\"A &amp; B\" name=\"N&#65;ME\"><oneText name='T'>"
        "&lt;1&gt; <![CDATA[<2> &amp;]]></oneText><oneText name='E'/></newTextVector>");
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->device, "A & B");
    EXPECT_EQ(encoded->name, "NAME");
    ASSERT_EQ(encoded->members.size(), 2U);
    EXPECT_EQ(encoded->members[0].text, "<1> <2> &amp;");
    EXPECT_EQ(encoded->members[1].text, "");
    EXPECT_EQ(IndiMessage::tagOf("  <getProperties version='1.7'/>"), "getProperties");
}

TEST(IndiMessageRead, GivesNothingForWhatIsNoElement) {
    // In order: no markup, an attribute without a value, a quote left open, a wrong inner end tag,
    // an outer element left open and a wrong outer end tag.
    for (const std::string& text : {std::string("no xml"), std::string("<a b>"),
                                    std::string("<a b='1>"), std::string("<a><one>On</two></a>"),
                                    std::string("<a><one>On</one>"), std::string("<a>text</b>")}) {
        EXPECT_FALSE(IndiMessage::read(text).has_value()) << text;
    }
}

// ---- Which requests ask the roof to stop ----

struct StopCase {
    const char* name;
    std::string message;
    std::optional<ClientStop> stop;
};

void PrintTo(const StopCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class StopRequests : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRequests, AreTheAbortAndTheMotionButtonsTurnedOff) {
    const std::optional<IndiMessage> message = IndiMessage::read(GetParam().message);
    // Each message must read as an element first, so an empty result below comes from the choice
    // of stops and not from broken XML.
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(yorl::clientStopIn(*message), GetParam().stop);
}

// Both arguments go in unescaped, so members has to be finished XML; it may be empty, for a vector
// without switches.
std::string switches(const std::string& property, const std::string& members) {
    return "<newSwitchVector device='YORL Roof' name='" + property + "'>" + members +
           "</newSwitchVector>";
}

// A member that is no switch voids the whole vector even though ABORT is On beside it, and an
// unknown state such as Maybe gives no stop either. A motion vector needs at least one button, so
// an empty one gives nothing. The number vector has the right property and element names, yet its
// tags are not those of switches.
INSTANTIATE_TEST_SUITE_P(
    Messages, StopRequests,
    ::testing::Values(
        StopCase{"Abort", kAbort, ClientStop::Abort},
        StopCase{"AbortOff",
                 switches("DOME_ABORT_MOTION", "<oneSwitch name='ABORT'>Off</oneSwitch>"),
                 std::nullopt},
        StopCase{"AbortOfAnotherName",
                 switches("DOME_ABORT_MOTION", "<oneSwitch name='STOP'>On</oneSwitch>"),
                 std::nullopt},
        StopCase{"AbortWithAStateLibindiRefuses",
                 switches("DOME_ABORT_MOTION", "<oneSwitch name='ABORT'>Maybe</oneSwitch>"),
                 std::nullopt},
        StopCase{"AbortWithAMemberThatIsNoSwitch",
                 switches("DOME_ABORT_MOTION",
                          "<oneSwitch name='ABORT'>On</oneSwitch><oneText name='T'>x</oneText>"),
                 std::nullopt},
        StopCase{"MotionButtonsOff", kMotionStop, ClientStop::MotionStop},
        StopCase{"MotionButtonOn",
                 switches("DOME_MOTION", "<oneSwitch name='DOME_CW'>On</oneSwitch>"), std::nullopt},
        StopCase{"MotionWithNoButton", switches("DOME_MOTION", ""), std::nullopt},
        StopCase{"AnotherProperty", switches("DOME_PARK", "<oneSwitch name='PARK'>On</oneSwitch>"),
                 std::nullopt},
        StopCase{"NumbersAreNoSwitches",
                 "<newNumberVector device='YORL Roof' name='DOME_ABORT_MOTION'><oneNumber "
                 "name='ABORT'>On</oneNumber></newNumberVector>",
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
