/*
 * Plays the far end of a serial line from a queue of events and logs the calls made on it. The
 * queue methods append bytes, silences and failures to script, and read() works on the front
 * event, so replies come out in the order they were queued. Each operation adds to log before it
 * returns its configured result, and writes(), exchange() and readCount() are views filtered from
 * that log. No real time passes: a silence shrinks by the time-outs of the reads that meet it.
 */
#include "ScriptedSerialPort.h"

#include "ReplyTimeout.h"

void ScriptedSerialPort::queueBytes(const std::string& bytes) {
    for (char c : bytes) script.push_back({ReadEvent::Byte, c, 0, 0, false});
}

void ScriptedSerialPort::queueArrivedBytes(const std::string& bytes) {
    for (char c : bytes) script.push_back({ReadEvent::Byte, c, 0, 0, true});
}

void ScriptedSerialPort::queueTimeout() {
    queueSilence(static_cast<unsigned long>(kReplyTimeoutMs));
}

void ScriptedSerialPort::queueSilence(unsigned long milliseconds) {
    // A zero silence is not queued, as it would still cost one waiting read an empty result.
    if (milliseconds > 0) script.push_back({ReadEvent::Silence, 0, 0, milliseconds, false});
}

void ScriptedSerialPort::queueReadFailure(int code) {
    script.push_back({ReadEvent::Failure, 0, code, 0, false});
}

std::vector<std::string> ScriptedSerialPort::writes() const {
    std::vector<std::string> out;
    for (const Call& c : log)
        if (c.op == Op::Write) out.push_back(c.text);
    return out;
}

std::vector<std::string> ScriptedSerialPort::exchange() const {
    std::vector<std::string> out;
    for (const Call& c : log) {
        switch (c.op) {
            case Op::Open:
                out.push_back("open " + c.text + " " + std::to_string(c.number) + " " +
                              std::to_string(c.parity) + " " + c.options);
                break;
            case Op::Close:
                out.push_back("close");
                break;
            case Op::Flush:
                out.push_back("flush");
                break;
            case Op::Purge:
                out.push_back("purge");
                break;
            case Op::Write:
                out.push_back("write " + c.text);
                break;
            case Op::Read:
                break;
        }
    }
    return out;
}

// Counts bytes only, whereas pendingReads() also counts silences and failures still queued.
std::size_t ScriptedSerialPort::pendingBytes() const {
    std::size_t n = 0;
    for (const ReadEvent& e : script)
        if (e.kind == ReadEvent::Byte) ++n;
    return n;
}

std::size_t ScriptedSerialPort::readCount() const {
    std::size_t n = 0;
    for (const Call& c : log)
        if (c.op == Op::Read) ++n;
    return n;
}

int ScriptedSerialPort::open(const char* port, const unsigned long& baudRate, const Parity& parity,
                             const char* options) {
    Call c{Op::Open,
           port ? port : "<null>",
           baudRate,
           static_cast<int>(parity),
           options ? options : "<null>",
           0};
    log.push_back(c);
    return openResult;
}

int ScriptedSerialPort::close() {
    log.push_back({Op::Close, {}, 0, -1, {}, 0});
    return closeResult;
}

int ScriptedSerialPort::flush() {
    log.push_back({Op::Flush, {}, 0, -1, {}, 0});
    return flushResult;
}

int ScriptedSerialPort::purge() {
    log.push_back({Op::Purge, {}, 0, -1, {}, 0});
    return purgeResult;
}

int ScriptedSerialPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                             const unsigned long& timeoutMs) {
    log.push_back({Op::Read, {}, byteCount, -1, {}, timeoutMs});
    // The hook runs before the script is looked at, so what it queues can be served by this same
    // read.
    if (onRead) onRead();
    bytesRead = 0;
    if (script.empty()) return 0;
    // For a read with a time-out of 0, an event that has not arrived stays at the front,
    // unchanged, for a later read that waits.
    ReadEvent& e = script.front();
    // A read that does not wait sees only what is already there.
    if (timeoutMs == 0 && !(e.kind == ReadEvent::Byte && e.arrived)) return 0;
    switch (e.kind) {
        case ReadEvent::Byte:
            if (byteCount >= 1) {
                static_cast<char*>(buffer)[0] = e.byte;
                bytesRead = 1;
            }
            script.pop_front();
            return 0;
        // A silence of 2500 ms met by reads of 1000 ms leaves 1500, then 500, and the third read
        // removes it. That read still gets nothing, and its spare 500 ms is not taken off the next
        // event.
        case ReadEvent::Silence:
            // This read waits out its time-out, or what is left of the silence.
            if (timeoutMs >= e.silenceMs)
                script.pop_front();
            else
                e.silenceMs -= timeoutMs;
            return 0;
        case ReadEvent::Failure: {
            // The code is copied first because e refers to the element that pop_front destroys.
            const int code = e.code;
            script.pop_front();
            return code;
        }
    }
    return 0;
}

int ScriptedSerialPort::write(const void* buffer, const unsigned long& byteCount,
                              unsigned long& bytesWritten) {
    std::string bytes(static_cast<const char*>(buffer), byteCount);
    log.push_back({Op::Write, bytes, byteCount, -1, {}, 0});
    // The hook runs before the result is chosen, so it can queue the reply to this command or even
    // set the result of this very write.
    if (onWrite) onWrite(bytes);
    int result = writeResult;
    if (!writeResults.empty()) {
        result = writeResults.front();
        writeResults.pop_front();
    }
    // A write is all or nothing: any result other than 0 reports no bytes written, though the log
    // and the hook have already had the full text.
    bytesWritten = result == 0 ? byteCount : 0;
    return result;
}
