// Pacing of the controller's bytes at the baud rate, in virtual time.
#include <gtest/gtest.h>

#include <chrono>

#include "LinePacer.h"

using namespace std::chrono_literals;
using yorl::sim::LinePacer;

namespace {

constexpr LinePacer::TimePoint kStart{};

TEST(LinePacer, DeliversOneBytePerTenBitTimes) {
    LinePacer pacer(9600);
    // 10 bits at 9600 baud is 1041.67 us; the line is never allowed to be faster.
    EXPECT_GE(pacer.byteTime(), 1041666ns);
    EXPECT_LE(pacer.byteTime(), 1041667ns);
    pacer.queue("0123456789", kStart);
    EXPECT_EQ(pacer.due(kStart), 0U);
    EXPECT_EQ(pacer.due(kStart + pacer.byteTime() - 1ns), 0U);
    EXPECT_EQ(pacer.due(kStart + pacer.byteTime()), 1U);
    EXPECT_EQ(pacer.due(kStart + 10 * pacer.byteTime()), 10U);
    EXPECT_EQ(pacer.due(kStart + 1s), 10U);
    EXPECT_EQ(pacer.nextDue(), kStart + pacer.byteTime());

    pacer.consume(3);
    EXPECT_EQ(pacer.pending(), "3456789");
    EXPECT_EQ(pacer.nextDue(), kStart + 4 * pacer.byteTime());
    EXPECT_EQ(pacer.due(kStart + 5 * pacer.byteTime()), 2U);
}

TEST(LinePacer, QueuesBehindBytesStillOnTheLine) {
    LinePacer pacer(1200);
    const LinePacer::Duration byte = pacer.byteTime();
    pacer.queue("ab", kStart);
    pacer.queue("cd", kStart + byte / 2);
    EXPECT_EQ(pacer.due(kStart + 4 * byte - 1ns), 3U);
    EXPECT_EQ(pacer.due(kStart + 4 * byte), 4U);
}

TEST(LinePacer, AnIdleLineStartsNewBytesWhenTheyCome) {
    LinePacer pacer(9600);
    const LinePacer::Duration byte = pacer.byteTime();
    pacer.queue("a", kStart);
    pacer.consume(pacer.due(kStart + byte));
    EXPECT_TRUE(pacer.empty());
    EXPECT_FALSE(pacer.nextDue().has_value());

    const LinePacer::TimePoint later = kStart + 100 * byte;
    pacer.queue("b", later);
    EXPECT_EQ(pacer.due(later), 0U);
    EXPECT_EQ(pacer.nextDue(), later + byte);
}

TEST(LinePacer, ClearedBytesAreNeverDelivered) {
    LinePacer pacer(9600);
    pacer.queue("abc", kStart);
    pacer.clear();
    EXPECT_EQ(pacer.due(kStart + 1s), 0U);
    EXPECT_FALSE(pacer.nextDue().has_value());
}

}  // namespace
