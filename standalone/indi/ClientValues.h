#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Checks of the values an INDI client sends, apart from INDI so that they can be tested alone.
// Each gives the reason a value is refused, in words for the client's log, or nothing.

// The plug-in keeps the port name in a buffer of 1000 bytes, NUL included: a longer name would
// be cut to a name that may open another device.
inline constexpr std::size_t kLongestRoofPortBytes = 999;

std::optional<std::string> roofPortProblem(const std::string& name);

// A number within [lowest, highest]; NaN and the infinities never are. unit follows the
// numbers in the reason ("s", "ms").
std::optional<std::string> numberProblem(double value, double lowest, double highest,
                                         const std::string& unit);
