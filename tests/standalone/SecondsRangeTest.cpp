// The one reading of a number of seconds that every host applies at its edge.
#include "SecondsRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace yorl {

namespace {

TEST(ReadSeconds, TakesPlainDecimalsOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // An empty optional marks text that must be refused. That covers text strtod would accept in
    // whole or in part, such as "nan", "0x10", " 5" and "5s", and "1e400", which is well formed
    // but too large for a double.
    const Case cases[] = {
        {"90", 90.0}, {"0.5", 0.5},  {".5", 0.5}, {"5.", 5.0},   {"1e3", 1000.0}, {"1.5E-1", 0.15},
        {"-5", -5.0}, {"+2", 2.0},   {"nan", {}}, {"NAN", {}},   {"inf", {}},     {"-Infinity", {}},
        {"0x10", {}}, {"0x1p3", {}}, {" 5", {}},  {"5 ", {}},    {"5s", {}},      {"", {}},
        {".", {}},    {"1e", {}},    {"e5", {}},  {"1e400", {}}, {"1,5", {}},     {"--5", {}},
    };
    for (const Case& c : cases) {
        const std::optional<double> read = readSeconds(c.text);
        // Must stop the test on a mismatch: if only the read gave a number, the comparison below
        // would dereference an empty optional.
        ASSERT_EQ(read.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (read) {
            EXPECT_DOUBLE_EQ(*read, *c.value) << "'" << c.text << "'";
        }
    }
}

TEST(SecondsRange, HoldsFiniteNumbersWithinItsBoundsOnly) {
    const SecondsRange range{1.0, 3600.0};
    for (const double inside : {1.0, 2.5, 3600.0}) EXPECT_TRUE(range.holds(inside)) << inside;
    // Both bounds belong to the range, so the nearest misses are 0.999 and 3600.001. NaN compares
    // false with everything, so a check written as "not below and not above" would let it in.
    for (const double outside :
         {0.0, -0.0, -5.0, 0.999, 3600.001, 1e308, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(range.holds(outside)) << outside;
    }
    EXPECT_EQ(range.describe(), "a number of seconds from 1 to 3600");
    EXPECT_EQ((SecondsRange{0.001, 86400.0}).describe(), "a number of seconds from 0.001 to 86400");
}

}  // namespace

}  // namespace yorl
