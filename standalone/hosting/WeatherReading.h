#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "SessionClock.h"

namespace yorl {

// What a weather sensor (an Alpaca SafetyMonitor's IsSafe) last said.
struct WeatherReading {
    enum class Sky { Safe, Unsafe, Unreadable };
    Sky sky = Sky::Unreadable;
    std::string problem;           // why it could not be read; empty otherwise
    SessionClock::TimePoint at{};  // when the read ended
};
// "safe", "unsafe", "unreadable".
const char* skyName(WeatherReading::Sky sky);

// A reading this old counts as unreadable: the sensor is read each second or two, so a reading
// that old means the reads have stopped coming.
inline constexpr std::chrono::seconds kStaleWeather{15};

// The weather as the sensor's latest reading gives it at now: none yet, or one older than
// kStaleWeather, is unreadable, with why in problem and now as its time; else the reading itself.
WeatherReading weatherAt(const std::optional<WeatherReading>& latest, SessionClock::TimePoint now);

}  // namespace yorl
