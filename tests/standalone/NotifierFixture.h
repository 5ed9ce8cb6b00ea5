// What the notifier's tests share: the reports the notifier makes, kept for the test to wait on,
// an event of the session as the notifier is handed it, and settings that post to a receiver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackHttpReceiver.h"
#include "Notifier.h"
#include "VirtualClock.h"

namespace yorl {

// Keeps what the notifier reports and lets the test wait for it.
class Reports {
public:
    Notifier::Report sink() {
        return [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

inline SessionEvent event(SessionEvent::Kind kind, std::int64_t secondsIn,
                          const std::string& detail) {
    SessionEvent made;
    made.utcMs = VirtualClock::kStartUtcMs + secondsIn * 1000;
    made.host = "yorl-alpaca";
    made.kind = kind;
    made.who = "session";
    made.detail = detail;
    made.reply = "opened,unsafe,moving";
    return made;
}

inline Notifier::Settings settingsFor(const test::LoopbackHttpReceiver& receiver) {
    Notifier::Settings settings;
    settings.url = receiver.url("/roof");
    return settings;
}

}  // namespace yorl
