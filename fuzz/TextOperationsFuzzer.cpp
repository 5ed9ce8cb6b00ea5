// The controller's text operations on arbitrary text, character sets, keys and delimiters, each
// checked against what it promises: fields that join back into the text, trims that strip only
// bytes of the set, a field search that finds the first field holding the key, and a status
// reading that agrees with the field list and says safe only for a reply whose safety field does.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CYORL.h"
#include "PlainStatusReply.h"
#include "PropertyCheck.h"

namespace {

bool inSet(char c, const std::string& set) {
    return set.find(c) != std::string::npos;
}

void checkParseFields(CYORL& controller, const std::string& text, char delimiter) {
    // The driver sees C text: it ends at the first NUL.
    const std::string visible(text.c_str());
    // Stale entries to start with: a parser that appends instead of replacing breaks the join
    // below.
    std::vector<std::string> fields{"left over", "from before"};
    const int result = controller.parseFields(text.c_str(), fields, delimiter);
    if (visible.empty()) {
        require(result != 0, "an empty text has no fields");
        return;
    }
    require(result == 0, "a text that is not empty has fields");
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        require(fields[i].find(delimiter) == std::string::npos, "no field holds the delimiter");
        if (i > 0) joined += delimiter;
        joined += fields[i];
    }
    // A delimiter at the very end closes the last field and opens none behind it.
    if (visible.back() == delimiter) joined += delimiter;
    require(joined == visible, "the fields joined by the delimiter give back the text");
    const auto delimiters =
        static_cast<std::size_t>(std::count(visible.begin(), visible.end(), delimiter));
    // "a,b" has one delimiter and two fields, "a,b," two delimiters and still two fields. The
    // count also catches what the join cannot: for "," an empty list and a single empty field both
    // join to ",".
    require(fields.size() == delimiters + (visible.back() == delimiter ? 0 : 1),
            "one field per delimiter, and one after the last unless the text ends with it");
}

// Each trim gets its own copy of the text and is held to two rules: what was cut lies in the set,
// and what is left does not start or end with a byte of it. With the text "  a " and the set " ",
// left is "a ", right is "  a" and both is "a".
void checkTrims(CYORL& controller, const std::string& text, const std::string& set) {
    std::string left = text;
    std::string& leftResult = controller.ltrim(left, set);
    require(&leftResult == &left, "ltrim hands back the text it was given");
    // The sizes are compared first, since a longer result would wrap the unsigned subtraction.
    require(text.size() >= left.size() &&
                text.compare(text.size() - left.size(), left.size(), left) == 0,
            "ltrim leaves a tail of the text");
    const std::size_t cutLeft = text.size() - left.size();
    for (std::size_t i = 0; i < cutLeft; ++i)
        require(inSet(text[i], set), "ltrim strips only bytes of the set");
    if (!set.empty() && !left.empty())
        require(!inSet(left.front(), set), "ltrim strips every leading byte of the set");

    std::string right = text;
    controller.rtrim(right, set);
    // No size test is needed here: compare stops at the end of the text, and a longer result then
    // differs.
    require(text.compare(0, right.size(), right) == 0, "rtrim leaves a head of the text");
    for (std::size_t i = right.size(); i < text.size(); ++i)
        require(inSet(text[i], set), "rtrim strips only bytes of the set");
    if (!set.empty() && !right.empty())
        require(!inSet(right.back(), set), "rtrim strips every trailing byte of the set");

    std::string both = text;
    controller.trim(both, set);
    std::string expected = right;
    controller.ltrim(expected, set);
    require(both == expected, "trim strips both ends, as rtrim then ltrim");
    if (set.empty()) require(left == text && right == text && both == text, "no set, no change");
}

// The list is taken by value, so findField works on a copy that can be compared with before.
void checkFindField(CYORL& controller, std::vector<std::string> fields, const std::string& key) {
    const std::vector<std::string> before = fields;
    const std::string found = controller.findField(fields, key);
    require(fields == before, "findField leaves the fields as they were");
    if (fields.empty()) {
        require(found.empty(), "no fields, nothing found");
        return;
    }
    // An empty key is found in every string, so the first field is then the one expected.
    const auto first = std::find_if(fields.begin(), fields.end(), [&](const std::string& field) {
        return field.find(key) != std::string::npos;
    });
    if (first == fields.end()) {
        require(found.empty(), "a key in no field finds nothing");
    } else {
        require(found == *first, "findField gives the first field that holds the key");
    }
}

