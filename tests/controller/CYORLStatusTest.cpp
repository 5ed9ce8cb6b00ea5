// The status query and the text operations under it: how each reply the controller can send
// moves the recorded roof state and safety, and how fields are split, trimmed and found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "CYORL.h"
#include "CallSequence.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"
#include "StatusResponder.h"

using ::testing::ElementsAre;
using namespace std::string_literals;

namespace {

// Turns a roof state into text for failure messages. The switch has no default label, so a
// compiler that checks enum switches can point here when a state is added.
const char* name(RoofState state) {
    switch (state) {
        case RoofState::Open:
            return "Open";
        case RoofState::Moving:
            return "Moving";
        case RoofState::Closed:
            return "Closed";
        case RoofState::Unknown:
            return "Unknown";
    }
    // Reached only by a value that is none of the listed states. The text then still prints, and
    // the failing check shows the odd value as a question mark.
    return "?";
}

// A reply that leaves exactly this roof state and safety recorded, whatever came before.
std::string replyFor(RoofState state, bool safe) {
    // The safety word must fill its field exactly, because a field such as "safely" would leave
    // the earlier safety in place and the start state would depend on what came before.
    const std::string safety = safe ? "safe" : "unsafe";
    switch (state) {
        case RoofState::Open:
            // Open needs both words to agree: "opened" in the first field and "not_moving_o" in
            // the third. With "closed" in front, the same motion word would record Unknown.
            return "opened," + safety + ",not_moving_o#";
        case RoofState::Moving:
            // For Moving the motion word alone decides, so "opened" is only a filler here. The
            // same holds for "unknown" below.
            return "opened," + safety + ",moving#";
        case RoofState::Closed:
            return "closed," + safety + ",not_moving_c#";
        case RoofState::Unknown:
            return "opened," + safety + ",unknown#";
    }
    return {};
}

// A controller whose status has been read once, so that each case starts from a known state.
class StatusQuery : public ::testing::Test {
protected:
    // Hands over the port without calling Connect, so no handshake is logged or has to be
    // scripted. The framework builds a new fixture for each case, so no recorded state carries
    // over.
    void SetUp() override { controller.setSerialPort(&port); }

    // Brings the controller to a known state through a real status query, then checks that the
    // state took hold. The ASSERT macros need a void function and leave only this helper: after a
    // failure here the calling test is marked failed but still runs on.
    void startFrom(RoofState state, bool safe) {
        status.reply(replyFor(state, safe));
        ASSERT_EQ(controller.getState(), 0);
        ASSERT_EQ(controller.getRoofState(), state);
        ASSERT_EQ(controller.isSafeToMove(), safe);
        // Drops the calls made by this preparing query, so that later checks on the port's log see
        // only the query under test.
        port.clearLog();
    }

    // The order of these members matters. The responder is built on the port, so the port comes
    // first. The controller holds a pointer to the port and, being declared last, is destroyed
    // first, while the port still exists.
    ScriptedSerialPort port;
    StatusResponder status{port};
    CYORL controller;
};

// One reply and its effect: the state recorded before it, the bytes on the wire, and what must be
// recorded and returned after it. A prior value that differs from the expected one proves a
// change, and an equal one proves that the reply left it alone.
struct ReplyCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    RoofState priorState;
    bool priorSafe;
    std::string wire;  // the controller's answer to "get#", as sent
    RoofState state;
    bool safe;
    int result;
};

// The test framework finds this overload by the type of its argument and uses it in place of a raw
// byte dump. PrintToString escapes the wire text, so a zero byte or a carriage return shows up in
// the message.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name << " [" << ::testing::PrintToString(c.wire) << "] from " << name(c.priorState)
        << (c.priorSafe ? "/safe" : "/unsafe");
}

class StatusReply : public StatusQuery, public ::testing::WithParamInterface<ReplyCase> {};

