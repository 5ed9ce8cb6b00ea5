#include "CYORL.h"

#include <algorithm>
#include <cstring>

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

constexpr std::size_t kRoofField = 0;
constexpr std::size_t kSafetyField = 1;
constexpr std::size_t kMotionField = 2;

bool contains(const std::string& field, const char* word) {
    return field.find(word) != std::string::npos;
}

}  // namespace

int CYORL::Connect(const char* portName) {
    // A port that an earlier attempt left open (a controller that did not identify itself, or a
    // link made again) is closed first: a device held exclusively would refuse a second open.
    if (connected) {
        serialPort->close();
        connected = false;
    }
    const unsigned long baudRate = kBaudRate;
    const SerXInterface::Parity parity = SerXInterface::NoParity;
    // Without a serial port object there is no port to open.
    const int opened = serialPort ? serialPort->open(portName, baudRate, parity, kLinkOptions) : 1;
    connected = opened == 0;
    if (opened != 0) return ResultCode::PortOpenFailed;

    // The controller greets by itself once the line is up; a time-out still leaves what arrived.
    char greeting[kReplyBufferSize];
    readResponse(greeting, kReplyBufferSize, kReplyTimeoutMs);
    if (std::strstr(greeting, kGreetingWord) == nullptr) return ResultCode::ControllerNotIdentified;

    if (getState() != ResultCode::Success) return ResultCode::ControllerNotIdentified;
    return ResultCode::Success;
}

void CYORL::Disconnect() {
    if (connected) {
        serialPort->purge();
        serialPort->close();
    }
    connected = false;
}

int CYORL::domeCommand(const char* command, char* reply, int replyLength, int timeoutMs) {
    // A driver made without a serial port object can still be asked to stop the roof.
    if (serialPort == nullptr) return ResultCode::NotConnected;
    serialPort->purge();
    const unsigned long length = std::strlen(command);
    unsigned long written = 0;
    const int writeResult = serialPort->write(command, length, written);
    serialPort->flush();
    if (writeResult != 0) return writeResult;
    if (reply == nullptr) return ResultCode::Success;

    char response[kReplyBufferSize];
    const int readResult = readResponse(response, kReplyBufferSize, timeoutMs);
    if (readResult != 0) return readResult;

    // Bounded like strncpy, but the copy always ends in a NUL within the caller's length.
    if (replyLength > 0) {
        std::strncpy(reply, response, static_cast<std::size_t>(replyLength));
        reply[replyLength - 1] = '\0';
    }
    return ResultCode::Success;
}

int CYORL::readResponse(char* buffer, int length, int timeoutMs) {
    // A reply needs room for one byte and its NUL; a smaller buffer gets no read at all.
    if (length < 2) {
        if (length == 1) buffer[0] = '\0';
        return ResultCode::CommandFailed;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    if (serialPort == nullptr) return ResultCode::NotConnected;
    const unsigned long timeout = static_cast<unsigned long>(timeoutMs);
    int stored = 0;
    int result = ResultCode::Success;
    for (;;) {
        unsigned long received = 0;
        const int readResult = serialPort->read(buffer + stored, 1, received, timeout);
        if (readResult != 0) return readResult;
        if (received != 1) {
            result = ResultCode::ReplyTimeout;
            break;
        }
        ++stored;
        if (stored >= length || buffer[stored - 1] == kReplyEnd) break;
    }
    // Drops the "#" (or, after a time-out or a full buffer, the last byte) so the text always ends
    // within the buffer; a lone byte is kept so that a bare "#" stays visible.
    if (stored >= 2) buffer[stored - 1] = '\0';
    return result;
}

namespace {

StatusReading readFields(const std::vector<std::string>& fields) {
    StatusReading reading;
    if (fields.size() < 3) return reading;
    reading.readable = true;

    const std::string& roof = fields[kRoofField];
    const std::string& motion = fields[kMotionField];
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
    const std::string& safety = fields[kSafetyField];
    if (contains(safety, "unsafe")) {
        reading.safety = SafetyWord::Unsafe;
    } else if (contains(safety, "safe")) {
        reading.safety = SafetyWord::Safe;
    }
    return reading;
}

}  // namespace

StatusReading CYORL::readStatusReply(const char* text) {
    std::vector<std::string> fields;
    CYORL reader;
    if (reader.parseFields(text, fields, kFieldDelimiter) != 0) {
        StatusReading reading;
        reading.empty = true;
        return reading;
    }
    return readFields(fields);
}

int CYORL::getState() {
    StatusReading reading;
    return queryStatus(reading);
}

int CYORL::queryStatus(StatusReading& reading) {
    reading = StatusReading();
    char reply[kReplyBufferSize];
    const int result = domeCommand(kStatusCommand, reply, kReplyBufferSize, kReplyTimeoutMs);
    if (result != 0) return result;

    std::vector<std::string> fields;
    const int parsed = parseFields(reply, fields, kFieldDelimiter);
    if (parsed != 0) {
        reading.empty = true;
        safeToMove = false;
        roofState = RoofState::Unknown;
        return parsed;
    }
    reading = readFields(fields);
    if (reading.roofStated) roofState = reading.roof;
    if (reading.safety == SafetyWord::Unsafe) safeToMove = false;
    if (reading.safety == SafetyWord::Safe) safeToMove = true;
    return parsed;
}

int CYORL::parseFields(const char* text, std::vector<std::string>& fields, char delimiter) {
    if (text == nullptr || text[0] == '\0') return ResultCode::CommandFailed;
    fields.clear();
    const char* const end = text + std::strlen(text);
    // One allocation for the whole list: the status path is polled for every roof move.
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
    return domeCommand(command, nullptr, kReplyBufferSize, kReplyTimeoutMs);
}

int CYORL::startMove(const char* command, PendingMove move) {
    StatusReading reading;
    const int status = queryStatus(reading);
    if (status != 0) return status;
    // The roof moves on what the controller says now, never on an older reply: a reply that
    // could not be read, or that does not say "safe", refuses the move.
    if (!reading.saysSafe()) return ResultCode::CommandFailed;
    const int result = sendCommand(command);
    // Set even when the write failed: the controller may have heard the command.
    pendingMove = move;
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
