#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "SerXInterface.h"

// A serial port object for tests: it serves scripted bytes, time-outs and failures to reads,
// answers other operations with configurable results, and records every call with its arguments.
// Purge is recorded but does not discard scripted input, so a test can script a whole conversation
// ahead of time. Reads past the end of the script time out.
class ScriptedSerialPort : public SerXInterface {
public:
    enum class Op { Open, Close, Flush, Purge, Read, Write };

    struct Call {
        Op op;
        std::string text;             // Open: port name; Write: bytes written
        unsigned long number = 0;     // Open: baud rate; Read: byte count asked for
        int parity = -1;              // Open only
        std::string options;          // Open only
        unsigned long timeoutMs = 0;  // Read only
    };

    // Scripting the controller's side.
    void queueBytes(const std::string& bytes);  // each byte served by one read
    void queueTimeout();                        // one read that times out (0, count 0)
    void queueReadFailure(int code);            // one read that fails with code

    int openResult = 0;
    int closeResult = 0;
    int flushResult = 0;
    int purgeResult = 0;
    // Results of successive writes; once used up, writes return writeResult.
    std::deque<int> writeResults;
    int writeResult = 0;

    // Hooks run at the start of a write (after it is recorded) and of a read, e.g. to queue a
    // reply for the command just written, or to block a read.
    std::function<void(const std::string& written)> onWrite;
    std::function<void()> onRead;

    // What happened on the port.
    const std::vector<Call>& calls() const { return log; }
    std::vector<std::string> writes() const;
    // The calls as short texts, reads left out: "open /dev/x 9600 0 -DTR_CONTROL 1", "purge",
    // "write get#", "flush", "close".
    std::vector<std::string> exchange() const;
    std::size_t readCount() const;
    std::size_t pendingReads() const { return script.size(); }
    void clearLog() { log.clear(); }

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
    struct ReadEvent {
        enum Kind { Byte, Timeout, Failure } kind;
        char byte;
        int code;
    };

    std::deque<ReadEvent> script;
    std::vector<Call> log;
};
