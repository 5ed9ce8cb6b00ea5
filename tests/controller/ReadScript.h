// What the controller does on the line during one reply read, as a script a test queues on the
// scripted port.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "CYORL.h"
#include "ScriptedSerialPort.h"

// Distinct bytes without "#", so that a test sees which of them were kept.
inline std::string filler(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + i % 26));
    return out;
}

// What the controller does on the line during one reply read.
struct ReadScript {
    enum class End { None, Timeout, Failure };
    std::string bytes;
    End end = End::None;
    int failureCode = 0;
    std::string after;  // bytes that arrive behind the end event

    // A time-out is silence for as long as the read's own time-out.
    void queueOn(ScriptedSerialPort& port, unsigned long timeoutMs = 5000) const {
        port.queueBytes(bytes);
        if (end == End::Timeout) port.queueSilence(timeoutMs);
        if (end == End::Failure) port.queueReadFailure(failureCode);
        port.queueBytes(after);
    }
};

inline ReadScript bytesThen(std::string bytes, std::string after = {}) {
    return {std::move(bytes), ReadScript::End::None, 0, std::move(after)};
}
inline ReadScript bytesThenTimeout(std::string bytes, std::string after = {}) {
    return {std::move(bytes), ReadScript::End::Timeout, 0, std::move(after)};
}
inline ReadScript bytesThenFailure(std::string bytes, int code) {
    return {std::move(bytes), ReadScript::End::Failure, code, {}};
}

// The most reads a whole time-out of silence takes, each waiting at most one slice.
inline std::size_t silentReads(int timeoutMs) {
    return static_cast<std::size_t>((timeoutMs + CYORL::kReadSliceMs - 1) / CYORL::kReadSliceMs);
}
