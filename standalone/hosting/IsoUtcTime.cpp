#include "IsoUtcTime.h"

#include <chrono>
#include <cstdio>

namespace yorl {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// The proleptic Gregorian calendar repeats every 400 years, that many days: a date is read in the
// first such era from 1970 on and its year moved back by the eras taken off, so that any utcMs a
// line holds gets its date, chrono's year reaching to 32767 only.
constexpr std::int64_t kDaysPer400Years = 146097;

// Reads digits standing at text's start, exactly count of them.
std::optional<unsigned> digits(std::string_view& text, std::size_t count) {
    if (text.size() < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::string isoUtcText(std::int64_t utcMs) {
    using namespace std::chrono;
    // The day and the time of day apart, in counts: a whole day in milliseconds would pass the
    // 64-bit range within a day of its ends.
    std::int64_t dayCount = utcMs / kMsPerDay;
    std::int64_t msOfDay = utcMs % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --dayCount;
    }
    std::int64_t eras = dayCount / kDaysPer400Years;
    if (dayCount % kDaysPer400Years < 0) --eras;
    const year_month_day date{sys_days{days{dayCount - eras * kDaysPer400Years}}};
    const auto year = static_cast<long long>(eras) * 400 + static_cast<int>(date.year());
    const hh_mm_ss<milliseconds> clock{milliseconds{msOfDay}};
    char text[48];
    (void)std::snprintf(
        text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", year,
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<std::int64_t> readIsoUtc(std::string_view text) {
    const std::optional<unsigned> year = digits(text, 4);
    if (!year || !takeChar(text, '-')) return std::nullopt;
    const std::optional<unsigned> month = digits(text, 2);
    if (!month || !takeChar(text, '-')) return std::nullopt;
    const std::optional<unsigned> day = digits(text, 2);
    if (!day) return std::nullopt;
    // ok() refuses a month past 12 and a day past the month's end, 2025-02-29 among them.
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                           std::chrono::month{*month}, std::chrono::day{*day}};
    if (!date.ok()) return std::nullopt;
    std::int64_t ms = std::chrono::sys_days{date}.time_since_epoch().count() * kMsPerDay;
    if (text.empty()) return ms;
    if (!takeChar(text, 'T') && !takeChar(text, ' ')) return std::nullopt;
    const std::optional<unsigned> hour = digits(text, 2);
    if (!hour || !takeChar(text, ':')) return std::nullopt;
    const std::optional<unsigned> minute = digits(text, 2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    ms += (*hour * 60 + *minute) * 60000LL;
    if (takeChar(text, ':')) {
        const std::optional<unsigned> second = digits(text, 2);
        if (!second || *second > 59) return std::nullopt;
        ms += *second * 1000LL;
        if (takeChar(text, '.')) {
            const std::optional<unsigned> fraction = digits(text, 3);
            if (!fraction) return std::nullopt;
            ms += *fraction;
        }
    }
    if (text.empty() || takeChar(text, 'Z')) return text.empty() ? std::optional(ms) : std::nullopt;
    const bool ahead = takeChar(text, '+');
    if (!ahead && !takeChar(text, '-')) return std::nullopt;
    const std::optional<unsigned> offsetHours = digits(text, 2);
    if (!offsetHours || !takeChar(text, ':')) return std::nullopt;
    const std::optional<unsigned> offsetMinutes = digits(text, 2);
    if (!offsetMinutes || !text.empty() || *offsetHours > 23 || *offsetMinutes > 59) {
        return std::nullopt;
    }
    const std::int64_t offsetMs = (*offsetHours * 60 + *offsetMinutes) * 60000LL;
    // A time ahead of UTC is that much earlier in UTC.
    return ahead ? ms - offsetMs : ms + offsetMs;
}

}  // namespace yorl
