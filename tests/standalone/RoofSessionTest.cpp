// A roof session over the real plug-in, in virtual time: links, moves, refusals and the verdicts
// of its polls, with the exact commands each puts on the wire.
#include "RoofSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultCodes.h"
#include "SessionRig.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Answer = ControllerLine::StatusAnswer;
using Kind = SessionEvent::Kind;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kOpenSafe = "opened,safe,not_moving_o";

TEST(RoofSession, OpensAndClosesTheRoofWithTheExactCommandsAndShowsWhereItStands) {
    SessionRig rig;
    rig.link(kClosedSafe);
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
    rig.line->answer(
        {ControllerLine::reply(kClosedSafe), ControllerLine::reply("closed,safe,moving"),
         ControllerLine::reply("opened,safe,moving"), ControllerLine::reply(kOpenSafe)});

    const MoveStart opening = rig.session->startMove(kOpenRoof, "client 7", 60.0);
    ASSERT_TRUE(opening.started()) << opening.reason;
    EXPECT_EQ(rig.session->untilNextPoll(), std::chrono::milliseconds(500));
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    SessionSnapshot during = rig.session->snapshot();
    EXPECT_EQ(during.roof, RoofPosition::Moving);
    ASSERT_TRUE(during.move.has_value());
    EXPECT_EQ(during.move->direction, &kOpenRoof);
    EXPECT_EQ(during.move->who, "client 7");
    EXPECT_DOUBLE_EQ(during.move->elapsedSeconds, 0.5);
    EXPECT_DOUBLE_EQ(during.move->timeoutSeconds, 60.0);
    EXPECT_EQ(during.reply, "closed,safe,moving");
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Reached);
    const SessionSnapshot open = rig.session->snapshot();
    EXPECT_EQ(open.roof, RoofPosition::Open);
    EXPECT_FALSE(open.move.has_value());
    EXPECT_FALSE(open.moving);
    EXPECT_EQ(open.safety, SafetyWord::Safe);
    EXPECT_EQ(open.motion, MotionWord::AtRestOpened);
    EXPECT_EQ(open.problem, "");
    EXPECT_EQ(rig.session->untilNextPoll(), std::chrono::milliseconds(1000));

    rig.line->answer({ControllerLine::reply(kOpenSafe), ControllerLine::reply("opened,safe,moving"),
                      ControllerLine::reply(kClosedSafe)});
    ASSERT_TRUE(rig.session->startMove(kCloseRoof, "client 7", 60.0).started());
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Reached);
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
    rig.session->unlink("client 7");

    // The plug-in releases the drive with the stop pair when a move reaches its limit.
    EXPECT_THAT(rig.line->commands(),
                ElementsAre("get#", "get#", "open#", "get#", "get#", "get#", "x#", "y#", "get#",
                            "close#", "get#", "get#", "x#", "y#"));
    const std::vector<std::string> calls = rig.line->calls();
    EXPECT_EQ(calls.front(), std::string("open ") + SessionRig::kPort);
    EXPECT_EQ(calls.back(), "close");
    // The link tells where the roof stands; the moves tell their own course, and nothing more.
    EXPECT_THAT(rig.record.kinds(),
                ElementsAre(Kind::LinkMade, Kind::SafetyChanged, Kind::RoofChanged, Kind::MoveAsked,
                            Kind::MoveStarted, Kind::MoveReached, Kind::MoveAsked,
                            Kind::MoveStarted, Kind::MoveReached, Kind::LinkEnded));
    const std::vector<SessionEvent> events = rig.record.events();
    EXPECT_EQ(events[3].who, "client 7");
    EXPECT_EQ(events[3].detail, "client 7 asked for the roof to open");
    // The start says what went out for it: the status query that said safe, and the move.
    EXPECT_EQ(events[4].who, "client 7");
    EXPECT_THAT(events[4].sent, ElementsAre("get#", "open#"));
    EXPECT_EQ(events[4].reply, kClosedSafe);
    EXPECT_EQ(events[5].host, "session-test");
    EXPECT_EQ(events[5].who, RoofSession::kSessionWho);
    EXPECT_THAT(events[5].sent, ElementsAre("get#", "x#", "y#"));
    EXPECT_EQ(events[5].reply, kOpenSafe);
    EXPECT_EQ(events[5].utcMs, VirtualClock::kStartUtcMs + 1500);
}

