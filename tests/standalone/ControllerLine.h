#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SerXInterface.h"
#include "WireObserver.h"

namespace yorl {

// The serial port object handed to the real plug-in, with a roof controller played from a script
// on its far end: it greets when opened, answers each "get#" with the next scripted answer (the
// last one repeats) and reports every byte and event (open, purge, flush, close) to the wire
// observer, as the termios port does. Time passes only in reads that wait for nothing: a silent
// controller costs no real time, except a slow silence, whose reads wait out their time as on a
// real line. Safe to use from several threads: the plug-in's stop comes from another thread than
// its poll.
class ControllerLine : public SerXInterface {
public:
    static constexpr const char* kGreeting = "YORL roll-off roof controller#";
    // A late reply arrives once the reads since its query have waited this long: just past the
    // plug-in's whole-reply time-out.
    static constexpr unsigned long kLateReplyAfterMs = 5200;

    struct StatusAnswer {
        enum class Kind { Reply, Silence, SlowSilence, ReadFailure, Late } kind = Kind::Reply;
        std::string text;  // Reply, Late: without its "#"; ReadFailure: the port's reason
        int code = 0;      // ReadFailure: the read's result
    };
    static StatusAnswer reply(const std::string& text) { return {StatusAnswer::Kind::Reply, text}; }
    static StatusAnswer silence() { return {StatusAnswer::Kind::Silence, ""}; }
    static StatusAnswer slowSilence() { return {StatusAnswer::Kind::SlowSilence, ""}; }
    // The reply comes, but only once the plug-in has waited past its reply time-out for it.
    static StatusAnswer late(const std::string& text) { return {StatusAnswer::Kind::Late, text}; }
    static StatusAnswer readFailure(int code, const std::string& reason) {
        return {StatusAnswer::Kind::ReadFailure, reason, code};
    }

    explicit ControllerLine(std::shared_ptr<WireObserver> wire) : wire_(std::move(wire)) {}

    // Queues answers for the next status queries.
    void answer(const std::vector<StatusAnswer>& answers);
    // The next write of command fails with code, the port giving reason.
    void failWrite(const std::string& command, int code, const std::string& reason);
    // The next open fails with code, the port giving reason.
    void failOpen(int code, const std::string& reason);

    // Every command written, in order.
    std::vector<std::string> commands() const;
    // The commands written after the first `from`.
    std::vector<std::string> commandsFrom(std::size_t from) const;
    std::size_t commandCount() const;
    // "open PORT", "close", "purge", "flush", "write CMD", in order.
    std::vector<std::string> calls() const;
    // Reads that waited in a slow silence.
    std::size_t slowReads() const;
    // Blocks until a read waits in a slow silence, for at most the time given.
    bool waitForSlowRead(std::chrono::milliseconds longest) const;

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
    struct WriteFailure {
        std::string command;
        int code;
        std::string reason;
    };

    std::shared_ptr<WireObserver> wire_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<StatusAnswer> answers_;
    StatusAnswer lastAnswer_ = reply("closed,safe,not_moving_c");
    std::deque<WriteFailure> writeFailures_;
    int openFailureCode_ = 0;
    std::string openFailureReason_;
    std::string pending_;  // bytes on their way to the plug-in
    bool slow_ = false;    // the query in hand is answered by a slow silence
    std::size_t slowReads_ = 0;
    std::string late_;              // a late reply still on its way, "#" included
    unsigned long lateWaitMs_ = 0;  // how long the plug-in has waited for it so far
    int readFailureCode_ = 0;
    std::string readFailureReason_;
    std::vector<std::string> commands_;
    std::vector<std::string> calls_;
};

}  // namespace yorl
