#include "CYORL.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ResultCodes.h"
#include "SerXInterface.h"

namespace {

constexpr char kStatusCommand[] = "get#";
constexpr char kOpenCommand[] = "open#";
constexpr char kCloseCommand[] = "close#";
// The stop pair: the controller releases the motor on "x#" followed by "y#".
constexpr char kStopFirst[] = "x#";
constexpr char kStopSecond[] = "y#";
constexpr char kGreetingWord[] = "YORL";
constexpr char kLinkOptions[] = "-DTR_CONTROL 1";
constexpr char kReplyEnd = '#';
constexpr char kFieldDelimiter = ',';

bool isStopCommand(const char* command) {
    return std::strcmp(command, kStopFirst) == 0 || std::strcmp(command, kStopSecond) == 0;
}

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

bool isStatusShaped(const char* text) {
    return statusFields(text).found;
}

}  // namespace

int CYORL::Connect(const char* portName) {
    if (stopPending()) return ResultCode::GaveWayToStop;
    // A port that an earlier attempt left open (a controller that did not identify itself, or a
    // link made again) is closed first: a device held exclusively would refuse a second open.
    if (connected) {
        serialPort->close();
        connected = false;
    }
    // Whatever the controller owed on the old line will not come on the new one.
    forgetAllOwed();
    const unsigned long baudRate = kBaudRate;
    const SerXInterface::Parity parity = SerXInterface::NoParity;
    // Without a serial port object there is no port to open.
    const int opened = serialPort ? serialPort->open(portName, baudRate, parity, kLinkOptions) : 1;
    connected = opened == 0;
    if (opened != 0) return ResultCode::PortOpenFailed;

    // The controller greets by itself once the line is up; a time-out still leaves what arrived.
    // A read cut short by a stop is told from a port failure by the pending stop, not by its code:
    // the request stays raised until the stop pair is out, which waits for this link to end.
    char greeting[kReplyBufferSize];
    if (readResponse(greeting, kReplyBufferSize, kReplyTimeoutMs) != 0 && stopPending())
        return ResultCode::GaveWayToStop;
    if (std::strstr(greeting, kGreetingWord) == nullptr) return ResultCode::ControllerNotIdentified;

    const int status = getState();
    if (status != ResultCode::Success)
        return stopPending() ? ResultCode::GaveWayToStop : ResultCode::ControllerNotIdentified;
    return ResultCode::Success;
}

void CYORL::Disconnect() {
    if (connected) {
        serialPort->purge();
        serialPort->close();
    }
    connected = false;
    forgetAllOwed();
}

int CYORL::domeCommand(const char* command, char* reply, int replyLength, int timeoutMs) {
    if (reply == nullptr) return exchange(command, nullptr, timeoutMs);
    char response[kReplyBufferSize];
    const int result = exchange(command, response, timeoutMs);
    if (result != ResultCode::Success) return result;
    // Bounded like strncpy, but the copy always ends in a NUL within the caller's length.
    if (replyLength > 0) {
        std::strncpy(reply, response, static_cast<std::size_t>(replyLength));
        reply[replyLength - 1] = '\0';
    }
    return ResultCode::Success;
}

