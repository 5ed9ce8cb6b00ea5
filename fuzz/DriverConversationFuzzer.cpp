// Drives the whole driver the host sees, X2Dome, against a serial port whose every answer comes
// from the input: the bytes the controller sends, where its replies break off, and the result of
// every open, write, purge, flush and read. The operations the host calls come from the input too.
// Each run checks what must hold on the wire for a roof that is left running unattended, and
// aborts on the first thing that does not.
//
// The input is read from both ends: bytes from the front are the line (0xFE a read that waits
// and gets nothing, 0xFD a read that fails), bytes from the back are the decisions (which operation
// the host calls next, which port operation fails and how, reply buffer lengths).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BasicIniUtilInterface.h"
#include "BasicStringInterface.h"
#include "CYORL.h"
#include "ResultCodes.h"
#include "SerXInterface.h"
#include "SerialPortParams2Interface.h"
#include "X2Dome.h"

namespace {

constexpr std::uint8_t kTimeoutByte = 0xFE;
constexpr std::uint8_t kReadFailureByte = 0xFD;
constexpr int kMaxOperations = 256;
// The transport's reply buffer: a reply is cut after this many bytes. The rest of a reply cut so
// is read and dropped up to its "#", a quiet of four read waits, or four buffers' worth.
constexpr std::size_t kReplyBytes = CYORL::kReplyBufferSize;
constexpr unsigned long kReplyTailQuietMs = 4 * CYORL::kReadSliceMs;
constexpr std::size_t kReplyTailLimitBytes = 4 * CYORL::kReplyBufferSize;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) violated(what);
}

bool isProtocolCommand(const std::string& bytes) {
    return bytes == "get#" || bytes == "open#" || bytes == "close#" || bytes == "x#" ||
           bytes == "y#";
}

// The safety field read without the driver's field reader: the text split at every ',' (a
// trailing one opens an empty field, so this never finds fewer fields than the driver does), and
// the field the word "safe" alone, spaces and tabs around it aside.
bool plainlySaysSafe(const std::string& text) {
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() < 3) return false;
    const std::string& safety = fields[1];
    const std::size_t first = safety.find_first_not_of(" \t");
    return first != std::string::npos &&
           safety.substr(first, safety.find_last_not_of(" \t") - first + 1) == "safe";
}

// Watches the line from the controller's end, knowing nothing of the driver's state: which
// commands went out, the status reply each status query got, whether a roof move is under way,
// and the time on the line, which passes only in the waits of reads that got nothing (and with
// the real clock, as the driver's own line clock does, so that it is never behind the driver's).
class WireReferee {
public:
    using Clock = std::chrono::steady_clock;

    struct Write {
        std::string bytes;
        int result;
    };

    enum class Move { None, Opening, Closing };

    void beginOperation() { operation.clear(); }
    const std::vector<Write>& operationWrites() const { return operation; }
    Move pendingMove() const { return pending; }
    bool portOpen() const { return open; }
    // A move was written on this line since the last stop pair that went out whole, and no
    // completion poll has seen it finished.
    bool moveUnreleased() const { return unreleased; }
    // The last thing the roof was told on this line was a stop pair that went out whole.
    bool releasedByStopPair() const { return released; }
    void commandedMoveSeenFinished() { unreleased = false; }

    void portOpenCalled() {
        // A new line: whatever was said on the old one is not known on it.
        released = false;
        unreleased = false;
    }

    void portOpened() {
        // Opening the line resets the box, which releases its drive.
        open = true;
        pending = Move::None;
        collecting = false;
        inTail = false;
        lastStatus = Status();
        lastWriteWasStatus = false;
        queries.clear();
    }

    void portClosed() { open = false; }

    void waited(unsigned long milliseconds) {
        lead += std::chrono::milliseconds(milliseconds);
        tailQuietMs += milliseconds;
        if (inTail && tailQuietMs >= kReplyTailQuietMs) inTail = false;
    }

