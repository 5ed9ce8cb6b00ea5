#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "HostServices.h"

namespace yorl {

// Watches what the driver exchanges with the controller through the serial port: it keeps the
// controller's last reply for the status display and, when tracing, prints every byte with its
// direction and the time since the run began. A stop sent from a thread of its own reads it while
// the polling thread's exchange feeds it, so every member takes the monitor's lock.
class WireMonitor : public WireObserver {
public:
    // Replies end at this byte; the monitor needs it only to tell one reply from the next.
    static constexpr char kReplyTerminator = '#';
    // How many of the latest commands the monitor holds for commandsSince: enough for any one
    // exercise that reads them, and a fixed amount however long the host runs.
    static constexpr std::size_t kHeldCommands = 256;

    // A null trace stream turns tracing off.
    explicit WireMonitor(std::ostream* trace);

    void sent(const unsigned char* bytes, std::size_t count) override;
    void received(const unsigned char* bytes, std::size_t count) override;
    void event(const char* what) override;
    void failed(const char* what) override;

    // The bytes of the controller's last reply, terminator included, as they crossed the wire;
    // a reply that was cut short counts with the bytes that did come. Empty before any reply.
    std::string lastReply() const;
    // What the port last reported of itself ("open /dev/ttyUSB0 failed: Permission denied").
    std::string lastEvent() const;
    // The port's reason for its latest failure ("write failed: Input/output error"). Failures
    // that follow one another with no byte crossing the line in between are one failure seen
    // from several calls, so the first of them is kept: it names the cause.
    std::string lastFailure() const;
    // How many failures lastFailure has recorded, so that a caller can tell whether its own
    // call failed at the port.
    std::size_t failureCount() const;
    // True when bytes went to the controller and no whole reply has come back since: the last
    // command is unanswered so far, or its reply was cut short (then lastReply holds the part).
    bool awaitingReply() const;
    // True while no byte has crossed the line since the last failure: the line is still failing.
    bool failing() const;

    // Every byte that crossed the wire each way since the monitor was made.
    std::uint64_t bytesSent() const;
    std::uint64_t bytesReceived() const;
    // The commands written so far, one per write however many parts it took; a mark is the count
    // at some moment, and commandsSince(mark) what was written after it, the last write included.
    // Only the latest kHeldCommands are held: a mark older than those gets the ones still held.
    std::size_t commandMark() const;
    std::vector<std::string> commandsSince(std::size_t mark) const;
    // How many commands the monitor holds now.
    std::size_t heldCommands() const;

    // Prints bytes whose line is still open.
    void flushTrace();

private:
    using Clock = std::chrono::steady_clock;

    // These run with the lock held.
    void noteEvent(const char* what);
    void endSend();
    void endReply();
    void traceLine(char direction, const std::string& text, Clock::time_point at) const;

    mutable std::mutex mutex_;
    std::ostream* trace_;
    Clock::time_point start_;
    // A write the port made in several parts is still one command on one trace line.
    std::string sending_;
    Clock::time_point sendStart_;
    std::string reply_;
    Clock::time_point replyStart_;
    std::string lastReply_;
    std::string lastEvent_;
    std::string lastFailure_;
    std::size_t failureCount_ = 0;
    bool awaitingReply_ = false;
    bool failedSinceTraffic_ = false;
    std::uint64_t bytesSent_ = 0;
    std::uint64_t bytesReceived_ = 0;
    // The latest commands, oldest first; commandsEnded_ counts every command ever ended.
    std::deque<std::string> commands_;
    std::size_t commandsEnded_ = 0;
};

// Why a call into the plug-in failed, as far as the line shows it: the port's own failure since
// failuresBefore (WireMonitor::failureCount before the call), or a command the controller did not
// answer in full. Empty when the controller did answer, so that its reply tells why.
std::string lineReason(const WireMonitor& wire, std::size_t failuresBefore);

}  // namespace yorl
