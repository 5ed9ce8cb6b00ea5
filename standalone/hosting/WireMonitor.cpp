#include "WireMonitor.h"

#include <iomanip>

#include "PrintableText.h"

namespace yorl {

WireMonitor::WireMonitor(std::ostream* trace) : trace_(trace), start_(Clock::now()) {}

void WireMonitor::sent(const unsigned char* bytes, std::size_t count) {
    failedSinceTraffic_ = false;
    awaitingReply_ = true;
    endReply();
    if (sending_.empty()) sendStart_ = Clock::now();
    bytesSent_ += count;
    sending_.append(reinterpret_cast<const char*>(bytes), count);
}

void WireMonitor::received(const unsigned char* bytes, std::size_t count) {
    failedSinceTraffic_ = false;
    endSend();
    bytesReceived_ += count;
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
    endSend();
    endReply();
    lastEvent_ = what == nullptr ? std::string() : std::string(what);
    traceLine('-', lastEvent_, Clock::now());
}

void WireMonitor::failed(const char* what) {
    event(what);
    if (failedSinceTraffic_) return;
    failedSinceTraffic_ = true;
    lastFailure_ = lastEvent_;
    ++failureCount_;
}

std::string WireMonitor::lastReply() const {
    return reply_.empty() ? lastReply_ : reply_;
}

std::vector<std::string> WireMonitor::commandsSince(std::size_t mark) const {
    std::vector<std::string> since;
    for (std::size_t i = mark; i < commands_.size(); ++i) since.push_back(commands_[i]);
    if (!sending_.empty() && mark <= commands_.size()) since.push_back(sending_);
    return since;
}

void WireMonitor::flushTrace() {
    endSend();
    endReply();
}

void WireMonitor::endSend() {
    if (sending_.empty()) return;
    commands_.push_back(sending_);
    traceLine('>', sending_, sendStart_);
    sending_.clear();
}

void WireMonitor::endReply() {
    if (reply_.empty()) return;
    lastReply_ = reply_;
    reply_.clear();
    traceLine('<', lastReply_, replyStart_);
}

void WireMonitor::traceLine(char direction, const std::string& text, Clock::time_point at) const {
    if (trace_ == nullptr) return;
    const std::chrono::duration<double> sinceStart = at - start_;
    // Events are the port's own words; only wire bytes need escaping.
    const std::string shown = direction == '-' ? text : printableText(text);
    *trace_ << std::fixed << std::setprecision(3) << std::setw(9) << sinceStart.count() << ' '
            << direction << ' ' << shown << std::endl;
}

}  // namespace yorl
