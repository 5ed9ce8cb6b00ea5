#pragma once

#include <string>

#include "HostJournal.h"
#include "ScriptedSerialPort.h"

// A serial port with a roll-off roof controller on its far end: it greets when opened, answers
// "get#" from a small roof model, and lets "open#" and "close#" move the roof, which comes to rest
// after a few status replies that report it moving. Every call and the port's deletion go to the
// journal as well as to the scripted port's own log.
class RoofControllerPort : public ScriptedSerialPort {
public:
    enum class Roof { Closed, Opening, Open, Closing };

    static constexpr const char* kGreeting = "YORL roll-off roof controller#";

    RoofControllerPort(HostJournal& journal, int movingReplies);
    ~RoofControllerPort() override;
    RoofControllerPort(const RoofControllerPort&) = delete;
    RoofControllerPort& operator=(const RoofControllerPort&) = delete;

    Roof roof() const { return state; }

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
    void answer(const std::string& command);
    std::string status();

    HostJournal& journal;
    const int movingReplies;
    int movingRepliesLeft = 0;
    Roof state = Roof::Closed;
};
