// Where each stop of a roof session leaves the roof, over the real plug-in in virtual time: the
// status is read through the plug-in right after the stop pair, so that no host shows a reply
// from before the stop as where the roof is.
#include "RoofSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ResultCodes.h"
#include "SessionRig.h"
#include "SessionWording.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = ControllerLine::StatusAnswer;
using Kind = SessionEvent::Kind;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kMoving = "closed,safe,moving";
constexpr const char* kRestsClosed =
    "after the stop the controller says the roof is at rest on the closed limit: "
    "\"closed,safe,not_moving_c\" (roof closed, safety safe, motion at-rest-closed)";

std::string placeOf(const std::optional<StatusAfterStop>& after, const RoofStatus& before) {
    return placeAfterStop(after ? &*after : nullptr, before);
}

struct EndCase {
    const char* name;
    std::vector<Answer> polls;
    double timeoutSeconds;
    MoveVerdict verdict;
    // The events from the first poll on: the verdict and the stop, with what the poll read and
    // the read after the stop changed of the safety word and the roof's place.
    std::vector<Kind> events;
    std::string problem;
    // What the read after the stop gets: after a poll that got no answer, its late answer comes
    // first.
    std::string afterReply = kClosedSafe;
};

class RoofSessionMoveEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RoofSessionMoveEnd, StopsTheRoofOnceAndReadsWhereItCameToRest) {
    const EndCase& end = GetParam();
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    rig.line->answer(end.polls);
    rig.line->answer({ControllerLine::reply(end.afterReply)});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", end.timeoutSeconds).started());
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    PollReport report;
    std::size_t polled = 0;
    while (rig.session->moveInProgress() && polled < 50) {
        report = rig.pollWhenDue();
        ++polled;
    }

    EXPECT_EQ(polled, end.polls.size());
    EXPECT_EQ(report.verdict, end.verdict);
    ASSERT_TRUE(report.stop.has_value());
    EXPECT_TRUE(report.stop->sent());
    EXPECT_EQ(report.problem, end.problem + "; the roof was told to stop");
    std::vector<std::string> sent(polled, "get#");
    sent.insert(sent.end(), {"x#", "y#", "get#"});
    EXPECT_EQ(rig.line->commandsFrom(before), sent);
    EXPECT_EQ(rig.record.kindsFrom(eventsBefore), end.events);
    // Where the roof is comes from the read after the stop, never from a reply before it.
    ASSERT_TRUE(report.afterStop.has_value());
    EXPECT_TRUE(report.afterStop->read());
    EXPECT_EQ(placeOf(report.afterStop, report.status), kRestsClosed);
    EXPECT_THAT(report.problem, ::testing::Not(HasSubstr("\"")));
    const SessionSnapshot stopped = rig.session->snapshot();
    EXPECT_EQ(stopped.roof, RoofPosition::Closed);
    EXPECT_EQ(stopped.reply, kClosedSafe);
    EXPECT_EQ(stopped.problem, report.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoofSessionMoveEnd,
    ::testing::Values(
        EndCase{"UnsafeMidMove",
                {ControllerLine::reply(kMoving), ControllerLine::reply("opened,unsafe,moving")},
                60.0,
                MoveVerdict::Unsafe,
                {Kind::SafetyChanged, Kind::UnsafeDuringMove, Kind::StopSent, Kind::SafetyChanged,
                 Kind::RoofChanged},
                "open stopped: the controller reports the roof unsafe"},
        EndCase{"StoppedShort",
                {ControllerLine::reply(kMoving), ControllerLine::reply("closed,safe,unknown"),
                 ControllerLine::reply("closed,safe,unknown")},
                60.0,
                MoveVerdict::StoppedShort,
                {Kind::MoveStoppedShort, Kind::StopSent, Kind::RoofChanged},
                "open stopped: the roof came to rest short of the limit"},
        EndCase{"PollFailed",
                {ControllerLine::reply(kMoving), ControllerLine::silence()},
                60.0,
                MoveVerdict::PollFailed,
                {Kind::PollFailed, Kind::StopSent, Kind::RoofChanged},
                "open: the status could not be read during the move (206, the command failed or "
                "was refused: the status reply read for the move did not say the roof is safe to "
                "move, or a command or its status query failed): the controller did not answer",
                "closed,safe,moving#closed,safe,not_moving_c"},
        EndCase{"TimedOut",
                {ControllerLine::reply(kMoving), ControllerLine::reply(kMoving),
                 ControllerLine::reply(kMoving), ControllerLine::reply(kMoving)},
                2.0,
                MoveVerdict::TimedOut,
                {Kind::MoveTimedOut, Kind::StopSent, Kind::RoofChanged},
                "open did not complete within 2.0 s"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A roof that reached its limit as the stop went out is said to be there, and the plug-in
// releases its drive as at the end of any move it commanded.
TEST(RoofSessionAfterStop, ARoofThatReachedItsLimitAsTheStopWentOutIsSaidToBeThere) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe), ControllerLine::reply(kMoving),
                      ControllerLine::reply(kMoving),
                      ControllerLine::reply("opened,safe,not_moving_o")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 1.0).started());
    const std::size_t before = rig.line->commandCount();

    (void)rig.pollWhenDue();
    const PollReport report = rig.pollWhenDue();