// Sets the prior state, queues the row's reply and runs a single query. It then checks the result
// code, both recorded values and the exact port calls, so a reply that is read correctly but with
// extra or missing reads fails too.
TEST_P(StatusReply, RecordsRoofStateAndSafety) {
    const ReplyCase& c = GetParam();
    startFrom(c.priorState, c.priorSafe);
    status.reply(c.wire);

    EXPECT_EQ(controller.getState(), c.result);
    EXPECT_EQ(controller.getRoofState(), c.state) << name(controller.getRoofState());
    EXPECT_EQ(controller.isSafeToMove(), c.safe);
    // A reply that fills the buffer is read on to its end, so that none of it is left to pass for
    // a later reply: the bytes after the first 256, then a short quiet of one read per slice.
    std::vector<std::string> expected =
        commandAndReply("get#", std::min<std::size_t>(c.wire.size(), 256));
    // The long row is 12 + 243 + 6 + 39 = 300 bytes with no "#". The first 256 reads are already
    // in the expected list, and 300 - 256 + 4 = 48 more are added: 44 for the remaining bytes and
    // 4 for the quiet that ends the reply.
    if (c.wire.size() > 256 && c.wire.find('#') == std::string::npos) {
        const std::size_t quietReads = 4;
        expected.insert(expected.end(), c.wire.size() - 256 + quietReads, "read");
    }
    EXPECT_EQ(callSequence(port), expected);
    // Bytes still waiting here could be taken for the start of the next reply.
    EXPECT_EQ(port.pendingBytes(), 0u);
}

// Tools show what the controller said with the same reader: applied to the prior state, its
// reading must give exactly what the driver recorded.
TEST_P(StatusReply, TheStandaloneReaderReadsItAsTheDriverDoes) {
    const ReplyCase& c = GetParam();
    const std::size_t end = c.wire.find('#');
    // The reader takes text that is already cut at its "#", so rows without a whole reply cannot
    // be compared. In the present table that skips only the row that fills the buffer.
    if (c.result == ResultCode::ReplyTimeout || end == std::string::npos || end >= 256) {
        GTEST_SKIP() << "no whole reply reaches the reader";
    }
    // A lone "#" reaches the reader as it came.
    const std::string text = end == 0 ? "#" : c.wire.substr(0, end);
    // The reader gets a C string, so a zero byte ends the text here as well.
    // "closed,safe\0,not_moving_c" arrives as "closed,safe", which is two fields and too short to
    // change anything.
    const StatusReading reading = CYORL::readStatusReply(text.c_str());
    // The reader has no memory of earlier replies. Where it reports that nothing was stated, the
    // prior value has to be filled in, as the driver does by leaving its record untouched.
    RoofState state = reading.roofStated ? reading.roof : c.priorState;
    bool safe =
        reading.safety == SafetyWord::None ? c.priorSafe : reading.safety == SafetyWord::Safe;
    // An empty text is not the same as one that states nothing: it overrides the prior state with
    // Unknown and unsafe. This must come after the two lines above, or they would bring the prior
    // values back.
    if (reading.empty) {
        state = RoofState::Unknown;
        safe = false;
    }
    EXPECT_EQ(state, c.state) << name(state);
    EXPECT_EQ(safe, c.safe);
}

// Every row starts from a state that the reply, read wrongly, would be likely to change.
const std::string kLongNoHash = "closed,safe," + std::string(243, 'z') + "moving" +
                                std::string(39, 'z');  // "moving" lies past byte 255