TEST(RoofSession, AFailedLinkSaysWhatTheControllerSaidAndLeavesThePortClosed) {
    SessionRig rig;
    rig.line->answer({ControllerLine::silence()});
    const LinkReport report = rig.session->link("test");
    EXPECT_EQ(report.code, ResultCode::ControllerNotIdentified);
    EXPECT_EQ(report.sentence,
              "the controller on /dev/ttyROOF did not identify itself or answer its first status "
              "query: it last said \"YORL roll-off roof controller\"");
    EXPECT_EQ(rig.line->calls().back(), "close");
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_FALSE(shot.linked);
    EXPECT_EQ(shot.problem, report.sentence);
    EXPECT_THAT(rig.record.kinds(), ElementsAre(Kind::LinkFailed));
    // Nothing is polled on a roof that is not linked.
    EXPECT_FALSE(rig.session->poll().polled);
}

struct RefusalCase {
    const char* name;
    bool linked;
    std::vector<Answer> answers;  // from the link's own status query on
    MoveStart::Refusal refusal;
    std::string reason;
    std::vector<std::string> sent;  // by the refused start
    RoofPosition roofAfter;
    // What the status read for the move changed, told before the refusal.
    std::vector<Kind> toldBeforeRefusal = {};
};

// What a start that the plug-in refused puts on the wire: the status query, then the stop pair,
// since a port's failure can look like a refusal, and the status read after it.
const std::vector<std::string> kRefusedAndStopped{"get#", "x#", "y#", "get#"};

class RoofSessionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RoofSessionRefusal, SaysWhySendsNoMoveAndTellsTheRoofToStopAfterAnyAnswerOfThePlugIns) {
    const RefusalCase& refusal = GetParam();
    SessionRig rig;
    if (refusal.linked) {
        rig.line->answer(refusal.answers);
        ASSERT_TRUE(rig.session->link("test").linked());
        // A poll whose answer does not come leaves the controller owing it.
        if (refusal.refusal == MoveStart::Refusal::AnswersLate) (void)rig.pollWhenDue();
    }
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0);

    EXPECT_EQ(start.refusal, refusal.refusal);
    EXPECT_EQ(start.reason, refusal.reason);
    EXPECT_EQ(rig.line->commandsFrom(before), refusal.sent);
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_EQ(shot.roof, refusal.roofAfter);
    EXPECT_FALSE(shot.move.has_value());
    EXPECT_EQ(shot.problem, start.problem);
    // Only a refusal of the session's own, which calls nothing of the plug-in's, sends no stop.
    const bool stopped = refusal.refusal != MoveStart::Refusal::NotLinked;
    ASSERT_EQ(start.stop.has_value(), stopped);
    EXPECT_EQ(start.afterStop.has_value(), stopped);
    if (!stopped) {
        EXPECT_EQ(start.problem, "open refused: " + refusal.reason);
        EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                    ElementsAre(Kind::MoveAsked, Kind::MoveRefused));
        return;
    }
    EXPECT_TRUE(start.stop->sent());
    EXPECT_EQ(start.problem, "open refused: " + refusal.reason + "; the roof was told to stop");
    std::vector<Kind> events{Kind::MoveAsked};
    events.insert(events.end(), refusal.toldBeforeRefusal.begin(), refusal.toldBeforeRefusal.end());
    events.insert(events.end(), {Kind::MoveRefused, Kind::StopSent});
    EXPECT_EQ(rig.record.kindsFrom(eventsBefore), events);
    EXPECT_EQ(rig.record.events()[eventsBefore + events.size() - 2].detail, start.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoofSessionRefusal,
    ::testing::Values(
        RefusalCase{"NotLinked",
                    false,
                    {},
                    MoveStart::Refusal::NotLinked,
                    "the roof is not linked",
                    {},
                    RoofPosition::Unknown},
        RefusalCase{
            "Unsafe",
            true,
            {ControllerLine::reply(kClosedSafe),
             ControllerLine::reply("closed,unsafe,not_moving_c")},
            MoveStart::Refusal::Unsafe,
            "the controller reports the roof unsafe: it said \"closed,unsafe,not_moving_c\"",
            kRefusedAndStopped,
            RoofPosition::Closed,
            {Kind::SafetyChanged}},
        RefusalCase{"NoStatusReply",
                    true,
                    {ControllerLine::reply(kClosedSafe), ControllerLine::reply("ok")},
                    MoveStart::Refusal::StatusUnreadable,
                    "the status could not be read: the controller said \"ok\"",
                    kRefusedAndStopped,
                    RoofPosition::Closed},
        RefusalCase{
            "NoSafetyWord",
            true,
            {ControllerLine::reply(kClosedSafe), ControllerLine::reply("closed,,not_moving_c")},
            MoveStart::Refusal::StatusUnreadable,
            "the status could not be read: the controller's reply "
            "\"closed,,not_moving_c\" says nothing of the roof's safety",
            kRefusedAndStopped,
            RoofPosition::Closed},
        RefusalCase{"NoAnswer",
                    true,
                    {ControllerLine::reply(kClosedSafe), ControllerLine::silence()},
                    MoveStart::Refusal::StatusUnreadable,
                    "the status could not be read: the controller did not answer",
                    kRefusedAndStopped,
                    RoofPosition::Closed},
        RefusalCase{"PortFailure",
                    true,
                    {ControllerLine::reply(kClosedSafe),
                     ControllerLine::readFailure(5, "read failed: Input/output error")},
                    MoveStart::Refusal::StatusUnreadable,
                    "the status could not be read: read failed: Input/output error",
                    kRefusedAndStopped,
                    RoofPosition::Closed},
        // The poll's answer comes after the poll gave up on it: a controller that answers late
        // may be answering any earlier query, so its "safe" moves nothing.
        RefusalCase{"AnswersLate",
                    true,
                    {ControllerLine::reply(kClosedSafe), ControllerLine::late(kClosedSafe),
                     ControllerLine::reply(kClosedSafe)},
                    MoveStart::Refusal::AnswersLate,
                    "the controller's answers come late: its reply \"closed,safe,not_moving_c\" "
                    "may answer an earlier status query; the move waits until the controller "
                    "answers in time again",
                    kRefusedAndStopped,
                    RoofPosition::Closed},
        // A controller that says nothing to the move's query is silent, whatever an earlier
        // reply said: that reply answered no query of this move's.
        RefusalCase{
            "SilentAfterAnUnsafeReply",
            true,
            {ControllerLine::reply("closed,unsafe,not_moving_c"), ControllerLine::silence()},
            MoveStart::Refusal::StatusUnreadable,
            "the status could not be read: the controller did not answer",
            kRefusedAndStopped,
            RoofPosition::Closed}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(RoofSession, AMoveCommandThatFailedAtThePortIsFollowedByTheStop) {
    SessionRig rig;
    rig.link(kClosedSafe);
    const std::size_t eventsBefore = rig.record.size();
    // The read after the stop gets no answer, so nothing says where the roof came to rest.
    rig.line->answer({ControllerLine::reply(kClosedSafe), ControllerLine::silence()});
    rig.line->failWrite("open#", 5, "write failed: Input/output error");
    const std::size_t before = rig.line->commandCount();

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0);

    EXPECT_EQ(start.refusal, MoveStart::Refusal::CommandFailed);
    EXPECT_THAT(start.reason, StartsWith("the move command failed (206, "));
    EXPECT_THAT(start.reason, HasSubstr(": write failed: Input/output error"));
    ASSERT_TRUE(start.stop.has_value());
    EXPECT_TRUE(start.stop->sent());
    // The controller may have heard the command: the stop pair goes out after it, and the roof
    // stands between its limits until a reply says where it is.
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "open#", "x#", "y#", "get#"));
    ASSERT_TRUE(start.afterStop.has_value());
    EXPECT_FALSE(start.afterStop->read());
    EXPECT_EQ(start.afterStop->reason, "the controller did not answer");
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Between);
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ElementsAre(Kind::MoveAsked, Kind::MoveRefused, Kind::StopSent));
}