    EXPECT_EQ(report.verdict, MoveVerdict::TimedOut);
    // The poll's own reading and the one after the stop are told apart.
    EXPECT_EQ(report.status.reply, kMoving);
    EXPECT_THAT(rig.line->commandsFrom(before),
                ElementsAre("get#", "get#", "x#", "y#", "get#", "x#", "y#"));
    EXPECT_EQ(placeOf(report.afterStop, report.status),
              "after the stop the controller says the roof is at rest on the open limit: "
              "\"opened,safe,not_moving_o\" (roof open, safety safe, motion at-rest-open)");
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Open);
}

struct RefusalPlace {
    const char* name;
    std::vector<Answer> answers;  // the start's status query, then the read after the stop
    std::string place;
};

class RoofSessionRefusedStart : public ::testing::TestWithParam<RefusalPlace> {};

TEST_P(RoofSessionRefusedStart, SaysWhereTheStopAfterItLeftTheRoof) {
    const RefusalPlace& refused = GetParam();
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer(refused.answers);

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0);

    ASSERT_FALSE(start.started());
    ASSERT_TRUE(start.stop.has_value());
    EXPECT_EQ(placeOf(start.afterStop, start.status), refused.place);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoofSessionRefusedStart,
    ::testing::Values(
        RefusalPlace{"Unsafe",
                     {ControllerLine::reply("closed,unsafe,not_moving_c")},
                     "after the stop the controller says the roof is at rest on the closed limit: "
                     "\"closed,unsafe,not_moving_c\" (roof closed, safety unsafe, motion "
                     "at-rest-closed)"},
        RefusalPlace{"NoWordOfThePlace",
                     {ControllerLine::reply("opened,,sideways")},
                     "after the stop the controller's status does not say where the roof is: "
                     "\"opened,,sideways\" (roof unknown, safety unknown, motion none)"},
        // Silent for the start and after the stop: nothing read after the stop says where the
        // roof is, and the last reply before it is named as that.
        RefusalPlace{"Silent",
                     {ControllerLine::silence()},
                     "where the roof is after the stop is not known: the status read after it "
                     "failed (206, the command failed or was refused: the status reply read for "
                     "the move did not say the roof is safe to move, or a command or its status "
                     "query failed): the controller did not answer\n"
                     "the last status read before the stop: \"closed,safe,not_moving_c\" (roof "
                     "closed, safety safe, motion at-rest-closed)"}),
    [](const ::testing::TestParamInfo<RefusalPlace>& info) {
        return std::string(info.param.name);
    });

// A line that could not carry the stop has nothing more to say about the roof: no read follows,
// and the last status before the stop is named as that.
TEST(RoofSessionAfterStop, AStopTheLineCouldNotCarryIsFollowedByNoRead) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe), ControllerLine::reply(kMoving),
                      ControllerLine::readFailure(5, "read failed: Input/output error")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    ASSERT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    rig.line->failWrite("x#", 5, "write failed: Input/output error");
    rig.line->failWrite("y#", 5, "write failed: Input/output error");
    const std::size_t before = rig.line->commandCount();

    const PollReport report = rig.pollWhenDue();

    EXPECT_EQ(report.verdict, MoveVerdict::PollFailed);
    ASSERT_TRUE(report.stop.has_value());
    EXPECT_FALSE(report.stop->sent());
    EXPECT_FALSE(report.afterStop.has_value());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "x#", "y#"));
    EXPECT_THAT(report.problem, HasSubstr("read failed: Input/output error"));
    EXPECT_THAT(report.problem, HasSubstr("stop it by hand"));
    EXPECT_EQ(placeOf(report.afterStop, report.status),
              "the last status read before the stop: \"closed,safe,moving\" (roof moving, safety "
              "safe, motion moving)");
}

// A second stop asked for while the status after the first is read (a second Ctrl-C) goes out at
// once; the read gives way to it, and where the roof is is then not known.
TEST(RoofSessionAfterStop, ASecondStopDuringTheReadAfterTheFirstLeavesThePlaceUnknown) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe), ControllerLine::reply(kMoving),
                      ControllerLine::slowSilence()});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    ASSERT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    const std::size_t before = rig.line->commandCount();
    std::thread secondPress([&rig] {
        if (rig.line->waitForSlowRead(std::chrono::seconds(20))) rig.request.raise();
    });

    rig.request.raise();
    const PollReport report = rig.session->poll();
    secondPress.join();

    EXPECT_EQ(report.verdict, MoveVerdict::StopAsked);
    ASSERT_TRUE(report.afterStop.has_value());
    EXPECT_FALSE(report.afterStop->read());
    EXPECT_EQ(report.afterStop->reason, kGaveWayToAnotherStop);
    EXPECT_THAT(placeOf(report.afterStop, report.status),
                HasSubstr("): it gave way to another stop\nthe last status read before the stop: "
                          "\"closed,safe,moving\""));
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Between);
    // The next look waits for the second stop to be out and takes it into account.
    rig.line->answer({ControllerLine::reply(std::string(kMoving) + "#" + kClosedSafe)});
    const PollReport next = rig.session->poll();
    ASSERT_TRUE(next.stop.has_value());
    EXPECT_TRUE(next.stop->sent());
    EXPECT_THAT(rig.line->commandsFrom(before),
                ElementsAre("x#", "y#", "get#", "x#", "y#", "get#"));
}

}  // namespace

}  // namespace yorl
