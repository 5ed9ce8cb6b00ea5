// The fixture of the serial port's tests: a port opened on a pseudo-terminal whose other end the
// test plays, with the observer that records what the port reports.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PtyDevice.h"
#include "RecordingObserver.h"
#include "SerialPort.h"

namespace yorl {

inline constexpr unsigned long kBaudRate = 9600;
inline constexpr const char* kDtrOption = "-DTR_CONTROL 1";
// Bounds for waits that succeed at once when the code is right and would otherwise hang a test.
inline constexpr int kPatienceMs = 2000;

inline long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

class SerialPortOnPty : public testing::Test {
protected:
    int openPort(unsigned long baudRate = kBaudRate,
                 SerXInterface::Parity parity = SerXInterface::NoParity,
                 const char* options = kDtrOption) {
        return port.open(pty.slavePath().c_str(), baudRate, parity, options);
    }

    int writeText(const std::string& text) {
        unsigned long written = 0;
        const unsigned long count = text.size();
        return port.write(text.data(), count, written);
    }

    struct ReadResult {
        int code;
        std::string bytes;
        long long elapsedMs;
    };

    ReadResult readText(unsigned long count, unsigned long timeoutMs) {
        std::string buffer(count, '\0');
        unsigned long got = 0;
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        const int code = port.read(buffer.data(), count, got, timeoutMs);
        buffer.resize(got);
        return {code, buffer, msSince(start)};
    }

    PtyDevice pty;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    SerialPort port{observer};
};

}  // namespace yorl
