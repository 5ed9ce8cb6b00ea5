// The controller's behaviour in virtual time: roof moves with their exact replies, the safety
// interlock, the stop pair, stalls, the reset line and how commands are gathered from the bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "RoofController.h"
#include "VirtualRoof.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Box = yorl::sim::RoofController;

namespace {

// One row of a scripted conversation. The waits add up, since each is counted from the row before
// it.
struct Step {
    Box::Duration after;  // virtual time that passes before the command
    std::string_view command;
    std::string_view reply;
    Box::Drive drive;  // the drive relay once the reply is out
};

// The rows probe both sides of each limit. Straight after open# the roof has not moved, so the
// status is closed and moving at once. A millisecond later it is off the closed limit. At 1ms +
// 9998ms it is still moving, and one more millisecond makes the full 10s and the open limit. The
// drive stays latched there until y# follows x#.
TEST(RoofControllerCycle, OpensAndClosesWithExactRepliesAndHoldsTheDriveUntilTheStopPair) {
    VirtualRoof roof;
    const std::vector<Step> steps = {
        {0ms, "get#", "closed,safe,not_moving_c#", Box::Drive::Released},
        {0ms, "open#", "ok#", Box::Drive::Opening},
        {0ms, "get#", "closed,safe,moving#", Box::Drive::Opening},
        {1ms, "get#", "opened,safe,moving#", Box::Drive::Opening},
        {9998ms, "get#", "opened,safe,moving#", Box::Drive::Opening},
        {1ms, "get#", "opened,safe,not_moving_o#", Box::Drive::Opening},
        {5s, "get#", "opened,safe,not_moving_o#", Box::Drive::Opening},
        {0ms, "x#", "ok#", Box::Drive::Opening},
        {0ms, "y#", "ok#", Box::Drive::Released},
        {0ms, "close#", "ok#", Box::Drive::Closing},
        {0ms, "get#", "opened,safe,moving#", Box::Drive::Closing},
        {10s, "get#", "closed,safe,not_moving_c#", Box::Drive::Closing},
        {0ms, "x#", "ok#", Box::Drive::Closing},
        {0ms, "y#", "ok#", Box::Drive::Released},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The order matters: time passes first, then the command is sent, and the drive is read
        // last so that it shows the command's effect.
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + std::string(step.command));
        roof.wait(step.after);
        EXPECT_EQ(roof.send(step.command), step.reply);
        EXPECT_EQ(roof.box.drive(), step.drive);
    }
    EXPECT_EQ(roof.box.stopPairs(), 2);
    EXPECT_THAT(roof.happenings(), ElementsAre("roof opening", "roof open", "stop pair",
                                               "roof closing", "roof closed", "stop pair"));
}

// The travel is set to 2500ms. The deadline is a fixed moment, so after 1000ms it lies 1500ms
// ahead. It is absent both before the move and once the limit is made.
TEST(RoofControllerCycle, NamesTheMomentTheRoofWillReachItsLimit) {
    VirtualRoof roof(VirtualRoof::config(2500ms));
    EXPECT_FALSE(roof.box.nextDeadline().has_value());
    roof.send("open#");
    // Dereferencing an empty optional is undefined, so the test must stop here if no deadline was
    // given.
    ASSERT_TRUE(roof.box.nextDeadline().has_value());
    EXPECT_EQ(*roof.box.nextDeadline(), roof.now + 2500ms);
    roof.wait(1000ms);
    EXPECT_EQ(*roof.box.nextDeadline(), roof.now + 1500ms);
    roof.wait(1500ms);
    EXPECT_TRUE(roof.box.openLimitMade());
    EXPECT_FALSE(roof.box.nextDeadline().has_value());
}

