#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "SerXInterface.h"

// A serial port whose far end is a controller that answers in real time, at a pace the test sets:
// each reply is sent after a delay, then byte by byte at a fixed interval, or not at all. Reads
// really wait (up to their time-out) for the next byte to come; a purge discards only the bytes
// that have already come, not those still on their way. Every write is recorded with the moment
// it was made. Safe to use from several threads at once.
class PacedSerialPort : public SerXInterface {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::steady_clock::duration;

    // How the controller answers one kind of command.
    struct Answer {
        std::string bytes;   // what it sends, normally ending in "#"; empty: nothing
        Duration delay{};    // from the command to the first byte
        Duration perByte{};  // between one byte and the next
    };

    struct Write {
        std::string bytes;
        Clock::time_point at;
    };

    // The greeting, sent once the port opens.
    Answer greeting{"YORL roll-off roof controller#", {}, {}};
    // The answer to "get#".
    Answer status{"closed,safe,not_moving_c#", {}, {}};
    // The answer to every other command ("open#", "close#", "x#", "y#").
    Answer acknowledgement{"ok#", {}, {}};
    // A controller that sends without end and never a "#", a byte each floodPerByte (a full line
    // at 9600 baud by default).
    bool flooding = false;
    Duration floodPerByte = std::chrono::milliseconds(1);

    int open(const char* port, const unsigned long& baudRate, const Parity& parity,
             const char* options) override;
    int close() override;
    int flush() override { return 0; }
    int purge() override;
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override;
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override;

    // Changes an answer while the port is in use.
    void setStatus(const Answer& answer);
    void setAcknowledgement(const Answer& answer);

    std::vector<Write> writes() const;
    std::vector<std::string> writtenCommands() const;
    // Waits until a write of these bytes after the first `after` writes was made, for at most
    // `limit`; gives the moment of that write, or nothing.
    bool waitForWrite(const std::string& bytes, std::size_t after, Duration limit,
                      Clock::time_point& at) const;

private:
    struct Scheduled {
        char byte;
        Clock::time_point at;
    };

    void schedule(const Answer& answer, Clock::time_point from);

    mutable std::mutex stateMutex;
    mutable std::condition_variable changed;
    std::vector<Scheduled> line;  // in order of arrival
    std::size_t nextByte = 0;
    std::vector<Write> written;
    char floodByte = 'a';
    Clock::time_point floodNext{};
};
