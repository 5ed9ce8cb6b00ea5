// Reading the controller's status replies in place, by the one set of rules that the status
// query and the tools share, and the text operations on its replies.
#include <algorithm>
#include <cstring>
#include <utility>

#include "CYORL.h"
#include "ControllerProtocol.h"
#include "ResultCodes.h"

namespace {

// One field of a reply text, read where it lies: the status poll copies nothing.
struct Field {
    const char* begin;
    const char* end;
};

// The end of the field that starts at begin: its delimiter or the text's NUL.
const char* fieldEnd(const char* begin) {
    const char* c = begin;
    while (*c != '\0' && *c != kFieldDelimiter) ++c;
    return c;
}

// The first three fields of a reply, split by parseFields's rules (a delimiter at the very end
// opens no field) but found in place. Three fields are the shape of a status reply, which no
// acknowledgement has.
struct StatusFields {
    bool found = false;  // false when the reply has fewer than three fields
    Field roof{};
    Field safety{};
    Field motion{};
};

// Inline: every status poll reads its reply through it, and a call would cost the poll more than
// the split itself.
inline StatusFields statusFields(const char* text) {
    StatusFields fields;
    if (text == nullptr || text[0] == '\0') return fields;
    fields.roof = {text, fieldEnd(text)};
    if (*fields.roof.end == '\0') return fields;
    fields.safety = {fields.roof.end + 1, fieldEnd(fields.roof.end + 1)};
    // A third field needs at least one byte after the second delimiter.
    if (*fields.safety.end == '\0' || fields.safety.end[1] == '\0') return fields;
    fields.motion = {fields.safety.end + 1, fieldEnd(fields.safety.end + 1)};
    fields.found = true;
    return fields;
}

// Case-sensitive containment of a word anywhere in the field, never past its end. Words and
// fields are a few bytes long, so a plain search beats a call into the library.
template <std::size_t N>
bool contains(Field field, const char (&word)[N]) {
    constexpr std::ptrdiff_t length = static_cast<std::ptrdiff_t>(N) - 1;
    if (field.end - field.begin < length) return false;
    const char* const lastStart = field.end - length;
    for (const char* at = field.begin; at <= lastStart; ++at) {
        if (*at != word[0]) continue;
        std::ptrdiff_t matched = 1;
        while (matched < length && at[matched] == word[matched]) ++matched;
        if (matched == length) return true;
    }
    return false;
}

// The field without the spaces and tabs around it.
Field withoutBlanks(Field field) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (field.begin != field.end && blank(*field.begin)) ++field.begin;
    while (field.end != field.begin && blank(field.end[-1])) --field.end;
    return field;
}

template <std::size_t N>
bool isExactly(Field field, const char (&word)[N]) {
    constexpr std::ptrdiff_t length = static_cast<std::ptrdiff_t>(N) - 1;
    return field.end - field.begin == length && std::memcmp(field.begin, word, N - 1) == 0;
}

// What a status reply text says, its fields read in place. The driver's query and the tools'
// reader both come here, so they cannot read a reply differently.
StatusReading readStatusText(const char* text) {
    StatusReading reading;
    if (text == nullptr || text[0] == '\0') {
        reading.empty = true;
        return reading;
    }
    const StatusFields fields = statusFields(text);
    if (!fields.found) return reading;
    const Field& roof = fields.roof;
    const Field& safety = fields.safety;
    const Field& motion = fields.motion;
    reading.readable = true;

    // Order matters: both at-rest words contain "moving".
    reading.roofStated = true;
    if (contains(motion, "not_moving_o")) {
        reading.motion = MotionWord::AtRestOpened;
        reading.roof = contains(roof, "opened") ? RoofState::Open : RoofState::Unknown;
    } else if (contains(motion, "not_moving_c")) {
        reading.motion = MotionWord::AtRestClosed;
        reading.roof = contains(roof, "closed") ? RoofState::Closed : RoofState::Unknown;
    } else if (contains(motion, "moving")) {
        reading.motion = MotionWord::Moving;
        reading.roof = RoofState::Moving;
    } else if (contains(motion, "unknown")) {
        reading.motion = MotionWord::Unknown;
        reading.roof = RoofState::Unknown;
    } else {
        reading.roofStated = false;
    }

    // The word that lets the roof move must be the whole field: "not_safe", "safe_no" or "SAFE"
    // may mean anything but safe. The word that forbids it is still found anywhere in its field.
    if (contains(safety, "unsafe")) {
        reading.safety = SafetyWord::Unsafe;
    } else if (isExactly(withoutBlanks(safety), "safe")) {
        reading.safety = SafetyWord::Safe;
    }
    return reading;
}

}  // namespace

