/*
 * Keeps the newest reading of a flag source, fetched in a loop on one thread. The mutex guards the
 * reading and the end flag, and the condition variable cuts the pause between reads short when the
 * watch is destroyed.
 */
#include "WeatherWatch.h"

namespace yorl {

WeatherWatch::WeatherWatch(AlpacaFlagSource& isSafe, SessionClock& clock,
                           std::chrono::milliseconds interval)
    : isSafe_(isSafe), clock_(clock), interval_(interval), reader_([this] { readLoop(); }) {}

WeatherWatch::~WeatherWatch() {
    {
        // Setting the flag under the lock keeps the reader from missing the notification between
        // its check and its sleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        end_ = true;
    }
    ending_.notify_all();
    reader_.join();
}

std::optional<WeatherReading> WeatherWatch::latest() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

void WeatherWatch::readLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!end_) {
        // The read runs unlocked, so latest() never waits for a slow sensor.
        lock.unlock();
        const AlpacaFlag isSafe = isSafe_.read();
        WeatherReading reading;
        reading.at = clock_.now();
        if (!isSafe.value) {
            reading.sky = WeatherReading::Sky::Unreadable;
            reading.problem = isSafe.problem;
        } else {
            reading.sky = *isSafe.value ? WeatherReading::Sky::Safe : WeatherReading::Sky::Unsafe;
        }
        lock.lock();
        latest_ = reading;
        // The interval counts from the end of a read: reads of 2 s with a 1 s interval start 3 s
        // apart.
        ending_.wait_for(lock, interval_, [this] { return end_; });
    }
}

}  // namespace yorl
