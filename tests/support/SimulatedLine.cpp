#include "SimulatedLine.h"

#include <algorithm>

SimulatedLine::SimulatedLine(const Box::Config& config, const Timing& timing, unsigned baud)
    : model(config, clock), transmitter(baud, timing) {}

void SimulatedLine::wait(Box::Duration span) {
    clock += span;
    settle();
}

void SimulatedLine::settle() {
    model.advance(clock);
    // With no client on the line the box's words are lost, as yorl-sim loses them.
    if (open_) {
        transmitter.take(model, clock);
    } else {
        (void)model.takeMessages();
    }
    // yorl-sim logs the model's events; here they are let go, as a long run would otherwise
    // keep every one of them.
    (void)model.takeEvents();
}

bool SimulatedLine::hungUp() const {
    return model.hungUp() && transmitter.line().due(clock) == 0;
}

int SimulatedLine::open(const char*, const unsigned long&, const Parity&, const char*) {
    if (open_) return kHeld;
    open_ = true;
    transmitter.line().clear();
    model.lineReset(clock);
    settle();
    return 0;
}

int SimulatedLine::close() {
    if (!open_) return kNotOpen;
    open_ = false;
    model.lineDrop(clock);
    transmitter.line().clear();
    settle();
    return 0;
}

int SimulatedLine::purge() {
    if (!open_) return kNotOpen;
    settle();
    // What has come is thrown away; what is still on its way arrives after the purge.
    auto& line = transmitter.line();
    line.consume(line.due(clock));
    return 0;
}

int SimulatedLine::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                        const unsigned long& timeoutMs) {
    bytesRead = 0;
    if (!open_) return kNotOpen;
    settle();
    if (hungUp()) return kHungUp;
    auto& line = transmitter.line();
    const std::size_t due = line.due(clock);
    if (due == 0) {
        // Nothing has come: the whole wait passes.
        clock += std::chrono::milliseconds(timeoutMs);
        settle();
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(due, byteCount);
    std::copy_n(line.pending().data(), count, static_cast<char*>(buffer));
    line.consume(count);
    bytesRead = count;
    return 0;
}

int SimulatedLine::write(const void* buffer, const unsigned long& byteCount,
                         unsigned long& bytesWritten) {
    bytesWritten = 0;
    if (!open_) return kNotOpen;
    settle();
    if (hungUp()) return kHungUp;
    const std::string bytes(static_cast<const char*>(buffer), byteCount);
    ++writeCount;
    if (recordWrites) writtenBytes.push_back(bytes);
    if (lastWrite == "x#" && bytes == "y#") ++stopPairs;
    lastWrite = bytes;
    model.receive(bytes, clock);
    settle();
    bytesWritten = byteCount;
    return 0;
}
