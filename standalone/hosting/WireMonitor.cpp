/*
 * Records the traffic on a serial line: bytes are gathered into commands and replies, counted, and
 * optionally traced with their times. A command stays open until bytes arrive, an event is noted
 * or the trace is flushed; a reply stays open until its terminator, the next send, an event or a
 * flush. One mutex guards all of this state: the public methods take it, and the private helpers
 * expect it to be held already.
 */
#include "WireMonitor.h"

#include <iomanip>

#include "ShownText.h"

namespace yorl {

// The stream is kept by pointer, so it must outlive the monitor; null turns the trace off. Trace
// times count from here.
WireMonitor::WireMonitor(std::ostream* trace) : trace_(trace), start_(Clock::now()) {}

void WireMonitor::sent(const unsigned char* bytes, std::size_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failedSinceTraffic_ = false;
    awaitingReply_ = true;
    endReply();
    // Sends with nothing in between join into one command, which bears the time of its first
    // bytes.
    if (sending_.empty()) sendStart_ = Clock::now();
    bytesSent_ += count;
    sending_.append(reinterpret_cast<const char*>(bytes), count);
}

void WireMonitor::received(const unsigned char* bytes, std::size_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failedSinceTraffic_ = false;
    endSend();
    bytesReceived_ += count;
    // One call may bring part of a reply or several replies. Each terminator closes one, and bytes
    // after the last terminator open the next.
    for (std::size_t i = 0; i < count; ++i) {
        if (reply_.empty()) replyStart_ = Clock::now();
        reply_ += static_cast<char>(bytes[i]);
        if (bytes[i] == kReplyTerminator) {
            awaitingReply_ = false;
            endReply();
        }
    }
}

void WireMonitor::event(const char* what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    noteEvent(what);
}

// Open traffic is closed first, so the trace shows it ahead of the event that interrupted it.
void WireMonitor::noteEvent(const char* what) {
    endSend();
    endReply();
    lastEvent_ = what == nullptr ? std::string() : std::string(what);
    traceLine('-', lastEvent_, Clock::now());
}

void WireMonitor::failed(const char* what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    noteEvent(what);
    // Failures in a row with no traffic between them count once and keep the first one's reason,
    // though each is still traced and becomes the last event. The next bytes either way start a
    // new count.
    if (failedSinceTraffic_) return;
    failedSinceTraffic_ = true;
    lastFailure_ = lastEvent_;
    ++failureCount_;
}

std::string WireMonitor::lastReply() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A reply still coming in takes precedence over the last closed one.
    return reply_.empty() ? lastReply_ : reply_;
}

std::string WireMonitor::lastEvent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastEvent_;
}

std::string WireMonitor::lastFailure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastFailure_;
}

std::size_t WireMonitor::failureCount() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failureCount_;
}

bool WireMonitor::awaitingReply() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return awaitingReply_;
}

bool WireMonitor::failing() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failedSinceTraffic_;
}

std::uint64_t WireMonitor::bytesSent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytesSent_;
}

std::uint64_t WireMonitor::bytesReceived() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytesReceived_;
}

std::size_t WireMonitor::commandMark() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A command still open counts as already begun, so commandsSince leaves it out. With 5 ended
    // and one open the mark is 6, the index of the command after it.
    return commandsEnded_ + (sending_.empty() ? 0 : 1);
}

std::size_t WireMonitor::heldCommands() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return commands_.size() + (sending_.empty() ? 0 : 1);
}

std::vector<std::string> WireMonitor::commandsSince(std::size_t mark) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> since;
    // Commands are numbered from the first ever sent, but only the newest are held. With 12 ended
    // and 8 held, the oldest held is number 4, so a mark of 2 starts at 4 and the lost ones are
    // passed over.
    const std::size_t oldestHeld = commandsEnded_ - commands_.size();
    for (std::size_t i = mark < oldestHeld ? oldestHeld : mark; i < commandsEnded_; ++i) {
        since.push_back(commands_[i - oldestHeld]);
    }
    // The open command's number is commandsEnded_, so a mark taken while it was open lies one
    // above and excludes it.
    if (!sending_.empty() && mark <= commandsEnded_) since.push_back(sending_);
    return since;
}

void WireMonitor::flushTrace() {
    const std::lock_guard<std::mutex> lock(mutex_);
    endSend();
    endReply();
}

void WireMonitor::endSend() {
    if (sending_.empty()) return;
    commands_.push_back(sending_);
    // This count never goes down when an old command is dropped, which keeps earlier marks valid.
    ++commandsEnded_;
    if (commands_.size() > kHeldCommands) commands_.pop_front();
    traceLine('>', sending_, sendStart_);
    sending_.clear();
}

void WireMonitor::endReply() {
    if (reply_.empty()) return;
    // A reply cut off before its terminator is kept too, and lineReason recognises it by the
    // missing terminator.
    lastReply_ = reply_;
    reply_.clear();
    traceLine('<', lastReply_, replyStart_);
}

void WireMonitor::traceLine(char direction, const std::string& text, Clock::time_point at) const {
    if (trace_ == nullptr) return;
    // The time is that of the first byte or of the event, although a line is written only once its
    // command or reply has closed.
    const std::chrono::duration<double> sinceStart = at - start_;
    // Events are the port's own words; only wire bytes need escaping.
    const std::string shown = direction == '-' ? text : printableText(text);
    *trace_ << std::fixed << std::setprecision(3) << std::setw(9) << sinceStart.count() << ' '
            << direction << ' ' << shown << std::endl;
}

// Explains a failed exchange, given the failure count taken before it. A newly counted port
// failure comes first, then silence or a partial reply; the result is empty when the reply was
// completed, since the line then did its part.
std::string lineReason(const WireMonitor& wire, std::size_t failuresBefore) {
    if (wire.failureCount() != failuresBefore) return wire.lastFailure();
    if (!wire.awaitingReply()) return "";
    const std::string part = wire.lastReply();
    // Text that ends with the terminator is an earlier, whole reply, so nothing has come for the
    // latest command.
    if (!part.empty() && part.back() != WireMonitor::kReplyTerminator) {
        return "the controller's reply was cut short after \"" + printableText(part) + "\"";
    }
    return "the controller did not answer";
}

}  // namespace yorl
