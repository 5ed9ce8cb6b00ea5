/*
 * Checks the host's tick counter, sleeper and string against the real steady clock and real
 * memory: a sleep lasts at least the time asked and moves the tick count with it.
 */
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "HostServices.h"

namespace yorl {

namespace {

TEST(HostClockServices, TickCounterCountsMillisecondsFromItsStartAcrossASleep) {
    SystemTickCounter ticks;
    SystemSleeper sleeper;
    const int start = ticks.elapsed();
    EXPECT_GE(start, 0);
    EXPECT_LT(start, 1000);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(sleeper.sleep(50), 0);
    const auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, std::chrono::milliseconds(50));
    EXPECT_GE(ticks.elapsed() - start, 50);
}

TEST(HostClockServices, SleeperRefusesANegativeTime) {
    SystemSleeper sleeper;
    EXPECT_NE(sleeper.sleep(-1), 0);
}

TEST(HostStringTest, KeepsItsOwnCopyAndTakesNullAsEmpty) {
    HostString text;
    char source[] = "X2Dome YORL";
    text.assign(source);
    // Overwrites all but the terminator; a HostString that kept only the pointer would now read as
    // question marks.
    std::memset(source, '?', sizeof source - 1);
    EXPECT_EQ(text.str(), "X2Dome YORL");

    text.assign(nullptr);
    EXPECT_EQ(text.str(), "");
}

}  // namespace

}  // namespace yorl