int CYORL::exchange(const char* command, char* response, int timeoutMs, bool* handedToPort) {
    if (handedToPort != nullptr) *handedToPort = false;
    // A driver made without a serial port object can still be asked to stop the roof.
    if (serialPort == nullptr) return ResultCode::NotConnected;
    // While a stop waits for the line, only the stop pair itself may go out.
    if (stopPending() && !isStopCommand(command)) return ResultCode::GaveWayToStop;
    if (owedCount > 0) {
        forgetExpired(lineNow());
        if (owedCount > 0) drainOwedAnswers();
    }
    serialPort->purge();
    const unsigned long length = std::strlen(command);
    unsigned long written = 0;
    const int writeResult = serialPort->write(command, length, written);
    if (handedToPort != nullptr) *handedToPort = true;
    serialPort->flush();
    if (writeResult != 0) return writeResult;
    const Clock::duration timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    Clock::time_point now = lineNow();
    if (response == nullptr) {
        // The controller answers this command too; its answer must not pass for a later reply.
        owe(OwedAnswer::Kind::Acknowledgement, false, now + timeout);
        return ResultCode::Success;
    }

    // The reply to this command comes after every answer still owed for earlier ones: those are
    // read and skipped, within the one deadline of this reply.
    const Clock::time_point deadline = now + timeout;
    bool skippedStatus = false;
    for (;;) {
        int stored = 0;
        const int readResult = readReply(response, kReplyBufferSize, now, deadline, stored);
        if (readResult == ResultCode::Success) {
            if (owedCount == 0) return ResultCode::Success;
            bool settledStatus = false;
            if (settle(response, settledStatus) == ReplyOwner::ThisQuestion) {
                // Whatever was still owed for earlier commands would have come before this.
                forgetAllOwed();
                return ResultCode::Success;
            }
            skippedStatus = skippedStatus || settledStatus;
            now = lineNow();
            continue;
        }
        // A whole time-out of silence after a skipped status reply: the one skipped was most
        // likely this reply, and an earlier one was lost. Nothing more is owed, so that a lost
        // reply does not make every later one look stale. The deadline is what tells silence: a
        // port failure may carry the time-out's code too.
        const bool quietAfterSkip = readResult == ResultCode::ReplyTimeout && skippedStatus &&
                                    stored == 0 && lineNow() >= deadline;
        if (!quietAfterSkip) owe(OwedAnswer::Kind::StatusReply, stored > 0, lineNow() + timeout);
        return readResult;
    }
}

int CYORL::readResponse(char* buffer, int length, int timeoutMs) {
    const Clock::duration timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    // Every byte of the buffer is NUL unless the reply put something there.
    if (length >= 2) std::memset(buffer, 0, static_cast<std::size_t>(length));
    int stored = 0;
    const Clock::time_point now = lineNow();
    return readReply(buffer, length, now, now + timeout, stored);
}

