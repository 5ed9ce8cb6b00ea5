/*
 * Plays a serial line whose traffic and failures are drawn from one shared fuzz input, so the
 * order of the driver's calls decides what each one gets. Reads hand over the line a byte at a
 * time; the other operations draw a result code alone. The referee, where there is one, hears of
 * opens, closes, reads and writes as they happen.
 */
#include "FuzzedPort.h"

#include <cstring>
#include <string>

#include "PropertyCheck.h"
#include "X2Dome.h"

namespace {

// A port result from the decisions: mostly success, now and then a failure with a small code.
int portResult(FuzzedDataProvider& input) {
    // One value in eight fails, with codes 1 to 32: 0xE0 gives 1 and 0xFF gives 32. Spent input
    // yields 0, a success.
    const auto value = input.ConsumeIntegral<std::uint8_t>();
    return value >= 0xE0 ? (value & 0x1F) + 1 : 0;
}

}  // namespace

int FuzzedPort::open(const char* port, const unsigned long&, const Parity&, const char*) {
    require(port != nullptr, "the port is opened by a name");
    require(std::strlen(port) < X2Dome::kPortNameBufferSize, "the port name fits its buffer");
    const int result = portResult(input);
    if (referee != nullptr) {
        // Told whatever the result: even a failed open ends what was known of the old line.
        referee->portOpenCalled();
        if (result == 0) referee->portOpened();
    }
    return result;
}

int FuzzedPort::close() {
    if (referee != nullptr) referee->portClosed();
    return portResult(input);
}

int FuzzedPort::flush() {
    return portResult(input);
}

int FuzzedPort::purge() {
    return portResult(input);
}

int FuzzedPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                     const unsigned long& timeoutMs) {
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
        // A drawn 0 becomes 5, so that a broken read never looks like a quiet one.
        return result != 0 ? result : 5;
    }
    static_cast<std::uint8_t*>(buffer)[0] = byte;
    bytesRead = 1;
    if (referee != nullptr) referee->byteRead(static_cast<char>(byte), timeoutMs > 0);
    return 0;
}

int FuzzedPort::write(const void* buffer, const unsigned long& byteCount,
                      unsigned long& bytesWritten) {
    const std::string bytes(static_cast<const char*>(buffer), byteCount);
    const int result = portResult(input);
    bytesWritten = result == 0 ? byteCount : 0;
    if (referee != nullptr) referee->written(bytes, result);
    return result;
}
