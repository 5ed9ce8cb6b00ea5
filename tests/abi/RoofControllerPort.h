#pragma once

#include <deque>
#include <string>

#include "ProbedSerialPort.h"
#include "ServiceJournal.h"

// A serial port with a roll-off roof controller on its far end: it greets when opened, answers
// "get#" from a small roof model, and lets "open#" and "close#" move the roof, which comes to rest
// after a few status replies that report it moving. Every call and the port's deletion go to the
// journal as well as to the scripted port's own log.
class RoofControllerPort : public ProbedSerialPort {
public:
    enum class Roof { Closed, Opening, Open, Closing };

    static constexpr const char* kGreeting = "YORL roll-off roof controller#";

    RoofControllerPort(ServiceJournal& journal, int movingReplies);

    Roof roof() const { return state; }

    // Answers the next status queries with these texts ("#" added) before the roof model again.
    std::deque<std::string> nextStatus;
    // A device held exclusively, as a real serial port is: a second open fails while it is open.
    bool exclusive = false;
    static constexpr int kBusy = 16;

    int open(const char* port, const unsigned long& baudRate, const Parity& parity,
             const char* options) override;
    int close() override;

private:
    void answer(const std::string& command);
    std::string status();

    const int movingReplies;
    int movingRepliesLeft = 0;
    Roof state = Roof::Closed;
    bool isOpen = false;
};