    void written(const std::string& bytes, int result) {
        require(isProtocolCommand(bytes), "only the protocol's five commands are written");
        if (bytes == "open#" || bytes == "close#") {
            requireNoQueryStillAnswerable();
            require(lastWriteWasStatus, "a roof move goes out right after its own status query");
            require(lastStatus.complete, "a roof move follows a status reply that was read whole");
            require(lastStatus.saysSafe, "a roof move follows a status reply that says safe");
            require(plainlySaysSafe(lastStatus.text),
                    "a roof move follows a reply whose safety field is the word safe");
            require(replyBytes.empty(),
                    "a roof move follows the last reply read whole, with no half reply after it");
            require(!operation.empty() && operation.back().bytes == "get#",
                    "a roof move follows a status query of the same operation");
            pending = bytes == "open#" ? Move::Opening : Move::Closing;
            unreleased = true;
            released = false;
        }
        if (bytes == "y#" && !operation.empty() && operation.back().bytes == "x#") {
            pending = Move::None;
            if (result == 0 && operation.back().result == 0) {
                unreleased = false;
                released = true;
            }
        }
        operation.push_back(Write{bytes, result});
        lastWriteWasStatus = bytes == "get#";
        lastStatus = Status();
        // A failed write of the query gets no reply read for it.
        collecting = lastWriteWasStatus && result == 0;
        inTail = false;
        if (collecting) queries.push_back(Query{now(), frames});
        replyBytes.clear();
    }

    // Replies after a status query are read one after another (answers to earlier commands come
    // first): the one a move may follow is the last one read whole.
    void byteRead(char byte, bool waited) {
        // Every reply read ends at its "#" or fills a buffer; counted as many times as that can
        // make, so that the count is never below the driver's. A reply is decided on only when
        // a read that waits for it ends it: what a read that does not wait finds is what came
        // before the next command.
        unframed = byte == '#' ? 0 : unframed + 1;
        if (byte == '#' || unframed == kReplyBytes) {
            ++frames;
            if (unframed == kReplyBytes) unframed = 0;
            if (waited) framesDecidedOn = frames;
        }
        if (!collecting) return;
        // The rest of a reply that filled the buffer belongs to it, up to its "#", a pause, or as
        // many bytes as the driver reads of a rest.
        if (inTail) {
            tailQuietMs = 0;
            inTail = byte != '#' && ++tailBytes < kReplyTailLimitBytes;
            return;
        }
        replyBytes += byte;
        if (byte == '#' || replyBytes.size() >= kReplyBytes) {
            inTail = byte != '#';
            tailBytes = 0;
            tailQuietMs = 0;
            finishReply();
        }
    }

    void readBrokeOff() {
        // A failed read leaves the reply unread: nothing may move on it.
        collecting = false;
        lastStatus = Status();
    }

private:
    struct Query {
        Clock::time_point asked;
        long framesBefore;  // replies read before it was written
    };

    Clock::time_point now() const { return Clock::now() + lead; }

    // A reply came within the bound of its query, or never: for the reply the move follows to
    // answer the move's own query, every query still answerable must have had a reply of its
    // own read after it, so replies read since the first of them are at least as many as they.
    void requireNoQueryStillAnswerable() {
        const Clock::time_point horizon =
            now() - std::chrono::milliseconds(CYORL::kLateReplyBoundMs) + kClockMargin;
        auto first = queries.begin();
        while (first != queries.end() && first->asked <= horizon) ++first;
        if (first == queries.end()) return;
        const long answerable = static_cast<long>(queries.end() - first);
        require(framesDecidedOn - first->framesBefore >= answerable,
                "a roof move follows a reply read when no earlier query could still be answered");
    }

    static constexpr std::chrono::milliseconds kClockMargin{50};
    struct Status {
        bool complete = false;
        bool saysSafe = false;
        std::string text;
    };

    void finishReply() {
        // The transport drops the last byte (the '#', or the one that filled the buffer) unless it
        // is the only one, and the text ends at the first NUL.
        std::string text = replyBytes;
        if (text.size() >= 2) text.pop_back();
        text = std::string(text.c_str());
        replyBytes.clear();
        lastStatus.complete = true;
        lastStatus.saysSafe = CYORL::readStatusReply(text.c_str()).saysSafe();
        lastStatus.text = text;
    }

