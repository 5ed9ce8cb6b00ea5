// What a client may set: a port name the plug-in holds in full, and numbers within their range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ClientValues.h"

namespace {

// Checks two validators that answer with nothing when a value is accepted and with the reason when
// it is not. Port names are tried at the length limit, beyond it, empty and with control
// characters; numbers run through a table against a range that includes both ends.
TEST(RoofPortName, TakesANameThePlugInHoldsInFull) {
    EXPECT_FALSE(roofPortProblem("/dev/ttyUSB0"));
    EXPECT_FALSE(roofPortProblem(std::string(kLongestRoofPortBytes, 'a')));
}

TEST(RoofPortName, RefusesANameItWouldCutOrThatNamesNoDevice) {
    // The prefix adds 5 bytes to the 1007, which gives the 1012 in the message, well past the 999
    // that are kept.
    const auto tooLong = roofPortProblem("/dev/" + std::string(1007, 'a'));
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(*tooLong, "the port name is 1012 bytes long; the plug-in keeps at most 999");
    EXPECT_EQ(roofPortProblem(""), std::string("the port name is empty"));
    for (const char* name : {"/dev/tty\nUSB0", "/dev/tty\tUSB0", "/dev/tty\x7fUSB0"}) {
        EXPECT_TRUE(roofPortProblem(name)) << name;
    }
}

struct NumberCase {
    double value;
    const char* problem;  // empty when the value is taken
};

// NaN needs its own check: it compares false with both bounds, so a test for "below 1 or above
// 3600" would let it through.
TEST(ClientNumber, IsTakenOnlyWhenFiniteAndWithinItsRange) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {1, ""},
        {120, ""},
        {3600, ""},
        {std::nan(""), "not a number"},
        {kInfinity, "infinite"},
        {-kInfinity, "minus infinity"},
        {0, "0 s is outside 1 s to 3600 s"},
        {-5, "-5 s is outside 1 s to 3600 s"},
        {0.5, "0.5 s is outside 1 s to 3600 s"},
        {3600.5, "3600.5 s is outside 1 s to 3600 s"},
        {1e308, "1e+308 s is outside 1 s to 3600 s"},
    };
    for (const NumberCase& number : cases) {
        const auto problem = numberProblem(number.value, 1, 3600, "s");
        // An accepted number gives no text, which value_or turns into the empty string used in the
        // table.
        EXPECT_EQ(problem.value_or(""), number.problem) << number.value;
    }
}

}  // namespace
