/*
 * Splits a query or form body into decoded name and value pairs, and turns the values Alpaca
 * clients send into typed ones. readFormText makes the pairs or a reason for refusing the text; an
 * AlpacaParameters is built on such pairs and looks names up by its request's matching rule. The
 * client numbers go through that lookup and then the strict unsigned parser. The parsers keep no
 * state and report bad input as nullopt, so the caller chooses between a refusal and a default.
 */
#include "AlpacaParameters.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace yorl {

namespace {

// Folds A to Z only and whatever the locale, so bytes outside ASCII must match exactly.
bool sameInAnyCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The value 0 to 15 of a hex digit in either case, or -1, which decodeFormPart uses as its mark of
// a bad escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one name or value: "+" is a space, "%XX" a byte; false on an escape that is not one.
bool decodeFormPart(const std::string& text, std::size_t from, std::size_t to, std::string& out) {
    out.clear();
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie before to, so an escape cannot borrow characters from the next
            // part: "%4" at the end of a name fails even when "=1" follows. "%41" gives 4 * 16 + 1
            // = 65, the letter A.
            const int high = i + 2 < to ? hexDigit(text[i + 1]) : -1;
            const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
            if (low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

FormReading readFormText(const std::string& text) {
    FormReading reading;
    std::size_t start = 0;
    // Runs while start equals the size too, so an empty text takes one pass and yields no pairs
    // and no problem. The last part sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        // Empty parts are passed over: "a=1&&b=2" gives two pairs.
        if (end > start) {
            std::size_t equals = text.find('=', start);
            // The "=" found may belong to a later part. In "a&b=1" the search from 0 finds index
            // 3, past the end at 1, so "a" becomes a name with an empty value. The min below keeps
            // the value's start from passing the end in that case.
            if (equals == std::string::npos || equals > end) equals = end;
            std::string name;
            std::string value;
            if (!decodeFormPart(text, start, equals, name) ||
                !decodeFormPart(text, std::min(equals + 1, end), end, value)) {
                reading.problem = "the parameters hold a %-escape that is not two hex digits: \"" +
                                  text.substr(start, end - start) + "\"";
                return reading;
            }
            if (name.empty()) {
                reading.problem = "the parameters hold a value without a name: \"" +
                                  text.substr(start, end - start) + "\"";
                return reading;
            }
            // Compares decoded names, so a spelling hidden behind escapes, such as "%41" beside
            // "a", still counts as a repeat.
            for (const auto& given : reading.pairs) {
                if (sameInAnyCase(given.first, name)) {
                    reading.problem = "parameter " + name + " is given more than once" +
                                      (given.first == name ? "" : " (as " + given.first + ")");
                    return reading;
                }
            }
            reading.pairs.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return reading;
}

std::optional<std::string> AlpacaParameters::find(const std::string& name) const {
    for (const auto& [key, value] : pairs_) {
        if (namesAnyCase_ ? sameInAnyCase(key, name) : key == name) return value;
    }
    return std::nullopt;
}

std::uint32_t AlpacaParameters::clientTransactionId() const {
    const auto given = find("ClientTransactionID");
    if (!given) return 0;
    // An unreadable number becomes 0 rather than an error, so a bad transaction ID does not by
    // itself stop the request.
    return parseAlpacaUnsigned(*given).value_or(0);
}

std::optional<std::uint32_t> AlpacaParameters::clientId() const {
    const auto given = find("ClientID");
    if (!given) return std::nullopt;
    return parseAlpacaUnsigned(*given);
}

std::string clientWho(const AlpacaParameters& parameters, const std::string& peer) {
    std::string address = peer.empty() ? std::string("an unknown address") : peer;
    const std::optional<std::uint32_t> id = parameters.clientId();
    if (!id) return address;
    return "ClientID " + std::to_string(*id) + " at " + address;
}

std::optional<bool> parseAlpacaBool(const std::string& text) {
    if (sameInAnyCase(text, "true")) return true;
    if (sameInAnyCase(text, "false")) return false;
    return std::nullopt;
}

std::optional<double> parseAlpacaNumber(const std::string& text) {
    // Bounds the length before any parsing; 64 characters still pass.
    if (text.empty() || text.size() > 64) return std::nullopt;
    // strtod would skip leading white space and read hexadecimal, neither of which is a number
    // an Alpaca client sends.
    const char first = text.front();
    // Turns away white space and bare "nan" or "inf". A signed "-inf" passes here and is caught by
    // the isfinite test below.
    if (!(first == '-' || first == '+' || first == '.' || (first >= '0' && first <= '9'))) {
        return std::nullopt;
    }
    if (text.find_first_of("xXpP") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    // strtod reports a value out of range only through errno and does not clear it on success, so
    // an older ERANGE would otherwise refuse a good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end must be the end of the whole string, which refuses "1.5abc" and also text with a
    // null byte inside. "1e400" overflows and is refused.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> parseAlpacaUnsigned(const std::string& text) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range needs
    // checking only once, after the loop. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace yorl
