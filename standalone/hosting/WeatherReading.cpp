/*
 * Names the states of the sky and ages a stored reading, so that callers get an unreadable sky
 * with a reason in place of a missing or outdated one.
 */
#include "WeatherReading.h"

#include "ShownText.h"

namespace yorl {

const char* skyName(WeatherReading::Sky sky) {
    switch (sky) {
        case WeatherReading::Sky::Safe:
            return "safe";
        case WeatherReading::Sky::Unsafe:
            return "unsafe";
        case WeatherReading::Sky::Unreadable:
            break;
    }
    return "unreadable";
}

WeatherReading weatherAt(const std::optional<WeatherReading>& latest, SessionClock::TimePoint now) {
    if (!latest) return {WeatherReading::Sky::Unreadable, "no reading has come yet", now};
    // A reading exactly 15 s old still stands; at 16 s the problem says "16 s old".
    if (now - latest->at > kStaleWeather) {
        return {WeatherReading::Sky::Unreadable,
                "its last reading is " +
                    secondsText(std::chrono::duration<double>(now - latest->at).count(), 0) +
                    " old",
                now};
    }
    return *latest;
}

}  // namespace yorl
