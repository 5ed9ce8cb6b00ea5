#pragma once

#include <functional>
#include <optional>
#include <string>

#include "MoveGate.h"
#include "SessionClock.h"
#include "WeatherReading.h"

namespace yorl {

// Lets the roof open only while the weather sensor's latest reading says safe: one that says
// unsafe, could not be read, is stale, or has not come yet is no leave to open into the weather.
// A close is never refused, since closing is what bad weather calls for. It answers at once from
// the latest reading, which a WeatherWatch keeps from a thread of its own.
class WeatherGate : public MoveGate {
public:
    // Gives the sensor's latest reading, none before the first; from any thread, at once.
    using LatestReading = std::function<std::optional<WeatherReading>()>;

    // The clock must outlive the gate.
    WeatherGate(LatestReading latest, SessionClock& clock);

    std::optional<std::string> refusal(const RoofDirection& direction) override;

private:
    LatestReading latest_;
    SessionClock& clock_;
};

}  // namespace yorl
