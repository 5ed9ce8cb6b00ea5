/*
 * Checks a port name and a number against their limits; an empty optional means the value is
 * accepted, and otherwise the first check that fails gives the reason.
 */
#include "ClientValues.h"

#include <cmath>
#include <sstream>

namespace {

std::string shown(double value, const std::string& unit) {
    std::ostringstream text;
    text << value << ' ' << unit;
    return text.str();
}

}  // namespace

std::optional<std::string> roofPortProblem(const std::string& name) {
    if (name.empty()) return std::string("the port name is empty");
    if (name.size() > kLongestRoofPortBytes) {
        return "the port name is " + std::to_string(name.size()) +
               " bytes long; the plug-in keeps at most " + std::to_string(kLongestRoofPortBytes);
    }
    for (const char c : name) {
        // Where char is signed, the bytes of a UTF-8 name from 0x80 up are negative and would pass
        // for control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return std::string(
                "the port name holds a control character (a line end, tab or escape byte); "
                "no device is named so");
        }
    }
    return std::nullopt;
}

std::optional<std::string> numberProblem(double value, double lowest, double highest,
                                         const std::string& unit) {
    // NaN compares false with both bounds, so the range test below would let it through.
    if (std::isnan(value)) return std::string("not a number");
    if (std::isinf(value)) return std::string(value > 0 ? "infinite" : "minus infinity");
    // Both bounds are themselves allowed.
    if (value < lowest || value > highest) {
        return shown(value, unit) + " is outside " + shown(lowest, unit) + " to " +
               shown(highest, unit);
    }
    return std::nullopt;
}
