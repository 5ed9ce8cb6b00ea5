#pragma once

#include <optional>
#include <string>

namespace yorl {

// Reads a number of seconds as a person types it: plain decimal digits with an optional point
// and exponent ("90", "0.5", "1e3"). Anything else (NaN, infinities, hexadecimal, spaces, a
// trailing word) is no number of seconds, so that no host takes "nan" for a time-out.
std::optional<double> readSeconds(const std::string& text);

// The units a host's numbers come in: a move's time-out in seconds, a poll period in
// milliseconds.
enum class TimeUnit { Seconds, Milliseconds };

// The span a host accepts for a number such as a move's time-out or a poll period: a finite
// number, neither zero nor negative, nor absurdly large. Every host checks its numbers against
// one, at its edge, before it keeps them.
struct NumberRange {
    double lowest;
    double highest;
    TimeUnit unit = TimeUnit::Seconds;

    // False for NaN and the infinities, whatever the range.
    bool holds(double value) const;
    // "a number of seconds from 1 to 86400"
    std::string describe() const;
    // Why value is refused, in words for a user or a client's log ("not a number", "infinite",
    // "0 s is outside 1 s to 3600 s"), or nothing when the range holds it.
    std::optional<std::string> problem(double value) const;
};

}  // namespace yorl
