#pragma once

#include "ScriptedSerialPort.h"
#include "ServiceJournal.h"

// The scripted port, also reporting each call and its own deletion to a journal shared with the
// other services, and able to fail by throwing from close.
class ProbedSerialPort : public ScriptedSerialPort {
public:
    explicit ProbedSerialPort(ServiceJournal& journal) : journal(journal) {}
    ~ProbedSerialPort() override;
    ProbedSerialPort(const ProbedSerialPort&) = delete;
    ProbedSerialPort& operator=(const ProbedSerialPort&) = delete;

    bool throwOnClose = false;

    int open(const char* port, const unsigned long& baudRate, const Parity& parity,
             const char* options) override;
    int close() override;
    int flush() override;
    int purge() override;
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override;
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override;

private:
    ServiceJournal& journal;
};