// Position and motion words count anywhere in their field, so "cclosed" is closed and
// "not_moving_x" still counts as moving, while "safe" must be the whole field. In "closed,opened
// safe,not_moving_o#" the motion word says open but the first field does not, giving Unknown, and
// "opened safe" leaves safety as it was. In the last row the first 255 characters end just before
// "moving", so Open stays; reading further would give Moving.
const ReplyCase kReplyCases[] = {
    // Roof position confirmed by the motion word.
    {"ClosedAtRest", RoofState::Unknown, false, "closed,safe,not_moving_c#", RoofState::Closed,
     true, 0},
    {"OpenedAtRestUnsafe", RoofState::Unknown, true, "opened,unsafe,not_moving_o#", RoofState::Open,
     false, 0},
    {"AtRestOpenButPositionClosed", RoofState::Closed, false, "closed,safe,not_moving_o#",
     RoofState::Unknown, true, 0},
    {"AtRestClosedButPositionOpened", RoofState::Open, false, "opened,safe,not_moving_c#",
     RoofState::Unknown, true, 0},
    {"PositionWordOnlyInOtherField", RoofState::Closed, false, "closed,opened safe,not_moving_o#",
     RoofState::Unknown, false, 0},
    {"FieldsInWrongOrder", RoofState::Open, true, "safe,closed,not_moving_c#", RoofState::Unknown,
     true, 0},
    {"BothAtRestWordsOpenWins", RoofState::Unknown, false, "opened,safe,not_moving_o not_moving_c#",
     RoofState::Open, true, 0},
    // Motion without a confirmed position.
    {"Moving", RoofState::Open, false, "closed,safe,moving#", RoofState::Moving, true, 0},
    {"MovingWithAnyPosition", RoofState::Closed, false, "whatever,safe,moving#", RoofState::Moving,
     true, 0},
    {"UnlistedAtRestWordCountsAsMoving", RoofState::Open, false, "closed,safe,not_moving_x#",
     RoofState::Moving, true, 0},
    {"UnknownMotion", RoofState::Open, false, "closed,safe,unknown#", RoofState::Unknown, true, 0},
    {"UnrecognisedMotionKeepsRoofState", RoofState::Closed, false, "opened,safe,stopped#",
     RoofState::Closed, true, 0},
    {"EmptyMotionKeepsRoofState", RoofState::Moving, false, "opened,safe,,extra#",
     RoofState::Moving, true, 0},
    {"MotionOnlyFromField2", RoofState::Closed, false, "opened,safe,stopped,moving#",
     RoofState::Closed, true, 0},
    {"WordsAfterAPartialMatch", RoofState::Unknown, true, "cclosed,safe,not_not_moving_c#",
     RoofState::Closed, true, 0},
    // Safety: only a field that is the word "safe", blanks around it aside, says safe; a field
    // that holds "unsafe" says unsafe; anything else leaves the recorded safety as it was.
    {"SafeWithSpacesAndTabsAround", RoofState::Unknown, false, "closed, \t safe\t ,not_moving_c#",
     RoofState::Closed, true, 0},
    {"SafetyWordInsideParentheses", RoofState::Unknown, false, "closed,(safe),not_moving_c#",
     RoofState::Closed, false, 0},
    {"NotSafeIsNotSafe", RoofState::Unknown, false, "closed,not_safe,not_moving_c#",
     RoofState::Closed, false, 0},
    {"SafeNoIsNotSafe", RoofState::Unknown, false, "closed,safe_no,not_moving_c#",
     RoofState::Closed, false, 0},
    {"SafelyIsNotSafe", RoofState::Unknown, false, "closed,safely,not_moving_c#", RoofState::Closed,
     false, 0},
    {"SafeWithCarriageReturnIsNotSafe", RoofState::Unknown, false, "closed,safe\r,not_moving_c#",
     RoofState::Closed, false, 0},
    {"DoubledSafeIsNotSafe", RoofState::Unknown, false, "closed,ssafe,not_moving_c#",
     RoofState::Closed, false, 0},
    {"NotSafeAfterSafeKeepsTheRecord", RoofState::Unknown, true, "closed,not_safe,not_moving_c#",
     RoofState::Closed, true, 0},
    {"UnsafeWinsOverSafe", RoofState::Unknown, true, "closed,safe unsafe,not_moving_c#",
     RoofState::Closed, false, 0},
    {"SafetyOnlyFromField1", RoofState::Unknown, true, "opened,unsafe,not_moving_o,safe#",
     RoofState::Open, false, 0},
    {"UpperCaseSafeKeepsSafety", RoofState::Closed, false, "closed,SAFE,not_moving_c#",
     RoofState::Closed, false, 0},
    {"UpperCaseUnsafeKeepsSafety", RoofState::Closed, true, "closed,UNSAFE,not_moving_c#",
     RoofState::Closed, true, 0},
    {"EmptySafetyKeepsSafety", RoofState::Unknown, true, "closed,,not_moving_c#", RoofState::Closed,
     true, 0},
    // Text is never case-folded or trimmed.
    {"UpperCaseChangesNothing", RoofState::Open, false, "CLOSED,SAFE,NOT_MOVING_C#",
     RoofState::Open, false, 0},
    {"SpacesAroundWords", RoofState::Unknown, false, " closed , safe , not_moving_c #",
     RoofState::Closed, true, 0},
    {"ExtraFieldsIgnored", RoofState::Open, false, "closed,safe,not_moving_c,extra,fields#",
     RoofState::Closed, true, 0},
    // Replies too short to read change nothing and are no failure.
    {"TwoFields", RoofState::Open, false, "closed,safe#", RoofState::Open, false, 0},
    {"TrailingCommaAddsNoField", RoofState::Open, false, "closed,safe,#", RoofState::Open, false,
     0},
    {"TwoTrailingCommasMakeAnEmptyMotionField", RoofState::Open, false, "closed,safe,,#",
     RoofState::Open, true, 0},
    {"LoneHash", RoofState::Open, true, "#", RoofState::Open, true, 0},
    {"TwoEmptyFields", RoofState::Closed, true, ",,#", RoofState::Closed, true, 0},
    {"ThreeEmptyFields", RoofState::Closed, true, ",,,#", RoofState::Closed, true, 0},
    {"NulInsideEndsTheText", RoofState::Open, false, "closed,safe\0,not_moving_c#"s,
     RoofState::Open, false, 0},
    // An empty text is the one reply that fails.
    {"NulFirstIsEmptyReply", RoofState::Open, true, "\0closed,safe,not_moving_c#"s,
     RoofState::Unknown, false, 206},
    {"NulAloneIsEmptyReply", RoofState::Closed, true, "\0#"s, RoofState::Unknown, false, 206},
    // A reply that fills the buffer is read from its first 255 characters.
    {"FullBufferReadFromFirst255", RoofState::Open, false, kLongNoHash, RoofState::Open, true, 0},
};