int CYORL::readReply(char* buffer, int length, Clock::time_point now, Clock::time_point deadline,
                     int& stored) {
    stored = 0;
    // A reply needs room for one byte and its NUL; a smaller buffer gets no read at all.
    if (length < 2) {
        if (length == 1) buffer[0] = '\0';
        return ResultCode::CommandFailed;
    }
    buffer[0] = '\0';
    if (serialPort == nullptr) return ResultCode::NotConnected;
    // The clock is read at the start, after every wait that got nothing, and once the reads since
    // the last reading could have used up the time left; a reply whose bytes come at once is thus
    // read without a clock reading per byte.
    constexpr std::ptrdiff_t kMostWaitsBetweenClockReadings = 32;
    const Clock::duration slice = std::chrono::milliseconds(kReadSliceMs);
    const std::atomic<int>& stop = pendingStops;
    Clock::time_point checked = now;
    bool clockRead = true;
    unsigned long waitMs = kReadSliceMs;
    char* next = buffer;
    char* const last = buffer + length - 1;
    std::ptrdiff_t waitsLeft = 0;  // reads of waitMs each that fit before the deadline
    int result = ResultCode::Success;
    for (;;) {
        if (stop.load(std::memory_order_acquire) > 0) {
            result = ResultCode::GaveWayToStop;
            break;
        }
        // The deadline holds for the whole reply, however its bytes are spread out.
        if (waitsLeft == 0) {
            if (!clockRead) checked = lineNow();
            clockRead = false;
            if (checked >= deadline) {
                result = ResultCode::ReplyTimeout;
                break;
            }
            const Clock::duration left = deadline - checked;
            waitsLeft = static_cast<std::ptrdiff_t>(left / slice);
            waitMs = kReadSliceMs;
            if (waitsLeft > kMostWaitsBetweenClockReadings)
                waitsLeft = kMostWaitsBetweenClockReadings;
            if (waitsLeft == 0) {
                // Less than one slice is left: one last, shorter wait.
                waitsLeft = 1;
                waitMs = static_cast<unsigned long>(
                    std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
        }
        --waitsLeft;
        unsigned long received = 0;
        const int readResult = serialPort->read(next, 1, received, waitMs);
        if (readResult != 0) {
            stored = static_cast<int>(next - buffer);
            *next = '\0';
            return readResult;
        }
        if (received != 1) {
            // The port says the whole wait passed; the time on the line is at least that far on.
            waitedUntil(checked + std::chrono::milliseconds(waitMs));
            waitsLeft = 0;
            continue;
        }
        if (next == last || *next == kReplyEnd) {
            ++next;
            break;
        }
        ++next;
    }
    const int count = static_cast<int>(next - buffer);
    stored = count;
    // Drops the "#" (or, after a time-out or a full buffer, the last byte) so the text always ends
    // within the buffer; a lone byte is kept so that a bare "#" stays visible.
    if (count >= 2)
        buffer[count - 1] = '\0';
    else
        buffer[count] = '\0';
    return result;
}

void CYORL::waitedUntil(Clock::time_point moment) {
    const Clock::time_point now = lineNow();
    if (moment > now) clockLead += moment - now;
}

void CYORL::drainOwedAnswers() {
    // Only what is already there is read: every wait is zero, and a line that never stops
    // sending is left after a few buffers' worth.
    constexpr int kDrainLimitBytes = 4 * kReplyBufferSize;
    char text[kReplyBufferSize];
    int stored = 0;
    for (int taken = 0; taken < kDrainLimitBytes && owedCount > 0; ++taken) {
        unsigned long received = 0;
        const unsigned long noWait = 0;
        if (serialPort->read(text + stored, 1, received, noWait) != 0 || received != 1) break;
        const bool ended = text[stored] == kReplyEnd;
        ++stored;
        if (!ended && stored < kReplyBufferSize - 1) continue;
        // Framed as a read reply is: without its "#", a lone "#" kept.
        if (ended && stored >= 2) --stored;
        text[stored] = '\0';
        bool settledStatus = false;
        settle(text, settledStatus);
        stored = 0;
    }
    // A reply cut by the purge that follows: the first thing that comes after is its rest.
    if (stored > 0 && owedCount > 0 && owed[0].kind == OwedAnswer::Kind::StatusReply)
        owed[0].partial = true;
}

void CYORL::owe(OwedAnswer::Kind kind, bool partial, Clock::time_point expiry) {
    if (owedCount == kOwedAnswerCapacity) forgetOwed(0);
    owed[owedCount++] = OwedAnswer{kind, partial, expiry};
}

void CYORL::forgetExpired(Clock::time_point now) {
    for (int i = owedCount - 1; i >= 0; --i)
        if (owed[i].expiry <= now) forgetOwed(i);
}

void CYORL::forgetOwed(int index) {
    for (int i = index + 1; i < owedCount; ++i) owed[i - 1] = owed[i];
    --owedCount;
}

int CYORL::owedAcknowledgements() const {
    int count = 0;
    for (int i = 0; i < owedCount; ++i)
        if (owed[i].kind == OwedAnswer::Kind::Acknowledgement) ++count;
    return count;
}

int CYORL::owedStatusReplies() const {
    return owedCount - owedAcknowledgements();
}

CYORL::ReplyOwner CYORL::settle(const char* text, bool& settledStatus) {
    settledStatus = false;
    if (owedCount == 0) return ReplyOwner::ThisQuestion;
    forgetExpired(lineNow());
    if (owedCount == 0) return ReplyOwner::ThisQuestion;
    // The controller answers in order: the rest of a reply cut short comes before anything else.
    if (owed[0].partial) {
        settledStatus = owed[0].kind == OwedAnswer::Kind::StatusReply;
        forgetOwed(0);
        return ReplyOwner::EarlierQuestion;
    }
    const OwedAnswer::Kind kind =
        isStatusShaped(text) ? OwedAnswer::Kind::StatusReply : OwedAnswer::Kind::Acknowledgement;
    for (int i = 0; i < owedCount; ++i) {
        if (owed[i].kind != kind) continue;
        // Answers owed before this one will not come any more: the controller answers in order.
        settledStatus = kind == OwedAnswer::Kind::StatusReply;
        for (int j = i; j >= 0; --j) forgetOwed(j);
        return ReplyOwner::EarlierQuestion;
    }
    // Nothing of this shape is owed: it answers the question being asked, if any.
    return ReplyOwner::ThisQuestion;
}

namespace {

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

    // "unsafe" contains "safe", so it is tested first.
    if (contains(safety, "unsafe")) {
        reading.safety = SafetyWord::Unsafe;
    } else if (contains(safety, "safe")) {
        reading.safety = SafetyWord::Safe;
    }
    return reading;
}

}  // namespace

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
    return queryStatus(reading);
}

