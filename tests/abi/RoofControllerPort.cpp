#include "RoofControllerPort.h"

RoofControllerPort::RoofControllerPort(HostJournal& journal, int movingReplies)
    : journal(journal), movingReplies(movingReplies) {
    onWrite = [this](const std::string& written) { answer(written); };
}

RoofControllerPort::~RoofControllerPort() {
    journal.note("delete serialPort");
}

int RoofControllerPort::open(const char* port, const unsigned long& baudRate, const Parity& parity,
                             const char* options) {
    journal.note("serialPort.open");
    int result = ScriptedSerialPort::open(port, baudRate, parity, options);
    if (result == 0) queueBytes(kGreeting);
    return result;
}

int RoofControllerPort::close() {
    journal.note("serialPort.close");
    return ScriptedSerialPort::close();
}

int RoofControllerPort::flush() {
    journal.note("serialPort.flush");
    return ScriptedSerialPort::flush();
}

int RoofControllerPort::purge() {
    journal.note("serialPort.purge");
    return ScriptedSerialPort::purge();
}

int RoofControllerPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                             const unsigned long& timeoutMs) {
    journal.note("serialPort.read");
    return ScriptedSerialPort::read(buffer, byteCount, bytesRead, timeoutMs);
}

int RoofControllerPort::write(const void* buffer, const unsigned long& byteCount,
                              unsigned long& bytesWritten) {
    journal.note("serialPort.write");
    return ScriptedSerialPort::write(buffer, byteCount, bytesWritten);
}

void RoofControllerPort::answer(const std::string& command) {
    if (command == "get#") {
        queueBytes(status() + "#");
    } else if (command == "open#" && state != Roof::Open) {
        state = Roof::Opening;
        movingRepliesLeft = movingReplies;
    } else if (command == "close#" && state != Roof::Closed) {
        state = Roof::Closing;
        movingRepliesLeft = movingReplies;
    }
    // The controller's answers to the other commands are never read, so none is queued.
}

std::string RoofControllerPort::status() {
    if (state == Roof::Opening || state == Roof::Closing) {
        if (movingRepliesLeft > 0) {
            --movingRepliesLeft;
            return state == Roof::Opening ? "closed,safe,moving" : "opened,safe,moving";
        }
        state = state == Roof::Opening ? Roof::Open : Roof::Closed;
    }
    return state == Roof::Open ? "opened,safe,not_moving_o" : "closed,safe,not_moving_c";
}
