#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "AlpacaFlagSource.h"
#include "SessionClock.h"
#include "WeatherReading.h"

namespace yorl {

// Reads a weather sensor's IsSafe again and again on a thread of its own, so that however long a
// read takes, no poll and no stop waits for it: a guard takes the latest reading at once.
class WeatherWatch {
public:
    static constexpr std::chrono::milliseconds kReadInterval{1000};

    // The source and the clock must outlive the watch; the first read begins at once.
    WeatherWatch(AlpacaFlagSource& isSafe, SessionClock& clock,
                 std::chrono::milliseconds interval = kReadInterval);
    // Ends the thread once a read in flight has ended, which the source bounds.
    ~WeatherWatch();
    WeatherWatch(const WeatherWatch&) = delete;
    WeatherWatch& operator=(const WeatherWatch&) = delete;

    // None until the first read has ended.
    std::optional<WeatherReading> latest() const;

private:
    void readLoop();

    AlpacaFlagSource& isSafe_;
    SessionClock& clock_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable ending_;
    bool end_ = false;
    std::optional<WeatherReading> latest_;
    std::thread reader_;
};

}  // namespace yorl