int CYORL::queryStatus(StatusReading& reading) {
    reading = StatusReading();
    char reply[kReplyBufferSize];
    const int result = exchange(kStatusCommand, reply, kReplyTimeoutMs);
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

int CYORL::sendCommand(const char* command) {
    return exchange(command, nullptr, kReplyTimeoutMs);
}

int CYORL::startMove(const char* command, PendingMove move) {
    StatusReading reading;
    const int status = queryStatus(reading);
    if (status != 0) return status;
    // The roof moves on what the controller says now, never on an older reply: a reply that
    // could not be read, or that does not say "safe", refuses the move.
    if (!reading.saysSafe()) return ResultCode::CommandFailed;
    bool handedToPort = false;
    const int result = exchange(command, nullptr, kReplyTimeoutMs, &handedToPort);
    // Set even when the write failed, whatever its code: the controller may have heard the
    // command. Only a stop that came in after the status query kept it off the line.
    if (handedToPort) pendingMove = move;
    return result;
}

int CYORL::openRoof() {
    return startMove(kOpenCommand, PendingMove::Opening);
}

int CYORL::closeRoof() {
    return startMove(kCloseCommand, PendingMove::Closing);
}

int CYORL::abortMove() {
    const int first = sendCommand(kStopFirst);
    const int second = sendCommand(kStopSecond);
    return first | second;
}

int CYORL::isOpenComplete(bool& complete) {
    complete = false;
    if (!connected) return ResultCode::NotConnected;
    const int status = getState();
    if (status != 0) return status;
    if (roofState != RoofState::Open) return ResultCode::Success;
    if (pendingMove == PendingMove::Opening) {
        // The roof reached its limit on our command: release the motor.
        abortMove();
        pendingMove = PendingMove::None;
    }
    complete = true;
    return ResultCode::Success;
}

int CYORL::isCloseComplete(bool& complete) {
    complete = false;
    if (!connected) return ResultCode::NotConnected;
    const int status = getState();
    if (status != 0) return status;
    if (roofState != RoofState::Closed) return ResultCode::Success;
    if (pendingMove == PendingMove::Closing) {
        abortMove();
        pendingMove = PendingMove::None;
    }
    complete = true;
    return ResultCode::Success;
}

int CYORL::isGoToComplete(bool& complete) {
    if (!connected) return ResultCode::NotConnected;
    complete = true;
    return ResultCode::Success;
}

int CYORL::isParkComplete(bool& complete) {
    return isGoToComplete(complete);
}

int CYORL::isUnparkComplete(bool& complete) {
    return isGoToComplete(complete);
}

int CYORL::isFindHomeComplete(bool& complete) {
    complete = true;
    return ResultCode::Success;
}

int CYORL::gotoAzimuth(double azimuth) {
    currentAz = azimuth;
    currentEl = roofState == RoofState::Open ? 90.0 : 0.0;
    return ResultCode::Success;
}

int CYORL::syncDome(double azimuth, double elevation) {
    currentAz = azimuth;
    currentEl = elevation;
    return ResultCode::Success;
}

int CYORL::parkDome() {
    return ResultCode::Success;
}

int CYORL::unparkDome() {
    return ResultCode::Success;
}

int CYORL::findHome() {
    return connected ? ResultCode::Success : ResultCode::NotConnected;
}
