#include "SimulatedLine.h"

#include <algorithm>

SimulatedLine::SimulatedLine(const Box::Config& config) : model(config, clock) {}

void SimulatedLine::wait(Box::Duration span) {
    clock += span;
    model.advance(clock);
}

int SimulatedLine::open(const char*, const unsigned long&, const Parity&, const char*) {
    if (isOpen) return 16;  // held: the device is opened exclusively
    isOpen = true;
    pending.clear();
    nextByte = 0;
    model.lineReset(clock);
    return 0;
}

int SimulatedLine::close() {
    if (!isOpen) return 9;
    isOpen = false;
    model.lineDrop(clock);
    return 0;
}

int SimulatedLine::purge() {
    if (!isOpen) return 9;
    collect();
    pending.clear();
    nextByte = 0;
    return 0;
}

void SimulatedLine::collect() {
    model.advance(clock);
    // The pending text is kept whole until it is used up, so reading a byte costs no copy.
    if (nextByte == pending.size()) {
        pending.clear();
        nextByte = 0;
    }
    pending += model.takeOutput();
    // yorl-sim logs the model's events; here they are let go, as a long run would otherwise
    // keep every one of them.
    (void)model.takeEvents();
}

int SimulatedLine::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                        const unsigned long& timeoutMs) {
    bytesRead = 0;
    if (!isOpen) return 9;
    collect();
    if (nextByte == pending.size()) {
        // Nothing to read: wait for what the box does next, or give up at the time-out.
        const Box::TimePoint giveUp = clock + std::chrono::milliseconds(timeoutMs);
        const auto next = model.nextDeadline();
        clock = next && *next <= giveUp ? std::max(clock, *next) : giveUp;
        collect();
    }
    auto* out = static_cast<char*>(buffer);
    while (bytesRead < byteCount && nextByte < pending.size()) {
        out[bytesRead++] = pending[nextByte++];
        clock += kByteTime;
    }
    return 0;
}

int SimulatedLine::write(const void* buffer, const unsigned long& byteCount,
                         unsigned long& bytesWritten) {
    bytesWritten = 0;
    if (!isOpen) return 9;
    const std::string bytes(static_cast<const char*>(buffer), byteCount);
    ++writeCount;
    if (lastWrite == "x#" && bytes == "y#") ++stopPairs;
    lastWrite = bytes;
    model.receive(bytes, clock);
    bytesWritten = byteCount;
    return 0;
}
