#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "SerXInterface.h"
#include "WireReferee.h"

// The serial port: everything it answers comes from the input. Bytes from the front of the input
// are the line (kTimeoutByte a read that waits and gets nothing, kReadFailureByte a read that
// fails); from the back come the results of the other operations. With a referee it reports what
// crossed the line.
class FuzzedPort : public SerXInterface {
public:
    static constexpr std::uint8_t kTimeoutByte = 0xFE;
    static constexpr std::uint8_t kReadFailureByte = 0xFD;

    FuzzedPort(FuzzedDataProvider& input, WireReferee* referee) : input(input), referee(referee) {}

    int open(const char* port, const unsigned long&, const Parity&, const char*) override;
    int close() override;
    int flush() override;
    int purge() override;
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override;
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override;

private:
    FuzzedDataProvider& input;
    WireReferee* referee;
};