// No stop pair is needed to turn round: close# replaces the opening directly. Having opened for
// 4s, the roof needs 4s to return and not the full 10s, so it is still moving 1ms before that and
// closed at it.
TEST(RoofControllerCycle, ReversesMidTravelFromWhereTheRoofStands) {
    VirtualRoof roof;
    roof.send("open#");
    roof.wait(4s);
    EXPECT_EQ(roof.send("close#"), "ok#");
    EXPECT_EQ(roof.box.drive(), Box::Drive::Closing);
    roof.wait(4s - 1ms);
    EXPECT_EQ(roof.send("get#"), "opened,safe,moving#");
    roof.wait(1ms);
    EXPECT_EQ(roof.send("get#"), "closed,safe,not_moving_c#");
}

// The drive relay and the motor are separate states. The command is accepted and the relay
// latches, but at the limit the motor has nowhere to go, so the status stays not_moving_o.
TEST(RoofControllerCycle, OpenOnAnOpenRoofLatchesTheDriveAgainstTheLimit) {
    Box::Config settings = VirtualRoof::config();
    settings.start = Box::Position::Open;
    VirtualRoof roof(settings);
    EXPECT_EQ(roof.send("get#"), "opened,safe,not_moving_o#");
    EXPECT_EQ(roof.send("open#"), "ok#");
    EXPECT_EQ(roof.box.drive(), Box::Drive::Opening);
    EXPECT_FALSE(roof.box.motorRunning());
    EXPECT_EQ(roof.send("get#"), "opened,safe,not_moving_o#");
    EXPECT_THAT(roof.happenings(), ElementsAre("roof already open"));
}

// A refusal must leave everything as it was. The status is compared with the one taken beforehand
// after 20s, twice the full travel, so even a slow movement would show.
TEST(RoofControllerSafety, RefusesEitherMoveWhileUnsafe) {
    for (const std::string_view command : {"open#", "close#"}) {
        SCOPED_TRACE(std::string(command));
        Box::Config settings = VirtualRoof::config();
        settings.safe = false;
        // The roof starts at the end opposite to the one asked for, so the move would be a real
        // one if it were not refused.
        settings.start = command == "open#" ? Box::Position::Closed : Box::Position::Open;
        VirtualRoof roof(settings);
        const std::string before = roof.send("get#");
        EXPECT_EQ(roof.send(command), "unsafe#");
        EXPECT_EQ(roof.box.drive(), Box::Drive::Released);
        roof.wait(20s);
        EXPECT_EQ(roof.send("get#"), before);
        EXPECT_EQ(roof.box.refusals(), 1);
        EXPECT_THAT(roof.happenings(), ElementsAre("refused " + std::string(command) + ": unsafe"));
    }
}

// Safety is checked while a move is under way and not just when it is asked for. The roof stops 4s
// into its travel and stays there, between the limits, so its position is reported as unknown.
TEST(RoofControllerSafety, MovesOnceSafeAgainAndStopsWhereItStandsWhenUnsafeMidTravel) {
    Box::Config settings = VirtualRoof::config();
    settings.safe = false;
    VirtualRoof roof(settings);
    EXPECT_EQ(roof.send("get#"), "closed,unsafe,not_moving_c#");
    roof.box.setSafe(true, roof.now);
    EXPECT_EQ(roof.send("open#"), "ok#");
    roof.wait(4s);
    roof.box.setSafe(false, roof.now);
    // No time passes between setSafe and this check, so the call itself has to release the drive.
    EXPECT_EQ(roof.box.drive(), Box::Drive::Released);
    roof.wait(20s);
    EXPECT_EQ(roof.box.position(), 4s);
    EXPECT_EQ(roof.send("get#"), "opened,unsafe,unknown#");
    EXPECT_THAT(roof.happenings(), ElementsAre("safe", "roof opening", "unsafe", "roof stopped"));
}

// A sequence of commands with its outcome: whether the drive ends up released, and how many stop
// pairs were counted.
struct StopCase {
    const char* name;
    std::vector<std::string_view> commands;  // sent four seconds into an opening
    bool released;
    int pairs;
};