    std::vector<Write> operation;
    Move pending = Move::None;
    bool open = false;
    bool unreleased = false;
    bool released = false;
    bool collecting = false;
    bool inTail = false;
    bool lastWriteWasStatus = false;
    Status lastStatus;
    std::string replyBytes;
    Clock::duration lead{};
    std::size_t tailBytes = 0;
    unsigned long tailQuietMs = 0;
    long frames = 0;
    long framesDecidedOn = 0;
    std::size_t unframed = 0;
    std::vector<Query> queries;
};

// A port result from the decisions: mostly success, now and then a failure with a small code.
int portResult(FuzzedDataProvider& input) {
    const auto value = input.ConsumeIntegral<std::uint8_t>();
    return value >= 0xE0 ? (value & 0x1F) + 1 : 0;
}

// The serial port: everything it answers comes from the input. With a referee it reports what
// crossed the line.
class FuzzedPort : public SerXInterface {
public:
    FuzzedPort(FuzzedDataProvider& input, WireReferee* referee) : input(input), referee(referee) {}

    int open(const char* port, const unsigned long&, const Parity&, const char*) override {
        require(port != nullptr, "the port is opened by a name");
        require(std::strlen(port) < X2Dome::kPortNameBufferSize, "the port name fits its buffer");
        const int result = portResult(input);
        if (referee != nullptr) {
            referee->portOpenCalled();
            if (result == 0) referee->portOpened();
        }
        return result;
    }
    int close() override {
        if (referee != nullptr) referee->portClosed();
        return portResult(input);
    }
    int flush() override { return portResult(input); }
    int purge() override { return portResult(input); }

    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override {
        bytesRead = 0;
        require(byteCount >= 1, "a read asks for at least one byte");
        std::uint8_t byte = 0;
        // Nothing in the wait: the reply may still go on in the next one.
        if (input.ConsumeData(&byte, 1) == 0 || byte == kTimeoutByte) {
            if (referee != nullptr) referee->waited(timeoutMs);
            return 0;
        }
        if (byte == kReadFailureByte) {
            if (referee != nullptr) referee->readBrokeOff();
            const int result = portResult(input);
            return result != 0 ? result : 5;
        }
        static_cast<std::uint8_t*>(buffer)[0] = byte;
        bytesRead = 1;
        if (referee != nullptr) referee->byteRead(static_cast<char>(byte), timeoutMs > 0);
        return 0;
    }

    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override {
        const std::string bytes(static_cast<const char*>(buffer), byteCount);
        const int result = portResult(input);
        bytesWritten = result == 0 ? byteCount : 0;
        if (referee != nullptr) referee->written(bytes, result);
        return result;
    }

private:
    FuzzedDataProvider& input;
    WireReferee* referee;
};

// Settings kept in memory; the port name is all the driver stores.
class MemorySettings : public BasicIniUtilInterface {
public:
    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override {
        if (out == nullptr || outSize < 1) return 1;
        const auto found = values.find(std::string(section) + '/' + key);
        const std::string text = found != values.end() ? found->second : defaultValue;
        const std::size_t length = std::min(text.size(), static_cast<std::size_t>(outSize) - 1);
        std::memmove(out, text.data(), length);
        out[length] = '\0';
        return 0;
    }
    int writeString(const char* section, const char* key, const char* value) override {
        require(value != nullptr, "the driver never stores a null text");
        values[std::string(section) + '/' + key] = value;
        return 0;
    }

private:
    std::map<std::string, std::string> values;
};

class TextSink : public BasicStringInterface {
public:
    void assign(const char* text) override { value = text != nullptr ? text : ""; }

    std::string value;
};

