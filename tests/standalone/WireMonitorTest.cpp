// The wire monitor's record of what crossed the line: byte counts both ways and the commands
// written, one per write however the port split it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace

}  // namespace yorl
