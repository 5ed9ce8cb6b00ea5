/*
 * Records sent bytes, received bytes and events in three separate stores under one mutex, so a
 * port may report from its own thread while a test reads. Only received bytes wake a waiting test;
 * the other reports are just stored. Nothing is ever cleared.
 */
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
        const std::lock_guard<std::mutex> lock(mutex_);
        sentBytes_.append(reinterpret_cast<const char*>(bytes), count);
    }
    void received(const unsigned char* bytes, std::size_t count) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            receivedBytes_.append(reinterpret_cast<const char*>(bytes), count);
        }
        // Called after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    void event(const char* what) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(what);
    }

    // count is the total since the observer was made: after 5 bytes, waiting for 3 more means
    // asking for 8. Bytes that came before the call count too.
    bool waitForReceived(std::size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return receivedBytes_.size() >= count; });
    }
    std::string sentText() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return sentBytes_;
    }
    std::string receivedText() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return receivedBytes_;
    }
    std::vector<std::string> eventList() {
        // The list is copied under the lock, so later events do not touch what the test holds.
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string sentBytes_;
    std::string receivedBytes_;
    std::vector<std::string> events_;
};

}  // namespace yorl
