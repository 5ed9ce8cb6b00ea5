// Pacing of the controller's bytes at the baud rate, in virtual time.
#include <gtest/gtest.h>

#include <chrono>

#include "LinePacer.h"

using namespace std::chrono_literals;
using yorl::sim::LinePacer;

namespace {

// An arbitrary origin. The pacer is handed the time with each question, so the tests step through
// seconds without sleeping.
constexpr LinePacer::TimePoint kStart{};

TEST(LinePacer, DeliversOneBytePerTenBitTimes) {
    LinePacer pacer(9600);
    // 10 bits at 9600 baud is 1041.67 us; the line is never allowed to be faster.
    EXPECT_GE(pacer.byteTime(), 1041666ns);
    EXPECT_LE(pacer.byteTime(), 1041667ns);
    pacer.queue("0123456789", kStart);
    EXPECT_EQ(pacer.due(kStart), 0U);
    // A byte counts as due once it is completely through, one byte time after its start, and not
    // when it begins.
    EXPECT_EQ(pacer.due(kStart + pacer.byteTime() - 1ns), 0U);
    EXPECT_EQ(pacer.due(kStart + pacer.byteTime()), 1U);
    EXPECT_EQ(pacer.due(kStart + 10 * pacer.byteTime()), 10U);
    EXPECT_EQ(pacer.due(kStart + 1s), 10U);
    // Asking what is due removes nothing: even after the question for one second later, the first
    // byte is still the next one due.
    EXPECT_EQ(pacer.nextDue(), kStart + pacer.byteTime());

    pacer.consume(3);
    EXPECT_EQ(pacer.pending(), "3456789");
    // Three bytes are gone, so the next is the fourth of the run and keeps its original time. At
    // five byte times the count covers the remaining bytes only: 5 - 3 = 2.
    EXPECT_EQ(pacer.nextDue(), kStart + 4 * pacer.byteTime());
    EXPECT_EQ(pacer.due(kStart + 5 * pacer.byteTime()), 2U);
}

TEST(LinePacer, QueuesBehindBytesStillOnTheLine) {
    LinePacer pacer(1200);
    const LinePacer::Duration byte = pacer.byteTime();
    pacer.queue("ab", kStart);
    // Queued while "a" is still on the line, so "c" starts after "b" at two byte times and the run
    // ends at four, not at two and a half.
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

    // Idle time earns no credit: "b" starts when it is queued, at 100 byte times, and is through
    // at 101.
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

TEST(LinePacer, ARunQueuedForLaterWaitsOnAnIdleLine) {
    LinePacer pacer(9600);
    const LinePacer::Duration byte = pacer.byteTime();
    // A spacing of zero means the bytes follow each other at the line speed, so the last of the
    // three is through three byte times after the 50 ms.
    pacer.queue("ok#", kStart + 50ms, LinePacer::Duration::zero());
    EXPECT_EQ(pacer.due(kStart + 50ms + byte - 1ns), 0U);
    EXPECT_EQ(pacer.nextDue(), kStart + 50ms + byte);
    EXPECT_EQ(pacer.due(kStart + 50ms + 3 * byte), 3U);
}

TEST(LinePacer, AWideSpacingSendsTheBytesOfARunApart) {
    LinePacer pacer(9600);
    const LinePacer::Duration byte = pacer.byteTime();
    // The spacing runs from the end of one byte to the end of the next: "a" is due at one byte
    // time, "b" 100 ms later and "c" 200 ms later.
    pacer.queue("abc", kStart, 100ms);
    EXPECT_EQ(pacer.due(kStart + byte), 1U);
    EXPECT_EQ(pacer.due(kStart + byte + 100ms - 1ns), 1U);
    EXPECT_EQ(pacer.due(kStart + byte + 100ms), 2U);
    EXPECT_EQ(pacer.due(kStart + byte + 200ms), 3U);

    pacer.consume(1);
    EXPECT_EQ(pacer.nextDue(), kStart + byte + 100ms);
    // What follows the dribble starts once its last byte is through, at the line speed.
    pacer.queue("de", kStart, LinePacer::Duration::zero());
    // With "a" consumed, "b" and "c" are the two counted here. "c" is through at one byte time
    // plus 200 ms, so "d" needs one byte time more.
    EXPECT_EQ(pacer.due(kStart + 2 * byte + 200ms - 1ns), 2U);
    EXPECT_EQ(pacer.due(kStart + 2 * byte + 200ms), 3U);
    pacer.consume(pacer.due(kStart + 1s));
    EXPECT_TRUE(pacer.empty());
}

TEST(LinePacer, ALateRunHoldsBackWhatIsQueuedBehindIt) {
    LinePacer pacer(9600);
    const LinePacer::Duration byte = pacer.byteTime();
    pacer.queue("ok#", kStart + 50ms, LinePacer::Duration::zero());
    // Asked to start earlier than the run before it, yet it may not overtake: "s" is the fourth
    // byte through and the last "#" the fifth.
    pacer.queue("s#", kStart, LinePacer::Duration::zero());
    EXPECT_EQ(pacer.due(kStart + 50ms), 0U);
    EXPECT_EQ(pacer.due(kStart + 50ms + 4 * byte), 4U);
    EXPECT_EQ(pacer.pending().substr(0, 4), "ok#s");
    pacer.consume(2);
    EXPECT_EQ(pacer.due(kStart + 50ms + 4 * byte), 2U);
    pacer.consume(2);
    EXPECT_EQ(pacer.nextDue(), kStart + 50ms + 5 * byte);
}

TEST(LinePacer, NoSpacingIsShorterThanAByteTime) {
    LinePacer pacer(2400);
    const LinePacer::Duration byte = pacer.byteTime();
    // A spacing of 1 ns would outrun the line, so it is raised to the byte time and "b" is due at
    // two byte times.
    pacer.queue("ab", kStart, 1ns);
    EXPECT_EQ(pacer.due(kStart + 2 * byte - 1ns), 1U);
    EXPECT_EQ(pacer.due(kStart + 2 * byte), 2U);
}

}  // namespace
