/*
 * Looks up request parameters by name and turns their text into typed values. The parsers return
 * nullopt for text they do not accept in full, so a caller can tell a malformed value from a real
 * false or 0. clientTransactionId() joins the two steps and folds both a missing and a malformed
 * value into 0.
 */
#include "AlpacaParameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace yorl {

namespace {

// Folds only A to Z, so the result does not depend on the process locale.
bool sameInAnyCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> AlpacaParameters::find(const std::string& name) const {
    for (const auto& [key, value] : pairs_) {
        if (namesAnyCase_ ? sameInAnyCase(key, name) : key == name) return value;
    }
    return std::nullopt;
}

std::uint32_t AlpacaParameters::clientTransactionId() const {
    const auto given = find("ClientTransactionID");
    if (!given) return 0;
    return parseAlpacaUnsigned(*given).value_or(0);
}

std::optional<bool> parseAlpacaBool(const std::string& text) {
    if (sameInAnyCase(text, "true")) return true;
    if (sameInAnyCase(text, "false")) return false;
    return std::nullopt;
}

std::optional<double> parseAlpacaNumber(const std::string& text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    // strtod would skip leading white space and read hexadecimal, neither of which is a number
    // an Alpaca client sends.
    const char first = text.front();
    if (!(first == '-' || first == '+' || first == '.' || (first >= '0' && first <= '9'))) {
        return std::nullopt;
    }
    if (text.find_first_of("xXpP") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end check refuses trailing text, as in "12abc", and an embedded zero byte, where strtod
    // stops early. ERANGE covers underflow as well as overflow, so "1e-400" is refused too.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> parseAlpacaUnsigned(const std::string& text) {
    // Ten digits hold the largest value, 4294967295, and cannot overflow the 64-bit sum;
    // 4294967296 passes here and fails the range check below. Leading zeros count towards the ten.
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
