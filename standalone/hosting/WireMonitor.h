#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "HostServices.h"

// Watches what the driver exchanges with the controller through the serial port: it keeps the
// controller's last reply for the status display and, when tracing, prints every byte with its
// direction and the time since the run began.
class WireMonitor : public WireObserver {
public:
    // Replies end at this byte; the monitor needs it only to tell one reply from the next.
    static constexpr char kReplyTerminator = '#';

    // A null trace stream turns tracing off.
    explicit WireMonitor(std::ostream* trace);

    void sent(const unsigned char* bytes, std::size_t count) override;
    void received(const unsigned char* bytes, std::size_t count) override;
    void event(const char* what) override;

    // The bytes of the controller's last reply, terminator included, as they crossed the wire;
    // a reply that was cut short counts with the bytes that did come. Empty before any reply.
    std::string lastReply() const;
    // What the port last reported of itself ("open /dev/ttyUSB0 failed: Permission denied").
    const std::string& lastEvent() const { return lastEvent_; }

    // Prints bytes whose line is still open.
    void flushTrace();

private:
    using Clock = std::chrono::steady_clock;

    void endSend();
    void endReply();
    void traceLine(char direction, const std::string& text, Clock::time_point at) const;

    std::ostream* trace_;
    Clock::time_point start_;
    // A write the port made in several parts is still one command on one trace line.
    std::string sending_;
    Clock::time_point sendStart_;
    std::string reply_;
    Clock::time_point replyStart_;
    std::string lastReply_;
    std::string lastEvent_;
};