class RoofControllerStopPair : public ::testing::TestWithParam<StopCase> {};

// The replies are ignored, since the box's state decides the case. The closing wait tells the
// outcomes apart: a roof still driven covers its last 6s and makes the open limit, while a
// released one stays at 4s and reports unknown.
TEST_P(RoofControllerStopPair, ReleasesTheDriveOnlyOnXThenYBackToBack) {
    const StopCase& c = GetParam();
    VirtualRoof roof;
    roof.send("open#");
    roof.wait(4s);
    for (const std::string_view command : c.commands) roof.send(command);
    EXPECT_EQ(roof.box.stopPairs(), c.pairs);
    EXPECT_EQ(roof.box.drive(), c.released ? Box::Drive::Released : Box::Drive::Opening);
    roof.wait(10s);
    EXPECT_EQ(roof.send("get#"), c.released ? "opened,safe,unknown#" : "opened,safe,not_moving_o#");
}

// A repeated x# keeps the pair alive, and so does receiving both halves in one read. A command
// between the halves breaks it, even a get#, and y# before x# counts for nothing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RoofControllerStopPair,
    ::testing::Values(StopCase{"Pair", {"x#", "y#"}, true, 1},
                      StopCase{"PairInOneRead", {"x#y#"}, true, 1},
                      StopCase{"RepeatedXThenY", {"x#", "x#", "y#"}, true, 1},
                      StopCase{"XAlone", {"x#"}, false, 0}, StopCase{"YAlone", {"y#"}, false, 0},
                      StopCase{"YThenX", {"y#", "x#"}, false, 0},
                      StopCase{"StatusBetween", {"x#", "get#", "y#"}, false, 0}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A jam takes hold only of a moving roof, and jam returns false when there is none. The drive
// stays latched while the roof stands still, so the relay alone does not tell that the roof is
// moving.
TEST(RoofControllerStall, AJamStopsTheRoofMidTravelUntilMovedAgain) {
    VirtualRoof roof;
    EXPECT_FALSE(roof.box.jam(roof.now));
    roof.send("open#");
    roof.wait(4s);
    EXPECT_TRUE(roof.box.jam(roof.now));
    EXPECT_FALSE(roof.box.nextDeadline().has_value());
    roof.wait(20s);
    EXPECT_EQ(roof.box.position(), 4s);
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
    EXPECT_EQ(roof.box.drive(), Box::Drive::Opening);

    // Asked again, the drive tries again and the roof goes the rest of the way.
    EXPECT_EQ(roof.send("open#"), "ok#");
    // The roof jammed at 4s, and the 6s left of the travel bring it exactly to the limit.
    roof.wait(6s);
    EXPECT_EQ(roof.send("get#"), "opened,safe,not_moving_o#");
    EXPECT_THAT(roof.happenings(),
                ElementsAre("roof opening", "roof jammed", "roof opening", "roof open"));
}

// Releasing the drive also ends the stalled state, but the roof does not move by it: at 3s it is
// between the limits and stays unknown.
TEST(RoofControllerStall, TheStopPairReleasesAJammedRoof) {
    VirtualRoof roof;
    roof.send("close#");  // already closed: held against the limit, so nothing to jam
    EXPECT_FALSE(roof.box.jam(roof.now));
    // The pair first releases the drive held against the closed limit, then the opening starts
    // from there, all in one read.
    roof.send("x#y#open#");
    roof.wait(3s);
    ASSERT_TRUE(roof.box.jam(roof.now));
    roof.send("x#y#");
    EXPECT_EQ(roof.box.drive(), Box::Drive::Released);
    EXPECT_FALSE(roof.box.isStalled());
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
}

// The boundary is tested on both sides, with nothing at 299ms and the greeting at 300ms. The
// deadline covers the boot as well as roof moves, so a caller waiting for it wakes in time to
// greet.
TEST(RoofControllerLine, GreetsOnceTheBootDelayHasPassedAfterAReset) {
    VirtualRoof roof;
    roof.box.lineReset(roof.now);
    EXPECT_TRUE(roof.box.isBooting());
    EXPECT_EQ(roof.box.nextDeadline(), roof.now + 300ms);
    roof.wait(299ms);
    EXPECT_EQ(roof.output(), "");
    roof.wait(1ms);
    EXPECT_EQ(roof.output(), "YORL roll-off roof controller 1.0#");
    EXPECT_FALSE(roof.box.isBooting());
    EXPECT_EQ(roof.box.greetingsSent(), 1);
    EXPECT_EQ(roof.send("get#"), "closed,safe,not_moving_c#");
}

// Bytes received during the boot are dropped and not kept for later. The commands are complete and
// valid, yet they are neither answered, nor acted on, nor counted.
TEST(RoofControllerLine, LosesWhatArrivesWhileBooting) {
    VirtualRoof roof;
    roof.box.lineReset(roof.now);
    roof.wait(100ms);
    EXPECT_EQ(roof.send("get#open#"), "");
    roof.wait(200ms);
    EXPECT_EQ(roof.output(), "YORL roll-off roof controller 1.0#");
    // The extra second gives a command that had been queued time to show itself after the
    // greeting.
    roof.wait(1s);
    EXPECT_EQ(roof.output(), "");
    EXPECT_EQ(roof.box.drive(), Box::Drive::Released);
    EXPECT_EQ(roof.box.commandCount(), 0U);
}

// With a zero delay the greeting has to come from lineReset itself, because no time passes before
// the output is read.
TEST(RoofControllerLine, GreetsAtOnceWithNoBootDelay) {
    Box::Config settings = VirtualRoof::config();
    settings.bootDelay = 0ms;
    VirtualRoof roof(settings);
    roof.box.lineReset(roof.now);
    EXPECT_EQ(roof.output(), "YORL roll-off roof controller 1.0#");
}

// If the reset kept the "ge" already gathered, the later "t#" would complete it to get# and bring
// a status reply. The error# proves that the gathering starts afresh. The roof stays where the
// reset stopped it, 4s into its travel.
TEST(RoofControllerLine, AResetReleasesTheDriveAndForgetsAHalfCommand) {
    VirtualRoof roof;
    roof.send("open#");
    roof.wait(4s);
    roof.send("ge");
    roof.box.lineReset(roof.now);
    EXPECT_EQ(roof.box.drive(), Box::Drive::Released);
    roof.wait(300ms);
    // The greeting is taken and discarded here, or it would come out in front of the reply to
    // "t#".
    roof.output();
    EXPECT_EQ(roof.send("t#"), "error#");
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
}

// Dropping the line and resetting it differ in what they do to the roof. The drop discards pending
// output, and a greeting still to come, but leaves the drive alone. The reset releases the drive.
TEST(RoofControllerLine, ADroppedLineLosesUnsentBytesButTheRoofCarriesOn) {
    VirtualRoof roof;
    // receive leaves the two replies in the box, whereas send would have taken them out before the
    // drop could lose them.
    roof.box.receive("open#get#", roof.now);
    roof.box.lineDrop(roof.now);
    EXPECT_EQ(roof.output(), "");
    roof.box.lineReset(roof.now);  // greeting scheduled, then the client goes away before it
    roof.box.lineDrop(roof.now);
    roof.wait(10s);
    EXPECT_EQ(roof.output(), "");
    EXPECT_EQ(roof.box.greetingsSent(), 0);
    EXPECT_TRUE(roof.box.closedLimitMade());  // the reset released the drive at once

    roof.box.lineReset(roof.now);
    roof.wait(300ms);
    roof.output();
    roof.send("open#");
    // The drop comes right after open#, with no reset following, so the opening runs its full 10s
    // unattended and makes the limit.
    roof.box.lineDrop(roof.now);
    roof.wait(10s);
    EXPECT_TRUE(roof.box.openLimitMade());
}

// The reads are the pieces in which the bytes arrive. The output is all replies joined together,
// and the commands are what the box's history should hold afterwards.
struct FramingCase {
    const char* name;
    std::vector<std::string> reads;
    std::string_view output;
    std::vector<std::string> commands;
};

class RoofControllerFraming : public ::testing::TestWithParam<FramingCase> {};

// How the bytes are cut into reads must not matter, so the replies are joined before they are
// compared. The history is copied into a vector to match the type of the expected list.
TEST_P(RoofControllerFraming, GathersCommandsUpToTheirHash) {
    const FramingCase& c = GetParam();
    VirtualRoof roof;
    std::string output;
    for (const std::string& read : c.reads) output += roof.send(read);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(
        std::vector<std::string>(roof.box.lastCommands().begin(), roof.box.lastCommands().end()),
        c.commands);
}

// Carriage returns and line feeds are skipped even inside a command, so "x\n#" is recorded as
// "x#". Commands are matched with their case, and a lone hash is an empty, unknown command. The
// length limit does not count the hash: exactly kMaxCommandBytes is still recorded, and its error#
// is for being unknown. A longer one brings a single error#, stays out of the history and does not
// spoil the get# behind it.
INSTANTIATE_TEST_SUITE_P(
    Reads, RoofControllerFraming,
    ::testing::Values(
        FramingCase{"ByteByByte", {"g", "e", "t", "#"}, "closed,safe,not_moving_c#", {"get#"}},
        FramingCase{"SplitAcrossCommands",
                    {"ge", "t#op", "en#"},
                    "closed,safe,not_moving_c#ok#",
                    {"get#", "open#"}},
        FramingCase{"NoHashYet", {"get", "get"}, "", {}},
        FramingCase{"LineEndsIgnored",
                    {"\r\nget#\r\n", "x\n#"},
                    "closed,safe,not_moving_c#ok#",
                    {"get#", "x#"}},
        FramingCase{
            "Unknown", {"GET#", "hello#", "#"}, "error#error#error#", {"GET#", "hello#", "#"}},
        FramingCase{"TooLongThenGood",
                    {std::string(Box::kMaxCommandBytes + 8, 'a'), "#get#"},
                    "error#closed,safe,not_moving_c#",
                    {"get#"}},
        FramingCase{"LongestTaken",
                    {std::string(Box::kMaxCommandBytes, 'a') + "#"},
                    "error#",
                    {std::string(Box::kMaxCommandBytes, 'a') + "#"}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Sending 36 more commands than the history holds pushes out c0 to c35, which leaves c36 at the
// front. The command count still includes the ones pushed out.
TEST(RoofControllerRecord, KeepsOnlyTheLatestCommands) {
    VirtualRoof roof;
    const int sent = static_cast<int>(Box::kCommandHistory) + 36;
    for (int i = 0; i < sent; ++i) roof.send("c" + std::to_string(i) + "#");
    EXPECT_EQ(roof.box.commandCount(), static_cast<unsigned>(sent));
    ASSERT_EQ(roof.box.lastCommands().size(), Box::kCommandHistory);
    EXPECT_EQ(roof.box.lastCommands().front(), "c36#");
    EXPECT_EQ(roof.box.lastCommands().back(), "c" + std::to_string(sent - 1) + "#");
}

// The backslash is printable but is escaped too, as \x5C, so a logged escape cannot be confused
// with the same characters received as text. One unknown command leaves two events, the receipt
// and the verdict.
TEST(RoofControllerRecord, LogsUnprintableBytesAsEscapes) {
    VirtualRoof roof;
    roof.send(std::string_view("a\x01\\\xff#", 5));
    EXPECT_THAT(roof.box.takeEvents(),
                ElementsAre("received a\\x01\\x5C\\xFF#", "unknown command a\\x01\\x5C\\xFF#"));
}

}  // namespace
