#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "WireObserver.h"

namespace yorl {

// Keeps everything a serial port reports, and lets a test wait for received bytes.
class RecordingObserver : public WireObserver {
public:
    void sent(const unsigned char* bytes, std::size_t count) override {
        const std::lock_guard<std::mutex> lock(mutex);
        sentBytes.append(reinterpret_cast<const char*>(bytes), count);
    }
    void received(const unsigned char* bytes, std::size_t count) override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            receivedBytes.append(reinterpret_cast<const char*>(bytes), count);
        }
        changed.notify_all();
    }
    void event(const char* what) override {
        const std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(what);
    }

    bool waitForReceived(std::size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return receivedBytes.size() >= count; });
    }
    std::string sentText() {
        const std::lock_guard<std::mutex> lock(mutex);
        return sentBytes;
    }
    std::string receivedText() {
        const std::lock_guard<std::mutex> lock(mutex);
        return receivedBytes;
    }
    std::vector<std::string> eventList() {
        const std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string sentBytes;
    std::string receivedBytes;
    std::vector<std::string> events;
};

}  // namespace yorl