// A field without the spaces and tabs around it.
std::string withoutBlanks(const std::string& field) {
    const std::size_t first = field.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    // A first non-blank means there is a last one too, so neither position is npos: " safe\t"
    // gives 1 and 4, a length of 4.
    return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}

// The reading of a status reply by its rules spelt out on the field list that parseFields makes,
// with the standard string search: the reader, which splits and searches in place, must agree.
StatusReading readingFromFieldList(CYORL& controller, const std::string& visible) {
    StatusReading reading;
    std::vector<std::string> fields;
    if (controller.parseFields(visible.c_str(), fields, ',') != 0) {
        reading.empty = true;
        return reading;
    }
    // A trailing comma opens no field in parseFields: "opened,safe," has two and stays unreadable,
    // while "opened,safe,," has three and is readable with an empty motion.
    if (fields.size() < 3) return reading;
    reading.readable = true;
    const auto has = [](const std::string& field, const char* word) {
        return field.find(word) != std::string::npos;
    };
    const std::string& roof = fields[0];
    const std::string& motion = fields[2];
    reading.roofStated = true;
    // The order matters: both "not_moving_" words contain "moving", so the bare word must come
    // after them. The first field has to agree with a word at rest: "closed,safe,not_moving_o"
    // gives AtRestOpened, but the roof is Unknown.
    if (has(motion, "not_moving_o")) {
        reading.motion = MotionWord::AtRestOpened;
        reading.roof = has(roof, "opened") ? RoofState::Open : RoofState::Unknown;
    } else if (has(motion, "not_moving_c")) {
        reading.motion = MotionWord::AtRestClosed;
        reading.roof = has(roof, "closed") ? RoofState::Closed : RoofState::Unknown;
    } else if (has(motion, "moving")) {
        reading.motion = MotionWord::Moving;
        reading.roof = RoofState::Moving;
    } else if (has(motion, "unknown")) {
        reading.motion = MotionWord::Unknown;
        reading.roof = RoofState::Unknown;
    } else {
        reading.roofStated = false;
    }
    // "unsafe" counts anywhere in the field, "safe" only alone: "safe now" matches neither and
    // keeps the default.
    if (has(fields[1], "unsafe"))
        reading.safety = SafetyWord::Unsafe;
    else if (withoutBlanks(fields[1]) == "safe")
        reading.safety = SafetyWord::Safe;
    return reading;
}

// Holds the reader to two yardsticks. The first is built on the controller's own parseFields; the
// second, for replies read as safe, uses plainFields, which shares no code with the controller.
void checkStatusReading(CYORL& controller, const std::string& text) {
    const std::string visible(text.c_str());
    const StatusReading reading = CYORL::readStatusReply(visible.c_str());
    require(reading.empty == visible.empty(), "only an empty text reads as empty");
    const StatusReading expected = readingFromFieldList(controller, visible);
    require(reading.empty == expected.empty && reading.readable == expected.readable &&
                reading.roofStated == expected.roofStated && reading.roof == expected.roof &&
                reading.safety == expected.safety && reading.motion == expected.motion,
            "the status reader reads as the field list and the string search do");
    if (!reading.saysSafe()) return;
    const std::vector<std::string> fields = plainFields(visible);
    require(fields.size() >= 3, "a reply read as safe has three fields");
    require(isPlainlySafe(fields[1]),
            "a reply read as safe has the word \"safe\" alone, blanks aside, in its safety field");
}

}  // namespace

// The order of the draws fixes what a saved input means, and the text comes last because it takes
// all that is left.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The comma has a branch of its own, as it would be rare among all char values. A drawn NUL
    // cannot occur in C text, so the whole text must then come back as one field.
    const char delimiter = input.ConsumeBool() ? ',' : input.ConsumeIntegral<char>();
    const std::string set = input.ConsumeRandomLengthString(8);
    const std::string key = input.ConsumeRandomLengthString(16);
    const std::string text = input.ConsumeRemainingBytesAsString();

    CYORL controller;
    checkParseFields(controller, text, delimiter);
    checkTrims(controller, text, set);
    checkStatusReading(controller, text);

    std::vector<std::string> fields;
    // checkParseFields says nothing of the list a failed parse leaves, so it is emptied; this also
    // gives findField its case without fields.
    if (controller.parseFields(text.c_str(), fields, delimiter) != 0) fields.clear();
    checkFindField(controller, fields, key);
    return 0;
}