TEST(RoofSession, AMoveThatTakesOverAnotherIsJudgedByARuleOfItsOwn) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe),
                      ControllerLine::reply("closed,safe,unknown"),
                      ControllerLine::reply("closed,safe,unknown"),
                      ControllerLine::reply("closed,safe,unknown")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    // Once at rest between the limits: the opening's rule has counted one resting poll.
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    ASSERT_TRUE(rig.session->startMove(kCloseRoof, "client 8", 60.0).started());

    // The closing's first resting poll is its first, not the opening's second.
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    const SessionSnapshot shot = rig.session->snapshot();
    ASSERT_TRUE(shot.move.has_value());
    EXPECT_EQ(shot.move->direction, &kCloseRoof);
    EXPECT_EQ(shot.move->who, "client 8");
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::StoppedShort);
}

TEST(RoofSession, StoresThePortTheNextLinkOpensUnlessTheRunFixedIt) {
    SessionRig rig;
    EXPECT_EQ(rig.session->setPort("/dev/ttyUSB1"), std::nullopt);
    EXPECT_EQ(rig.session->snapshot().port, "/dev/ttyUSB1");
    EXPECT_EQ(rig.driver->portName(), "/dev/ttyUSB1");
    EXPECT_THAT(rig.session->setPort("/dev/tty\n").value_or(""),
                HasSubstr("the port name holds a control character"));
    rig.link(kClosedSafe);
    EXPECT_EQ(rig.line->calls().front(), "open /dev/ttyUSB1");

    RoofSession::Settings fixed = SessionRig::defaultSettings();
    fixed.portForThisRunOnly = true;
    SessionRig forRun(fixed);
    EXPECT_EQ(forRun.session->setPort("/dev/ttyUSB1"),
              "the serial port is fixed for this run by --port or --sim");
    EXPECT_EQ(forRun.driver->portName(), SessionRig::kPort);
}

TEST(RoofSession, LooksAtRestKeepTheirPeriodHoweverLongAnExchangeTakes) {
    SessionRig rig;
    rig.link();
    const std::chrono::milliseconds period = SessionRig::defaultSettings().idlePollInterval;
    for (const auto took : {std::chrono::milliseconds(300), period / 2}) {
        ASSERT_FALSE(rig.session->waitForNextPoll());
        const SessionClock::TimePoint due = rig.session->nextPollDue();
        // The exchange takes its time before its answer comes.
        rig.clock.advance(took);
        rig.line->answer({ControllerLine::reply("closed,safe,not_moving_c")});
        ASSERT_TRUE(rig.session->poll().polled);
        EXPECT_EQ(rig.session->nextPollDue(), due + period);
    }
    // A look that came later than a whole period is followed by the next at once, not a burst.
    ASSERT_FALSE(rig.session->waitForNextPoll());
    rig.clock.advance(period * 3);
    rig.line->answer({ControllerLine::reply("closed,safe,not_moving_c")});
    ASSERT_TRUE(rig.session->poll().polled);
    EXPECT_EQ(rig.session->nextPollDue(), rig.clock.now());
}

TEST(RoofSession, APollAtRestThatFailsIsAProblemUntilTheNextReadsTheRoof) {
    SessionRig rig;
    rig.link(kClosedSafe);
    // The controller answers the first poll only as the second asks, just before its own answer.
    rig.line->answer({ControllerLine::silence(),
                      ControllerLine::reply(std::string(kClosedSafe) + "#" + kOpenSafe)});

    const PollReport failed = rig.pollWhenDue();
    EXPECT_TRUE(failed.polled);
    EXPECT_NE(failed.code, ResultCode::Success);
    EXPECT_FALSE(failed.verdict.has_value());
    EXPECT_EQ(failed.problem, "the status could not be read: the controller did not answer");
    EXPECT_EQ(rig.session->snapshot().problem, failed.problem);
    EXPECT_EQ(rig.record.kinds().back(), Kind::PollFailed);

    // The controller's late answer to the failed poll is skipped; this poll's own answer counts.
    (void)rig.pollWhenDue();
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_EQ(shot.problem, "");
    EXPECT_EQ(shot.roof, RoofPosition::Open);
    ASSERT_TRUE(shot.replyAgeSeconds.has_value());
    EXPECT_DOUBLE_EQ(*shot.replyAgeSeconds, 0.0);
    rig.clock.advance(std::chrono::milliseconds(2500));
    EXPECT_DOUBLE_EQ(*rig.session->snapshot().replyAgeSeconds, 2.5);
}

}  // namespace

}  // namespace yorl