// Each row runs through both StatusReply tests, so a new row must hold for the driver and for the
// standalone reader alike.
INSTANTIATE_TEST_SUITE_P(Cases, StatusReply, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TransportFailureCase {
    const char* name;
    int writeResult;
    // A plain function pointer, so the lambdas in the table can have no captures; all they work on
    // comes in through the responder.
    void (*script)(StatusResponder&);
    int result;
};

class StatusTransportFailure : public StatusQuery,
                               public ::testing::WithParamInterface<TransportFailureCase> {};

// The prior state is open and safe, while the replies scripted in the table say closed and unsafe.
// Using any part of one would therefore show up in the recorded values.
TEST_P(StatusTransportFailure, ReturnsTheCodeAndChangesNothing) {
    const TransportFailureCase& c = GetParam();
    startFrom(RoofState::Open, true);
    c.script(status);
    // Set only after startFrom, whose own query needs a write that succeeds.
    port.writeResult = c.writeResult;
    EXPECT_EQ(controller.getState(), c.result);
    EXPECT_EQ(controller.getRoofState(), RoofState::Open);
    EXPECT_TRUE(controller.isSafeToMove());
    // Exactly one query goes out, so a failed exchange is reported to the caller and not retried.
    // The write is logged even when it returns an error.
    EXPECT_THAT(port.writes(), ElementsAre("get#"));
}

// The second row stops inside the motion word: two whole fields have arrived by then, yet without
// the closing "#" neither may be recorded. The failure codes 23 and 31 must come back unchanged
// from the port.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTransportFailure,
    ::testing::Values(
        TransportFailureCase{"Silence", 0, [](StatusResponder& s) { s.timeout(); }, 3},
        TransportFailureCase{"TimeoutMidReply", 0,
                             [](StatusResponder& s) { s.reply("closed,unsafe,not_mov"); }, 3},
        TransportFailureCase{"ReadFailure", 0, [](StatusResponder& s) { s.readFailure(23); }, 23},
        TransportFailureCase{"WriteFailure", 31,
                             [](StatusResponder& s) { s.reply("closed,unsafe,not_moving_c#"); },
                             31}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// parseFields

struct SplitCase {
    const char* name;
    // A pointer and not a string, so that a row can pass null.
    const char* text;
    char delimiter;
    std::vector<std::string> fields;
    int result;
};

class ParseFields : public ::testing::TestWithParam<SplitCase> {};

// Follows the rule of std::getline: a delimiter ends a field, and nothing after the last delimiter
// makes no field. So "a," gives one field, "a,," gives "a" and an empty one, and "," gives a
// single empty field.
TEST_P(ParseFields, SplitsLikeReadingDelimitedItemsFromAStream) {
    const SplitCase& c = GetParam();
    CYORL controller;
    // A list left from an earlier split: replaced on success, kept on failure.
    std::vector<std::string> fields{"old", "list"};
    EXPECT_EQ(controller.parseFields(c.text, fields, c.delimiter), c.result);
    EXPECT_EQ(fields, c.fields);
}

// Must equal the list that the test puts in before the split, since the failing rows expect it
// back unchanged. It is defined above the table because the table copies it during initialisation,
// which runs in order of definition.
const std::vector<std::string> kOld{"old", "list"};

// The high-byte text is written as two literals because "\xffb" would be read as one longer hex
// escape. Where char is signed, '\xff' is -1, so the row catches a delimiter that is mixed up with
// an end-of-file value or widened differently from the text.
const SplitCase kSplitCases[] = {
    {"ThreeFields", "a,b,c", ',', {"a", "b", "c"}, 0},
    {"EmptyFieldInside", "a,,c", ',', {"a", "", "c"}, 0},
    {"LeadingDelimiter", ",a", ',', {"", "a"}, 0},
    {"TrailingDelimiterAddsNoField", "a,", ',', {"a"}, 0},
    {"TwoTrailingDelimiters", "a,,", ',', {"a", ""}, 0},
    {"DelimiterAlone", ",", ',', {""}, 0},
    {"TwoDelimiters", ",,", ',', {"", ""}, 0},
    {"ThreeDelimiters", ",,,", ',', {"", "", ""}, 0},
    {"NoDelimiter", "abc", ',', {"abc"}, 0},
    {"NothingTrimmed", " a , b ", ',', {" a ", " b "}, 0},
    {"FieldLongerThanShortStringBuffer",
     "opened,a field well past sixteen bytes,x",
     ',',
     {"opened", "a field well past sixteen bytes", "x"},
     0},
    {"OtherDelimiter", "a;b", ';', {"a", "b"}, 0},
    {"CommaIsPlainUnderOtherDelimiter", "a,b", ';', {"a,b"}, 0},
    {"HighByteDelimiter",
     "a\xff"
     "b\xff",
     '\xff',
     {"a", "b"},
     0},
    {"NullText", nullptr, ',', kOld, 206},
    {"EmptyText", "", ',', kOld, 206},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseFields, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// ltrim, rtrim, trim

enum class Trim { Left, Right, Both };

struct TrimCase {
    const char* name;
    Trim which;
    std::string text;
    // A set of single characters in which order and repeats mean nothing, not a prefix or suffix
    // to match as a whole.
    std::string set;
    std::string trimmed;
};

class TrimText : public ::testing::TestWithParam<TrimCase> {};

// The trims edit their argument in place and return a reference to it. Comparing addresses proves
// that the result is the caller's own string and not a copy.
TEST_P(TrimText, StripsOnlyCharactersOfTheSetAndReturnsTheSameText) {
    const TrimCase& c = GetParam();
    CYORL controller;
    // The parameter is const and shared, so the trim works on a copy.
    std::string text = c.text;
    std::string* returned = nullptr;
    switch (c.which) {
        case Trim::Left:
            returned = &controller.ltrim(text, c.set);
            break;
        case Trim::Right:
            returned = &controller.rtrim(text, c.set);
            break;
        case Trim::Both:
            returned = &controller.trim(text, c.set);
            break;
    }
    EXPECT_EQ(returned, &text);
    EXPECT_EQ(text, c.trimmed);
}

// The all-spaces rows cover a text with no character to keep, which must end up empty and not
// unchanged. The row with zero bytes needs the string's real length: read as C strings, both its
// text and its set would be empty.
const TrimCase kTrimCases[] = {
    {"LeftSpaces", Trim::Left, "  ab  ", " ", "ab  "},
    {"RightSpaces", Trim::Right, "  ab  ", " ", "  ab"},
    {"BothSpaces", Trim::Both, "  ab  ", " ", "ab"},
    {"LeftAllSpaces", Trim::Left, "   ", " ", ""},
    {"RightAllSpaces", Trim::Right, "   ", " ", ""},
    {"BothAllSpaces", Trim::Both, "   ", " ", ""},
    {"LeftEmptySet", Trim::Left, "  ab  ", "", "  ab  "},
    {"RightEmptySet", Trim::Right, "  ab  ", "", "  ab  "},
    {"BothEmptySet", Trim::Both, "  ab  ", "", "  ab  "},
    {"LeftEmptyText", Trim::Left, "", " ", ""},
    {"RightEmptyText", Trim::Right, "", " ", ""},
    {"BothEmptyText", Trim::Both, "", " ", ""},
    {"InnerCharactersStay", Trim::Both, " a b ", " ", "a b"},
    {"SetOfSeveralRepeatedBytes", Trim::Both, "\r\n#ab#\n\r", "\n\r#\n", "ab"},
    {"NulByteInSet", Trim::Both, "\0 a\0"s, "\0 "s, "a"},
    {"CharactersOutsideSetStop", Trim::Left, "xx ab", " ", "xx ab"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TrimText, ::testing::ValuesIn(kTrimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// findField

struct FindCase {
    const char* name;
    std::vector<std::string> fields;
    std::string key;
    // An empty string also stands for "not found", so the result alone cannot tell a missing key
    // from an empty field that matched an empty key.
    std::string found;
};

class FindField : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindField, ReturnsACopyOfTheFirstFieldContainingTheKey) {
    const FindCase& c = GetParam();
    CYORL controller;
    std::vector<std::string> fields = c.fields;
    EXPECT_EQ(controller.findField(fields, c.key), c.found);
    // The search must leave the list as it was, so that one split reply can be searched
    // repeatedly.
    EXPECT_EQ(fields, c.fields);
}

// The first row shows that "unsafe" contains "safe", so finding "safe" this way does not prove
// that a field says safe. An empty key is contained in every string and so gives the first field,
// and the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindField,
    ::testing::Values(
        FindCase{"FirstContainingWins", {"unsafe", "safe"}, "safe", "unsafe"},
        FindCase{"ContainmentNotEquality", {"opened", "roof closed!"}, "closed", "roof closed!"},
        FindCase{"ShorterFieldsPassedOver", {"sa", "", "safe"}, "safe", "safe"},
        FindCase{"EmptyKeyGivesFirstField", {"a", "b"}, "", "a"},
        FindCase{"EmptyListAnyKey", {}, "safe", ""}, FindCase{"EmptyListEmptyKey", {}, "", ""},
        FindCase{"NoFieldContainsKey", {"opened", "safe"}, "SAFE", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