bool isStatusShaped(const char* text) {
    return statusFields(text).found;
}

StatusReading CYORL::readStatusReply(const char* text) {
    return readStatusText(text);
}

ControllerCommand CYORL::readCommand(const std::string& bytes) {
    const std::pair<const char*, ControllerCommand> known[] = {
        {kStatusCommand, ControllerCommand::StatusQuery},
        {kOpenCommand, ControllerCommand::Open},
        {kCloseCommand, ControllerCommand::Close},
        {kStopFirst, ControllerCommand::StopFirst},
        {kStopSecond, ControllerCommand::StopSecond},
    };
    for (const auto& [text, command] : known)
        if (bytes == text) return command;
    return ControllerCommand::Other;
}

int CYORL::getState() {
    StatusReading reading;
    bool certain = false;
    return queryStatus(reading, certain);
}

int CYORL::queryStatus(StatusReading& reading, bool& certain) {
    reading = StatusReading();
    char reply[kReplyBufferSize];
    const int result = exchange(kStatusCommand, reply, kReplyTimeoutMs, nullptr, &certain);
    if (result != 0) return result;

    reading = readStatusText(reply);
    if (reading.empty) {
        safeToMove = false;
        roofState = RoofState::Unknown;
        return ResultCode::CommandFailed;
    }
    if (reading.roofStated) roofState = reading.roof;
    if (reading.safety == SafetyWord::Unsafe) safeToMove = false;
    if (reading.safety == SafetyWord::Safe) safeToMove = true;
    return ResultCode::Success;
}

int CYORL::parseFields(const char* text, std::vector<std::string>& fields, char delimiter) {
    if (text == nullptr || text[0] == '\0') return ResultCode::CommandFailed;
    fields.clear();
    const char* const end = text + std::strlen(text);
    // One allocation for the whole list, however many fields it holds.
    const std::size_t delimiters = static_cast<std::size_t>(std::count(text, end, delimiter));
    fields.reserve(delimiters + (end[-1] == delimiter ? 0 : 1));
    // A delimiter at the very end closes its field and opens no empty one behind it, as when
    // delimited items are read from a text stream until a read fails.
    for (const char* start = text; start != end;) {
        const char* stop = static_cast<const char*>(
            std::memchr(start, delimiter, static_cast<std::size_t>(end - start)));
        if (stop == nullptr) {
            fields.emplace_back(start, end);
            break;
        }
        fields.emplace_back(start, stop);
        start = stop + 1;
    }
    return fields.empty() ? ResultCode::CommandFailed : ResultCode::Success;
}

std::string& CYORL::ltrim(std::string& text, const std::string& set) {
    if (set.empty()) return text;
    text.erase(0, text.find_first_not_of(set));
    return text;
}

std::string& CYORL::rtrim(std::string& text, const std::string& set) {
    if (set.empty()) return text;
    const std::size_t last = text.find_last_not_of(set);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string& CYORL::trim(std::string& text, const std::string& set) {
    return ltrim(rtrim(text, set), set);
}

std::string CYORL::findField(std::vector<std::string>& fields, const std::string& key) {
    if (fields.empty()) return std::string();
    if (key.empty()) return fields.front();
    for (const std::string& field : fields)
        if (field.find(key) != std::string::npos) return field;
    return std::string();
}
