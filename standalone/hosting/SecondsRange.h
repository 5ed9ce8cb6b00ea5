#pragma once

#include <optional>
#include <string>

namespace yorl {

// Reads a number of seconds as a person types it: plain decimal digits with an optional point
// and exponent ("90", "0.5", "1e3"). Anything else (NaN, infinities, hexadecimal, spaces, a
// trailing word) is no number of seconds, so that no host takes "nan" for a time-out.
std::optional<double> readSeconds(const std::string& text);

// The span of seconds a host accepts for a setting such as a move's time-out: a finite number,
// neither zero nor negative, nor absurdly large. Every host checks its numbers against one, at
// its edge, before it keeps them.
struct SecondsRange {
    double shortest;
    double longest;

    // False for NaN and the infinities, whatever the range.
    bool holds(double seconds) const;
    // "a number of seconds from 1 to 86400"
    std::string describe() const;
};

}  // namespace yorl