// Reads a reply through the transport into a buffer of a length from the input, with guard bytes
// on both sides, and checks that nothing was written outside the length and that the text ends
// within it.
void checkReplyBuffer(CYORL& controller, FuzzedDataProvider& input) {
    constexpr std::size_t kGuardBytes = 32;
    constexpr char kGuard = static_cast<char>(0xA5);
    const int length = input.ConsumeBool()
                           ? input.PickValueInArray({-300, -1, 0, 1, 2, 3, 255, 256, 257})
                           : input.ConsumeIntegralInRange<int>(-8, 300);
    const std::size_t room = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::vector<char> storage(room + 2 * kGuardBytes, kGuard);
    char* const buffer = storage.data() + kGuardBytes;

    const bool throughCommand = input.ConsumeBool();
    int result = 0;
    if (throughCommand) {
        const char* command = input.PickValueInArray({"get#", "x#", "y#"});
        result = controller.domeCommand(command, buffer, length, CYORL::kReplyTimeoutMs);
    } else {
        result = controller.readResponse(buffer, length, CYORL::kReplyTimeoutMs);
    }
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
        require(storage[i] == kGuard, "nothing is written before the reply buffer");
        require(storage[kGuardBytes + room + i] == kGuard, "nothing is written past its length");
    }
    // The transport always leaves a text in a buffer it was given; a command leaves one only when
    // its reply was read.
    if (room > 0 && (!throughCommand || result == 0))
        require(std::memchr(buffer, '\0', room) != nullptr,
                "the reply text ends within its buffer");
}

bool endsWithTheStopPair(const std::vector<WireReferee::Write>& writes) {
    return writes.size() >= 2 && writes[writes.size() - 2].bytes == "x#" &&
           writes.back().bytes == "y#";
}

void checkCompletionPoll(X2Dome& dome, WireReferee& referee, bool opening) {
    const WireReferee::Move due = opening ? WireReferee::Move::Opening : WireReferee::Move::Closing;
    const bool wasDue = referee.pendingMove() == due;
    bool complete = false;
    const int result =
        opening ? dome.dapiIsOpenComplete(&complete) : dome.dapiIsCloseComplete(&complete);
    require(result == ResultCode::Success || result == ResultCode::CommandFailed ||
                result == ResultCode::NotLinked,
            "a completion poll answers with a code the host knows");
    // A poll that sends the stop pair has seen the driver's move finished, whatever the port
    // made of the pair.
    if (result == ResultCode::Success && complete && endsWithTheStopPair(referee.operationWrites()))
        referee.commandedMoveSeenFinished();
    if (result != ResultCode::Success || !complete || !wasDue) return;
    require(endsWithTheStopPair(referee.operationWrites()),
            "a commanded move seen finished is followed by the stop pair");
}

void checkAbort(X2Dome& dome, WireReferee& referee) {
    // With the line closed after a whole stop pair, the stop asked for is already done.
    const bool releasedAndClosed = !referee.portOpen() && referee.releasedByStopPair();
    const int result = dome.dapiAbort();
    const auto& writes = referee.operationWrites();
    const bool bothWent = writes.size() == 2 && writes[0].bytes == "x#" && writes[0].result == 0 &&
                          writes[1].bytes == "y#" && writes[1].result == 0;
    require((result == ResultCode::Success) == (bothWent || (releasedAndClosed && writes.empty())),
            "an abort succeeds exactly when both halves of the stop pair were written, or the "
            "line is closed after a stop pair that went out whole");
}

void checkUnlink(X2Dome& dome, WireReferee& referee) {
    const bool mustStop = referee.portOpen() && referee.moveUnreleased();
    require(dome.terminateLink() == ResultCode::Success && !dome.isLinked(),
            "unlinking always succeeds");
    if (mustStop)
        require(endsWithTheStopPair(referee.operationWrites()),
                "an unlink during a commanded move sends the stop pair");
}

