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
// The transport's reply buffer: a reply is cut after this many bytes.
constexpr std::size_t kReplyBytes = CYORL::kReplyBufferSize;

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
// trailing one opens an empty field, so this never finds fewer fields than the driver does).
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
    return safety.find("safe") != std::string::npos && safety.find("unsafe") == std::string::npos;
}

// Watches the line from the controller's end, knowing nothing of the driver's state: which
// commands went out, the status reply each status query got, and whether a roof move is under way.
class WireReferee {
public:
    struct Write {
        std::string bytes;
        int result;
    };

    enum class Move { None, Opening, Closing };

    void beginOperation() { operation.clear(); }
    const std::vector<Write>& operationWrites() const { return operation; }
    Move pendingMove() const { return pending; }

    void portOpened() {
        // Opening the line resets the box, which releases its drive.
        pending = Move::None;
        collecting = false;
        lastStatus = Status();
        lastWriteWasStatus = false;
    }

    void written(const std::string& bytes, int result) {
        require(isProtocolCommand(bytes), "only the protocol's five commands are written");
        if (bytes == "open#" || bytes == "close#") {
            require(lastWriteWasStatus, "a roof move goes out right after its own status query");
            require(lastStatus.complete, "a roof move follows a status reply that was read whole");
            require(lastStatus.saysSafe, "a roof move follows a status reply that says safe");
            require(plainlySaysSafe(lastStatus.text),
                    "a roof move follows a reply whose safety field says safe, not unsafe");
            require(replyBytes.empty(),
                    "a roof move follows the last reply read whole, with no half reply after it");
            require(!operation.empty() && operation.back().bytes == "get#",
                    "a roof move follows a status query of the same operation");
            pending = bytes == "open#" ? Move::Opening : Move::Closing;
        }
        if (bytes == "y#" && !operation.empty() && operation.back().bytes == "x#")
            pending = Move::None;
        operation.push_back(Write{bytes, result});
        lastWriteWasStatus = bytes == "get#";
        lastStatus = Status();
        // A failed write of the query gets no reply read for it.
        collecting = lastWriteWasStatus && result == 0;
        replyBytes.clear();
    }

    // Replies after a status query are read one after another (answers to earlier commands come
    // first): the one a move may follow is the last one read whole.
    void byteRead(char byte) {
        if (!collecting) return;
        replyBytes += byte;
        if (byte == '#' || replyBytes.size() >= kReplyBytes) finishReply();
    }

    void readBrokeOff() {
        // A failed read leaves the reply unread: nothing may move on it.
        collecting = false;
        lastStatus = Status();
    }

private:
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
    bool collecting = false;
    bool lastWriteWasStatus = false;
    Status lastStatus;
    std::string replyBytes;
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
        if (result == 0 && referee != nullptr) referee->portOpened();
        return result;
    }
    int close() override { return portResult(input); }
    int flush() override { return portResult(input); }
    int purge() override { return portResult(input); }

    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long&) override {
        bytesRead = 0;
        require(byteCount >= 1, "a read asks for at least one byte");
        std::uint8_t byte = 0;
        // Nothing in the wait: the reply may still go on in the next one.
        if (input.ConsumeData(&byte, 1) == 0 || byte == kTimeoutByte) return 0;
        if (byte == kReadFailureByte) {
            if (referee != nullptr) referee->readBrokeOff();
            const int result = portResult(input);
            return result != 0 ? result : 5;
        }
        static_cast<std::uint8_t*>(buffer)[0] = byte;
        bytesRead = 1;
        if (referee != nullptr) referee->byteRead(static_cast<char>(byte));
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

void checkCompletionPoll(X2Dome& dome, WireReferee& referee, bool opening) {
    const WireReferee::Move due = opening ? WireReferee::Move::Opening : WireReferee::Move::Closing;
    const bool wasDue = referee.pendingMove() == due;
    bool complete = false;
    const int result =
        opening ? dome.dapiIsOpenComplete(&complete) : dome.dapiIsCloseComplete(&complete);
    require(result == ResultCode::Success || result == ResultCode::CommandFailed ||
                result == ResultCode::NotLinked,
            "a completion poll answers with a code the host knows");
    if (result != ResultCode::Success || !complete || !wasDue) return;
    const auto& writes = referee.operationWrites();
    require(writes.size() >= 2 && writes[writes.size() - 2].bytes == "x#" &&
                writes.back().bytes == "y#",
            "a commanded move seen finished is followed by the stop pair");
}

void checkAbort(X2Dome& dome, WireReferee& referee) {
    const int result = dome.dapiAbort();
    const auto& writes = referee.operationWrites();
    const bool bothWent = writes.size() == 2 && writes[0].bytes == "x#" && writes[0].result == 0 &&
                          writes[1].bytes == "y#" && writes[1].result == 0;
    require((result == ResultCode::Success) == bothWent,
            "an abort succeeds exactly when both halves of the stop pair were written");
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
                require(dome.terminateLink() == ResultCode::Success && !dome.isLinked(),
                        "unlinking always succeeds");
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
