// The one reading and range check of a number that every host applies at its edge.
#include "NumberRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace yorl {

namespace {

// The text has to be a number from its first character to its last, so a space on either side, a
// trailing unit or a second sign gives no value. Hex, nan and infinity spellings are refused
// although strtod would take them, and 1e400 is refused because it is too large for a double. -5
// is read as it stands: bounds are NumberRange's part.
TEST(ReadSeconds, TakesPlainDecimalsOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"90", 90.0}, {"0.5", 0.5},  {".5", 0.5}, {"5.", 5.0},   {"1e3", 1000.0}, {"1.5E-1", 0.15},
        {"-5", -5.0}, {"+2", 2.0},   {"nan", {}}, {"NAN", {}},   {"inf", {}},     {"-Infinity", {}},
        {"0x10", {}}, {"0x1p3", {}}, {" 5", {}},  {"5 ", {}},    {"5s", {}},      {"", {}},
        {".", {}},    {"1e", {}},    {"e5", {}},  {"1e400", {}}, {"1,5", {}},     {"--5", {}},
    };
    for (const Case& c : cases) {
        const std::optional<double> read = readSeconds(c.text);
        // Ends the test at the first mismatch, so that below a read value has an expected one to
        // be compared with.
        ASSERT_EQ(read.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (read) {
            EXPECT_DOUBLE_EQ(*read, *c.value) << "'" << c.text << "'";
        }
    }
}

// Both bounds belong to the range: 1 and 3600 are held, 0.999 and 3600.001 are not.
TEST(NumberRange, HoldsFiniteNumbersWithinItsBoundsOnly) {
    const NumberRange range{1.0, 3600.0};
    for (const double inside : {1.0, 2.5, 3600.0}) EXPECT_TRUE(range.holds(inside)) << inside;
    // Every comparison with NaN is false, so a check that only asked whether a value is below or
    // above the bounds would let it in.
    for (const double outside :
         {0.0, -0.0, -5.0, 0.999, 3600.001, 1e308, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(range.holds(outside)) << outside;
    }
    EXPECT_EQ(range.describe(), "a number of seconds from 1 to 3600");
    // The bounds are written without padding zeros, 0.001 and 86400, where std::to_string would
    // give six decimals.
    EXPECT_EQ((NumberRange{0.001, 86400.0}).describe(), "a number of seconds from 0.001 to 86400");
}

// The reason a host gives a user or a client for a refused number, in its own unit.
TEST(NumberRange, SaysWhyAValueIsRefused) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        NumberRange range;
        double value;
        const char* problem;  // empty when the value is taken
    };
    const NumberRange timeout{1, 3600};
    const NumberRange poll{50, 10000, TimeUnit::Milliseconds};
    // NaN and the infinities get words of their own, with no unit or bounds. A finite value
    // outside is quoted with both bounds in the range's own unit, so 10 against poll reads as 10
    // ms and is not converted to seconds.
    const Case cases[] = {
        {timeout, 1, ""},
        {timeout, 120, ""},
        {timeout, 3600, ""},
        {timeout, std::nan(""), "not a number"},
        {timeout, kInfinity, "infinite"},
        {timeout, -kInfinity, "minus infinity"},
        {timeout, 0, "0 s is outside 1 s to 3600 s"},
        {timeout, -5, "-5 s is outside 1 s to 3600 s"},
        {timeout, 0.5, "0.5 s is outside 1 s to 3600 s"},
        {timeout, 3600.5, "3600.5 s is outside 1 s to 3600 s"},
        {timeout, 1e308, "1e+308 s is outside 1 s to 3600 s"},
        {poll, 1000, ""},
        {poll, 10, "10 ms is outside 50 ms to 10000 ms"},
        {poll, std::nan(""), "not a number"},
    };
    for (const Case& c : cases) {
        // A value that is taken has no problem text, which value_or turns into the empty string of
        // the table.
        EXPECT_EQ(c.range.problem(c.value).value_or(""), c.problem) << c.value;
    }
    EXPECT_EQ(poll.describe(), "a number of milliseconds from 50 to 10000");
}

}  // namespace

}  // namespace yorl