void checkMoveResult(int result) {
    require(result == ResultCode::Success || result == ResultCode::CommandFailed ||
                result == ResultCode::NotLinked,
            "a roof move answers with a code the host knows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    WireReferee referee;
    // The driver owns its services and deletes them with itself.
    auto* settings = new MemorySettings;
    X2Dome dome("YORL", 0, new FuzzedPort(input, &referee), nullptr, nullptr, settings, nullptr,
                nullptr);
    // A second controller on a port of its own reaches the transport with any buffer length.
    FuzzedPort loosePort(input, nullptr);
    CYORL loose;
    loose.setSerialPort(&loosePort);

    for (int step = 0; step < kMaxOperations && input.remaining_bytes() > 0; ++step) {
        referee.beginOperation();
        switch (input.ConsumeIntegralInRange<int>(0, 13)) {
            case 0: {
                const int result = dome.establishLink();
                require(dome.isLinked() == (result == ResultCode::Success),
                        "the driver is linked exactly when the link succeeded");
                break;
            }
            case 1:
                checkUnlink(dome, referee);
                break;
            case 2:
                checkMoveResult(dome.dapiOpen());
                break;
            case 3:
                checkMoveResult(dome.dapiClose());
                break;
            case 4:
                checkAbort(dome, referee);
                break;
            case 5:
                checkCompletionPoll(dome, referee, true);
                break;
            case 6:
                checkCompletionPoll(dome, referee, false);
                break;
            case 7: {
                // A null flag still polls; the stop pair is then not checked, only the wire rules.
                if (input.ConsumeBool())
                    dome.dapiIsOpenComplete(nullptr);
                else
                    dome.dapiIsCloseComplete(nullptr);
                if (endsWithTheStopPair(referee.operationWrites()))
                    referee.commandedMoveSeenFinished();
                break;
            }
            case 8: {
                bool complete = false;
                dome.dapiIsGotoComplete(&complete);
                dome.dapiIsParkComplete(&complete);
                dome.dapiIsUnparkComplete(&complete);
                dome.dapiIsFindHomeComplete(&complete);
                require(referee.operationWrites().empty(),
                        "the dome's emulated motions send nothing");
                break;
            }
            case 9: {
                const double azimuth = input.ConsumeFloatingPoint<double>();
                dome.dapiGotoAzEl(azimuth, 0.0);
                dome.dapiSync(azimuth, input.ConsumeFloatingPoint<double>());
                double az = 0.0;
                double el = 0.0;
                dome.dapiGetAzEl(&az, &el);
                dome.dapiGetAzEl(nullptr, nullptr);
                dome.dapiPark();
                dome.dapiUnpark();
                dome.dapiFindHome();
                require(referee.operationWrites().empty(), "the dome's emulation sends nothing");
                break;
            }
            case 10: {
                if (input.ConsumeBool()) {
                    dome.setPortName(nullptr);
                } else {
                    const std::string name = input.ConsumeRandomLengthString(1200);
                    dome.setPortName(name.c_str());
                }
                TextSink shown;
                dome.portName(shown);
                require(shown.value.size() < X2Dome::kPortNameBufferSize,
                        "the port name shown fits the driver's buffer");
                break;
            }
            case 11: {
                const int length = input.ConsumeIntegralInRange<int>(-2, 40);
                std::vector<char> storage(length > 0 ? static_cast<std::size_t>(length) + 8 : 8,
                                          static_cast<char>(0x5A));
                dome.portNameOnToCharPtr(storage.data(), length);
                const std::size_t room = length > 0 ? static_cast<std::size_t>(length) : 0;
                if (room > 0)
                    require(std::memchr(storage.data(), '\0', room) != nullptr,
                            "the port name ends within the host's buffer");
                for (std::size_t i = room; i < storage.size(); ++i)
                    require(storage[i] == static_cast<char>(0x5A),
                            "the port name stays within the host's buffer");
                break;
            }
            case 12: {
                void* answer = &referee;
                dome.queryAbstraction(
                    input.ConsumeBool() ? kSerialPortParams2InterfaceName : "no such interface",
                    &answer);
                TextSink text;
                dome.deviceInfoNameShort(text);
                dome.deviceInfoFirmwareVersion(text);
                break;
            }
            default:
                checkReplyBuffer(loose, input);
                break;
        }
    }
    return 0;
}
