/*
 * Turns the script into port behaviour: writing "get#" takes the next scripted answer and stores
 * it as state, and later reads use that state up, at most one byte per call. The state can be
 * bytes ready to read, a reply still on its way, a slow silence or a read failure. One mutex
 * guards the script, that state and the logs of commands and calls. Each port call releases the
 * mutex before it tells the wire observer, so an observer that calls back into the line does not
 * deadlock.
 */
#include "ControllerLine.h"

#include <thread>

namespace yorl {

void ControllerLine::answer(const std::vector<StatusAnswer>& answers) {
    const std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

// Failures wait in a list until their command is written, so they can be set long before, and a
// command queued twice fails twice.
void ControllerLine::failWrite(const std::string& command, int code, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    writeFailures_.push_back({command, code, reason});
}

void ControllerLine::failOpen(int code, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    openFailureCode_ = code;
    openFailureReason_ = reason;
}

std::vector<std::string> ControllerLine::commands() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::string> ControllerLine::commandsFrom(std::size_t from) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A start past the end gives an empty list; without this the iterator below would run beyond
    // the vector.
    if (from >= commands_.size()) return {};
    return {commands_.begin() + static_cast<std::ptrdiff_t>(from), commands_.end()};
}

std::size_t ControllerLine::commandCount() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return commands_.size();
}

std::vector<std::string> ControllerLine::calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::size_t ControllerLine::slowReads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return slowReads_;
}

bool ControllerLine::waitForSlowRead(std::chrono::milliseconds longest) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is never reset, so once any slow read has begun this returns true at once; false
    // means the time ran out first.
    return changed_.wait_for(lock, longest, [this] { return slowReads_ > 0; });
}

int ControllerLine::open(const char* port, const unsigned long&, const Parity&, const char*) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(std::string("open ") + port);
    // Zero means no failure is set. The code is cleared here, so only one open fails, and the
    // attempt is still logged in calls_.
    if (openFailureCode_ != 0) {
        const int code = openFailureCode_;
        const std::string reason = openFailureReason_;
        openFailureCode_ = 0;
        lock.unlock();
        wire_->failed(reason.c_str());
        return code;
    }
    // Assigned, not appended: bytes left from before do not come ahead of the greeting.
    pending_ = kGreeting;
    lock.unlock();
    wire_->event(("open " + std::string(port)).c_str());
    return 0;
}

int ControllerLine::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.emplace_back("close");
    pending_.clear();
    lock.unlock();
    wire_->event("close");
    return 0;
}

int ControllerLine::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.emplace_back("flush");
    lock.unlock();
    wire_->event("flush");
    return 0;
}

int ControllerLine::purge() {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.emplace_back("purge");
    // Only bytes that have already arrived are dropped. A late reply stays in late_ and can still
    // turn up after the purge.
    pending_.clear();
    lock.unlock();
    wire_->event("purge");
    return 0;
}

int ControllerLine::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                         const unsigned long& timeoutMs) {
    bytesRead = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // A read failure comes ahead of any bytes waiting and strikes once; the bytes stay for the
    // next read.
    if (readFailureCode_ != 0) {
        const int code = readFailureCode_;
        readFailureCode_ = 0;
        const std::string reason = readFailureReason_;
        lock.unlock();
        wire_->failed(reason.c_str());
        return code;
    }
    if (!pending_.empty() && byteCount >= 1) {
        const char byte = pending_.front();
        pending_.erase(0, 1);
        lock.unlock();
        static_cast<char*>(buffer)[0] = byte;
        bytesRead = 1;
        wire_->received(reinterpret_cast<const unsigned char*>(&byte), 1);
        return 0;
    }
    if (!late_.empty()) {
        // Requested time-outs are added up instead of slept. With reads of 1000 ms, five make
        // 5000, not yet over 5200; the sixth makes 6000 and moves the reply to pending_, and the
        // seventh gets its first byte.
        lateWaitMs_ += timeoutMs;
        if (lateWaitMs_ > kLateReplyAfterMs) {
            pending_ += late_;
            late_.clear();
        }
    }
    if (slow_ && timeoutMs > 0) {
        ++slowReads_;
        changed_.notify_all();
        // The sleep runs without the lock, so another thread can write a stop meanwhile. The read
        // then ends as a time-out: result 0 with no bytes.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    return 0;
}

int ControllerLine::write(const void* buffer, const unsigned long& byteCount,
                          unsigned long& bytesWritten) {
    const std::string bytes(static_cast<const char*>(buffer), byteCount);
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back("write " + bytes);
    commands_.push_back(bytes);
    // Any write ends a slow silence for the reads that follow; a read already asleep still sleeps
    // out its time.
    slow_ = false;
    bytesWritten = 0;
    for (auto failure = writeFailures_.begin(); failure != writeFailures_.end(); ++failure) {
        if (failure->command != bytes) continue;
        // Copied before the erase, which destroys the entry. Returning here also means that a
        // failed "get#" uses up no scripted answer, though the command is logged.
        const WriteFailure failed = *failure;
        writeFailures_.erase(failure);
        lock.unlock();
        wire_->failed(failed.reason.c_str());
        return failed.code;
    }
    if (bytes == "get#") {
        // With the script used up, lastAnswer_ stays as it was and serves again, a failure or
        // silence included.
        if (!answers_.empty()) {
            lastAnswer_ = answers_.front();
            answers_.pop_front();
        }
        switch (lastAnswer_.kind) {
            case StatusAnswer::Kind::Reply:
                pending_ += lastAnswer_.text + "#";
                break;
            case StatusAnswer::Kind::Silence:
                break;
            case StatusAnswer::Kind::SlowSilence:
                slow_ = true;
                break;
            case StatusAnswer::Kind::Late:
                // Replaces an earlier late reply that has not arrived yet, and the wait is counted
                // afresh from this query.
                late_ = lastAnswer_.text + "#";
                lateWaitMs_ = 0;
                break;
            case StatusAnswer::Kind::ReadFailure:
                readFailureCode_ = lastAnswer_.code;
                readFailureReason_ = lastAnswer_.text;
                break;
        }
    }
    bytesWritten = byteCount;
    lock.unlock();
    wire_->sent(static_cast<const unsigned char*>(buffer), byteCount);
    return 0;
}

}  // namespace yorl
