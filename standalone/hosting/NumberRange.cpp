/*
 * Parses a typed number of seconds and checks numbers against an inclusive range, wording the
 * refusal when one falls outside. readSeconds tests the syntax first and converts second; it
 * applies no limits, so a negative number passes it and is left to NumberRange. In problem(),
 * holds() decides and the text is built only for a refusal.
 */
#include "NumberRange.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace yorl {

namespace {

bool isDigit(char c) {
    // isdigit is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// True when text is digits, an optional point with digits, and an optional exponent, with a
// digit on at least one side of the point.
bool isPlainDecimal(const std::string& text) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        return at - from;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // Digits on both sides count together: ".5" gives 0 + 1 and passes, "5." gives 1 + 0 and
    // passes, "." gives 0 and fails.
    if (mantissa == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    return at == text.size();
}

}  // namespace

std::optional<double> readSeconds(const std::string& text) {
    if (!isPlainDecimal(text)) return std::nullopt;
    // The C locale's point: the syntax above has just been checked character by character.
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    double value = 0.0;
    stream >> value;
    // "1e999" is valid syntax but overflows a double, so it is turned down here.
    if (stream.fail() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool NumberRange::holds(double value) const {
    return std::isfinite(value) && value >= lowest && value <= highest;
}

std::string NumberRange::describe() const {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "a number of " << (unit == TimeUnit::Seconds ? "seconds" : "milliseconds") << " from "
         << lowest << " to " << highest;
    return text.str();
}

std::optional<std::string> NumberRange::problem(double value) const {
    // NaN and the infinities come before holds(), which would refuse them without telling which
    // they were.
    if (std::isnan(value)) return std::string("not a number");
    if (std::isinf(value)) return std::string(value > 0 ? "infinite" : "minus infinity");
    if (holds(value)) return std::nullopt;
    const char* symbol = unit == TimeUnit::Seconds ? " s" : " ms";
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value << symbol << " is outside " << lowest << symbol << " to " << highest << symbol;
    return text.str();
}

}  // namespace yorl
