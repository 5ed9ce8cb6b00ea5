/*
 * Commands written to the port reach answer through the onWrite callback, which queues reply bytes
 * or changes the roof state. The roof moves by counting status replies, not by time, so tests need
 * no waiting. The open and close overrides track whether the port is held.
 */
#include "RoofControllerPort.h"

RoofControllerPort::RoofControllerPort(ServiceJournal& journal, int movingReplies)
    : ProbedSerialPort(journal), movingReplies(movingReplies) {
    onWrite = [this](const std::string& written) { answer(written); };
}

int RoofControllerPort::open(const char* port, const unsigned long& baudRate, const Parity& parity,
                             const char* options) {
    if (exclusive && isOpen) {
        // The refused open is still recorded, so that a test sees it was tried.
        const int saved = openResult;
        // The base open returns this scripted result; restoring it afterwards lets a later open
        // succeed once the port is closed.
        openResult = kBusy;
        const int refused = ProbedSerialPort::open(port, baudRate, parity, options);
        openResult = saved;
        return refused;
    }
    int result = ProbedSerialPort::open(port, baudRate, parity, options);
    if (result == 0) {
        isOpen = true;
        queueBytes(kGreeting);
    }
    return result;
}

int RoofControllerPort::close() {
    isOpen = false;
    return ProbedSerialPort::close();
}

void RoofControllerPort::answer(const std::string& command) {
    // Scripted replies bypass status(), so they neither use up a moving reply nor end a move.
    if (command == "get#" && !nextStatus.empty()) {
        queueBytes(nextStatus.front() + "#");
        nextStatus.pop_front();
    } else if (command == "get#") {
        queueBytes(status() + "#");
    } else if (command == "open#" && state != Roof::Open) {
        // Repeating the command during a move restarts the countdown.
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
        // With movingReplies 2, two queries report moving and the third settles the roof and
        // reports it at rest.
        if (movingRepliesLeft > 0) {
            --movingRepliesLeft;
            return state == Roof::Opening ? "closed,safe,moving" : "opened,safe,moving";
        }
        state = state == Roof::Opening ? Roof::Open : Roof::Closed;
    }
    return state == Roof::Open ? "opened,safe,not_moving_o" : "closed,safe,not_moving_c";
}
