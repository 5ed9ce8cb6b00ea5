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
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BasicIniUtilInterface.h"
#include "BasicStringInterface.h"
#include "CYORL.h"
#include "FuzzedPort.h"
#include "PropertyCheck.h"
#include "ResultCodes.h"
#include "SerialPortParams2Interface.h"
#include "WireReferee.h"
#include "X2Dome.h"

namespace {

constexpr int kMaxOperations = 256;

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
