// The wire monitor's record of what crossed the line: byte counts both ways and the commands
// written, one per write however the port split it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "WireMonitor.h"

namespace yorl {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

void send(WireMonitor& wire, const std::string& bytes) {
    wire.sent(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void receive(WireMonitor& wire, const std::string& bytes) {
    wire.received(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(WireMonitorRecord, CountsEveryByteEachWay) {
    WireMonitor wire(nullptr);
    send(wire, "get#");
    wire.event("flush");
    receive(wire, "closed,");
    receive(wire, "safe#");
    send(wire, "x");
    send(wire, "#");

    EXPECT_EQ(wire.bytesSent(), 6u);
    EXPECT_EQ(wire.bytesReceived(), 12u);
}

TEST(WireMonitorRecord, KeepsAWriteInPartsAsOneCommand) {
    WireMonitor wire(nullptr);
    send(wire, "ge");
    send(wire, "t#");
    wire.event("flush");
    send(wire, "open#");

    // The last write is still open (nothing has followed it) and counts all the same.
    EXPECT_THAT(wire.commandsSince(0), ElementsAre("get#", "open#"));
    EXPECT_EQ(wire.commandMark(), 2u);
}

TEST(WireMonitorRecord, GivesOnlyWhatWasWrittenAfterAMark) {
    WireMonitor wire(nullptr);
    send(wire, "get#");
    receive(wire, "closed,safe,not_moving_c#");
    const std::size_t mark = wire.commandMark();
    EXPECT_THAT(wire.commandsSince(mark), IsEmpty());

    send(wire, "x#");
    wire.event("flush");
    send(wire, "y#");
    wire.event("flush");

    EXPECT_THAT(wire.commandsSince(mark), ElementsAre("x#", "y#"));
    EXPECT_THAT(wire.commandsSince(wire.commandMark()), IsEmpty());
    // A mark beyond the record gives nothing rather than reading past it.
    EXPECT_THAT(wire.commandsSince(mark + 10), IsEmpty());
}

// A day of polls once a second: the monitor holds the latest commands only, and a mark taken
// during the day still gives exactly what followed it.
TEST(WireMonitorRecord, HoldsABoundedHistoryHoweverLongItRuns) {
    WireMonitor wire(nullptr);
    constexpr std::size_t kPollsInADay = std::size_t{24} * 60 * 60;
    std::size_t markBeforeStop = 0;
    for (std::size_t poll = 0; poll < kPollsInADay; ++poll) {
        if (poll == kPollsInADay - 3) markBeforeStop = wire.commandMark();
        send(wire, "get#");
        receive(wire, "closed,safe,not_moving_c#");
        ASSERT_LE(wire.heldCommands(), WireMonitor::kHeldCommands) << "after poll " << poll;
    }
    send(wire, "x#");
    EXPECT_EQ(wire.commandMark(), kPollsInADay + 1);
    EXPECT_THAT(wire.commandsSince(markBeforeStop), ElementsAre("get#", "get#", "get#", "x#"));
    // A mark from the start of the day gets what is still held, the latest commands.
    const std::vector<std::string> fromStart = wire.commandsSince(0);
    ASSERT_EQ(fromStart.size(), WireMonitor::kHeldCommands + 1);
    EXPECT_EQ(fromStart.back(), "x#");
    EXPECT_EQ(fromStart.front(), "get#");
    EXPECT_EQ(wire.lastReply(), "closed,safe,not_moving_c#");
}

// A stop written from another thread while a poll's reply comes in: every byte and command is
// counted, none lost to the other thread.
TEST(WireMonitorRecord, TakesReportsFromTwoThreadsAtOnce) {
    WireMonitor wire(nullptr);
    constexpr int kRounds = 20000;
    std::thread stopper([&] {
        for (int i = 0; i < kRounds; ++i) send(wire, "x#");
    });
    for (int i = 0; i < kRounds; ++i) {
        receive(wire, "open,safe,not_moving_o#");
        (void)wire.lastReply();
    }
    stopper.join();
    EXPECT_EQ(wire.bytesSent(), 2u * kRounds);
    EXPECT_EQ(wire.bytesReceived(), 23u * kRounds);
    EXPECT_EQ(wire.lastReply().back(), WireMonitor::kReplyTerminator);
}

TEST(LineReason, NamesThePortsFailureOrAnAnswerThatDidNotCome) {
    WireMonitor wire(nullptr);

    send(wire, "get#");
    receive(wire, "closed,safe,not_moving_c#");
    EXPECT_EQ(lineReason(wire, wire.failureCount()), "");

    send(wire, "get#");
    EXPECT_EQ(lineReason(wire, wire.failureCount()), "the controller did not answer");

    receive(wire, "closed,sa");
    EXPECT_EQ(lineReason(wire, wire.failureCount()),
              "the controller's reply was cut short after \"closed,sa\"");

    const std::size_t before = wire.failureCount();
    wire.failed("purge failed: Input/output error");
    wire.failed("write failed: Input/output error");
    EXPECT_EQ(lineReason(wire, before), "purge failed: Input/output error");
}

}  // namespace

}  // namespace yorl
