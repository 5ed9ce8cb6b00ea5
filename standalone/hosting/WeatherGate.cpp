/*
 * Decides whether a move may begin: no text means leave, any text is the reason against it. The
 * latest reading is fetched, aged against the clock, and its sky then picks the answer.
 */
#include "WeatherGate.h"

#include <utility>

#include "RoofDirection.h"
#include "SessionWording.h"

namespace yorl {

WeatherGate::WeatherGate(LatestReading latest, SessionClock& clock)
    : latest_(std::move(latest)), clock_(clock) {}

std::optional<std::string> WeatherGate::refusal(const RoofDirection& direction) {
    // The direction is known by its address, so callers must pass kOpenRoof itself; a copy of it
    // would pass unchecked.
    if (&direction != &kOpenRoof) return std::nullopt;
    const std::optional<WeatherReading> latest = latest_();
    if (!latest) return std::string(kWeatherNotReadYetReason);
    const WeatherReading now = weatherAt(latest, clock_.now());
    switch (now.sky) {
        case WeatherReading::Sky::Safe:
            return std::nullopt;
        case WeatherReading::Sky::Unsafe:
            return std::string(kWeatherUnsafeReason);
        case WeatherReading::Sky::Unreadable:
            break;
    }
    return weatherUnreadableReason(now.problem);
}

}  // namespace yorl
