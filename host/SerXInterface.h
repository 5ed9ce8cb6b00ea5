#pragma once

#include "InterfaceShape.h"

// The host's serial port object. The plug-in reaches the roof controller only through it.
class SerXInterface {
public:
    enum Parity {
        NoParity = 0,
        OddParity = 1,
        EvenParity = 2,
        MarkParity = 3,
        SpaceParity = 4,
    };

    YORL_INTERFACE_DESTRUCTOR(SerXInterface)

    // 0: the port is open; anything else: it is not.
    virtual int open(const char* port, const unsigned long& baudRate, const Parity& parity,
                     const char* options) = 0;
    virtual int close() = 0;
    // Pushes out data already written.
    virtual int flush() = 0;
    // Discards pending input and output.
    virtual int purge() = 0;
    // 0 with bytesRead == byteCount: the bytes arrived; 0 with fewer: the time-out passed;
    // anything else: a failure.
    virtual int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                     const unsigned long& timeoutMs) = 0;
    virtual int write(const void* buffer, const unsigned long& byteCount,
                      unsigned long& bytesWritten) = 0;
};
