/*
 * Plays a controller's replies in real time by giving each reply byte the moment at which it is
 * due. Opening and writing put bytes on a queue, reading hands them out one by one once they are
 * due, and purging skips those already due. One mutex guards the queue, the answers and the record
 * of writes, and one condition variable wakes both waiting reads and tests waiting for a write. In
 * flooding mode a read ignores the queue and makes up its bytes itself.
 */
#include "PacedSerialPort.h"

#include <algorithm>

int PacedSerialPort::open(const char*, const unsigned long&, const Parity&, const char*) {
    std::lock_guard<std::mutex> hold(stateMutex);
    // Drops replies left from an earlier session; the record of writes is kept.
    line.clear();
    nextByte = 0;
    schedule(greeting, Clock::now());
    changed.notify_all();
    return 0;
}

int PacedSerialPort::close() {
    std::lock_guard<std::mutex> hold(stateMutex);
    line.clear();
    nextByte = 0;
    return 0;
}

int PacedSerialPort::purge() {
    std::lock_guard<std::mutex> hold(stateMutex);
    const Clock::time_point now = Clock::now();
    while (nextByte < line.size() && line[nextByte].at <= now) ++nextByte;
    return 0;
}

// Gives at most one byte per call, however many are asked for, so callers have to loop. A time-out
// returns 0 with bytesRead at 0.
int PacedSerialPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                          const unsigned long& timeoutMs) {
    bytesRead = 0;
    if (byteCount == 0) return 0;
    std::unique_lock<std::mutex> hold(stateMutex);
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (flooding) {
            if (now >= floodNext) {
                static_cast<char*>(buffer)[0] = floodByte;
                // Runs from 'a' to 'z' and round again, so it never yields a '#'.
                floodByte = floodByte == 'z' ? 'a' : static_cast<char>(floodByte + 1);
                // Counted from now and not from the last due time, so a slow reader finds one byte
                // waiting and not a burst.
                floodNext = now + floodPerByte;
                bytesRead = 1;
                return 0;
            }
            if (now >= giveUp) return 0;
            changed.wait_until(hold, std::min(giveUp, floodNext));
            continue;
        }
        if (nextByte < line.size() && line[nextByte].at <= now) {
            static_cast<char*>(buffer)[0] = line[nextByte++].byte;
            bytesRead = 1;
            return 0;
        }
        if (now >= giveUp) return 0;
        // Wakes for the next byte's moment, a new write, or the time-out, whichever is first.
        Clock::time_point until = giveUp;
        if (nextByte < line.size()) until = std::min(until, line[nextByte].at);
        changed.wait_until(hold, until);
    }
}

int PacedSerialPort::write(const void* buffer, const unsigned long& byteCount,
                           unsigned long& bytesWritten) {
    const std::string bytes(static_cast<const char*>(buffer), byteCount);
    std::lock_guard<std::mutex> hold(stateMutex);
    const Clock::time_point now = Clock::now();
    written.push_back({bytes, now});
    // Looks at each write by itself: "get#" split over two writes would get two acknowledgements
    // and no status.
    schedule(bytes == "get#" ? status : acknowledgement, now);
    bytesWritten = byteCount;
    changed.notify_all();
    return 0;
}

// Affects later commands only, as bytes already queued keep their content and times.
void PacedSerialPort::setStatus(const Answer& answer) {
    std::lock_guard<std::mutex> hold(stateMutex);
    status = answer;
}

void PacedSerialPort::setAcknowledgement(const Answer& answer) {
    std::lock_guard<std::mutex> hold(stateMutex);
    acknowledgement = answer;
}

// The caller must hold stateMutex.
void PacedSerialPort::schedule(const Answer& answer, Clock::time_point from) {
    // The controller answers in order: an answer starts no earlier than the one before it ended.
    Clock::time_point at = from + answer.delay;
    // With 10 ms per byte, "ok#" written at 0 is due at 0, 10 and 20 ms; a second one written at 5
    // starts at 20 and not at 5.
    if (!line.empty()) at = std::max(at, line.back().at);
    for (std::size_t i = 0; i < answer.bytes.size(); ++i) {
        if (i > 0) at += answer.perByte;
        line.push_back({answer.bytes[i], at});
    }
}

std::vector<PacedSerialPort::Write> PacedSerialPort::writes() const {
    std::lock_guard<std::mutex> hold(stateMutex);
    return written;
}

std::vector<std::string> PacedSerialPort::writtenCommands() const {
    std::lock_guard<std::mutex> hold(stateMutex);
    std::vector<std::string> out;
    for (const Write& w : written) out.push_back(w.bytes);
    return out;
}

// Sets `at` only when it returns true. A matching write already on record counts at once, so a
// test may call this after the event.
bool PacedSerialPort::waitForWrite(const std::string& bytes, std::size_t after, Duration limit,
                                   Clock::time_point& at) const {
    std::unique_lock<std::mutex> hold(stateMutex);
    const auto found = [&] {
        for (std::size_t i = after; i < written.size(); ++i) {
            if (written[i].bytes == bytes) {
                at = written[i].at;
                return true;
            }
        }
        return false;
    };
    return changed.wait_for(hold, limit, found);
}
