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
// ahead of time. Reads past the end of the script time out. Time passes only in the waits of reads
// that get nothing: a scripted silence lasts until reads have waited out its length, and a read
// that does not wait (a time-out of 0) is served only what has already arrived.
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
    void queueBytes(const std::string& bytes);  // each byte served by one read that waits
    // Bytes that are already there when the next read comes, so that even a read that does not
    // wait gets them: an answer that came in before the next command.
    void queueArrivedBytes(const std::string& bytes);
    // The line stays silent for a whole reply time-out: every read meanwhile gets nothing.
    void queueTimeout();
    void queueSilence(unsigned long milliseconds);  // silent for this long of read waits
    void queueReadFailure(int code);                // one read that fails with code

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
    // The scripted bytes not yet read.
    std::size_t pendingBytes() const;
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
        enum Kind { Byte, Silence, Failure } kind;
        char byte;
        int code;
        unsigned long silenceMs;
        bool arrived;
    };

    std::deque<ReadEvent> script;
    std::vector<Call> log;
};
