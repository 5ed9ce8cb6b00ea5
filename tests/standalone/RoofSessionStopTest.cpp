// The stop in a roof session over the real plug-in: from a client, from the request alone, as a
// move starts and on the way out of the link.
#include "RoofSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RoofSessionStopFixture.h"
#include "SessionRig.h"
#include "SessionWording.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using Kind = SessionEvent::Kind;

TEST(RoofSessionStop, AClientsStopGoesOutOnceAndTheRoofIsBetweenItsLimitsUntilTheNextRead) {
    SessionRig rig;
    startOpening(rig);
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    const StopReport stop = rig.session->stop("client 8");

    EXPECT_TRUE(stop.sent());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#"));
    SessionSnapshot shot = rig.session->snapshot();
    EXPECT_FALSE(shot.move.has_value());
    EXPECT_EQ(shot.roof, RoofPosition::Between);
    EXPECT_FALSE(shot.moving);
    // The last reply is still the one from before the stop; the roof is not taken from it, and
    // the look that reads where it came to rest is due at once.
    EXPECT_EQ(shot.reply, kMoving);
    EXPECT_TRUE(shot.replyBeforeStop);
    EXPECT_EQ(rig.session->untilNextPoll(), std::chrono::milliseconds(0));
    EXPECT_EQ(shot.problem, "");
    const std::vector<SessionEvent> events = rig.record.events();
    ASSERT_EQ(events.size(), eventsBefore + 2);
    EXPECT_EQ(events[eventsBefore].kind, Kind::StopAsked);
    EXPECT_EQ(events[eventsBefore].who, "client 8");
    EXPECT_EQ(events[eventsBefore + 1].kind, Kind::StopSent);
    EXPECT_THAT(events[eventsBefore + 1].sent, ElementsAre("x#", "y#"));

    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const PollReport look = rig.pollWhenDue();
    EXPECT_FALSE(look.verdict.has_value());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#", "get#"));
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
    EXPECT_FALSE(rig.session->snapshot().replyBeforeStop);
}

TEST(RoofSessionStop, AStopThatCouldNotBeSentIsAProblemAndSaysStopItByHand) {
    SessionRig rig;
    startOpening(rig);
    rig.line->failWrite("x#", 5, "write failed: Input/output error");

    const StopReport stop = rig.session->stop("client 8");

    EXPECT_FALSE(stop.sent());
    EXPECT_EQ(rig.record.kinds().back(), Kind::StopFailed);
    const std::string problem = rig.session->snapshot().problem;
    EXPECT_EQ(problem, "stop: " + stop.sentence());
    EXPECT_THAT(problem, ::testing::HasSubstr("write failed: Input/output error"));
    EXPECT_THAT(problem, ::testing::HasSubstr("stop it by hand"));
}

TEST(RoofSessionStop, AStopRacingTheStartIsSentOnceMoreAfterTheMoveAndOnlyOnce) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();
    // The stop comes as the session takes the move in hand, and goes out before the move does.
    rig.record.onFirst(Kind::MoveAsked, [&rig] { (void)rig.session->stop("client 8"); });

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0);

    EXPECT_EQ(start.refusal, MoveStart::Refusal::StopAsked);
    EXPECT_EQ(start.reason, "a stop was asked for as the move started");
    ASSERT_TRUE(start.stop.has_value());
    EXPECT_TRUE(start.stop->sent());
    // The stop pair once more after the move, and the status read after it.
    EXPECT_THAT(rig.line->commandsFrom(before),
                ElementsAre("x#", "y#", "get#", "open#", "x#", "y#", "get#"));
    EXPECT_FALSE(rig.session->moveInProgress());
    ASSERT_TRUE(start.afterStop.has_value());
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ElementsAre(Kind::StopAsked, Kind::StopSent, Kind::MoveAsked, Kind::MoveRefused,
                            Kind::StopSent));
    // Nothing more follows from it: the next look only reads the status.
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    (void)rig.pollWhenDue();
    EXPECT_THAT(rig.line->commandsFrom(before + 7), ElementsAre("get#"));
}

TEST(RoofSessionStop, AStopAskedForThroughTheRequestAloneEndsTheMoveAtTheNextLook) {
    SessionRig rig;
    startOpening(rig);
    const std::size_t before = rig.line->commandCount();

    // A signal raises the request: the stopper sends the pair at once, and the wait for the next
    // poll ends early.
    rig.request.raise();
    EXPECT_TRUE(rig.session->waitForNextPoll());
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const PollReport report = rig.session->poll();

    EXPECT_EQ(report.verdict, MoveVerdict::StopAsked);
    ASSERT_TRUE(report.stop.has_value());
    EXPECT_TRUE(report.stop->sent());
    EXPECT_EQ(report.problem, "open interrupted; the roof was told to stop");
    // The read after the stop pair says where the roof came to rest; no poll came before it.
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#", "get#"));
    EXPECT_FALSE(report.polled);
    ASSERT_TRUE(report.afterStop.has_value());
    EXPECT_EQ(placeAfterStop(&*report.afterStop, report.status),
              "after the stop the controller says the roof is at rest on the closed limit: "
              "\"closed,safe,not_moving_c\" (roof closed, safety safe, motion at-rest-closed)");
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
    const std::vector<SessionEvent> events = rig.record.events();
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[events.size() - 3].kind, Kind::StopAsked);
    EXPECT_EQ(events[events.size() - 3].who, RoofSession::kStopRequestWho);
    EXPECT_EQ(events[events.size() - 2].kind, Kind::StopSent);
    // The move read the roof moving; the read after the stop finds it back on the closed limit.
    EXPECT_EQ(events.back().kind, Kind::RoofChanged);
    EXPECT_EQ(events.back().detail, "the roof's place changed to closed");

    // A stop that came before a move was asked for keeps the roof where it is. The stopper may
    // send it before the move is asked for: the count is taken before the raise.
    const std::size_t beforeMove = rig.line->commandCount();
    rig.request.raise();
    const MoveStart start = rig.session->startMove(kCloseRoof, "client 7", 60.0);
    EXPECT_EQ(start.refusal, MoveStart::Refusal::StopAsked);
    EXPECT_EQ(start.reason, "a stop was asked for before the move started");
    EXPECT_THAT(rig.line->commandsFrom(beforeMove), ElementsAre("x#", "y#"));
}

TEST(RoofSessionStop, AStopRaisedAheadIsAnsweredOnceAndTakenAsTheClientsStop) {
    SessionRig rig;
    startOpening(rig);
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    // A reader of the clients' input raises the request the moment it reads the abort; the
    // client's request is handled later, and takes that very stop as its own.
    rig.request.raise();
    const StopReport stop = rig.session->stopAnswering(rig.request.raises(), "client 8");

    EXPECT_TRUE(stop.sent());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#"));
    EXPECT_FALSE(rig.session->moveInProgress());
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Between);
    const std::vector<SessionEvent> events = rig.record.events();
    ASSERT_EQ(events.size(), eventsBefore + 2);
    EXPECT_EQ(events[eventsBefore].kind, Kind::StopAsked);
    EXPECT_EQ(events[eventsBefore].who, "client 8");
    EXPECT_EQ(events[eventsBefore + 1].kind, Kind::StopSent);
    // The next look reads where the roof came to rest and sends no second stop.
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const PollReport look = rig.pollWhenDue();
    EXPECT_FALSE(look.stop.has_value());
    EXPECT_FALSE(look.verdict.has_value());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#", "get#"));
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
}

TEST(RoofSessionStop, AQueuedMoveThatAStopOvertookNeverReachesThePlugIn) {
    SessionRig rig;
    rig.link(kClosedSafe);
    // The host takes the move in hand and queues it; a stop is asked for and goes out before the
    // queue comes to the move.
    const std::uint64_t stopsWhenAsked = rig.session->stopsSoFar();
    ASSERT_TRUE(rig.session->stop("client 8").sent());
    const std::size_t before = rig.line->commandCount();

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0, stopsWhenAsked);

    EXPECT_EQ(start.refusal, MoveStart::Refusal::StopAsked);
    EXPECT_EQ(start.reason, "a stop was asked for before the move started");
    EXPECT_EQ(rig.line->commandCount(), before);
    EXPECT_FALSE(rig.session->moveInProgress());
    // A move asked for after the stop goes out.
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    EXPECT_TRUE(
        rig.session->startMove(kOpenRoof, "client 7", 60.0, rig.session->stopsSoFar()).started());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "open#"));
}

TEST(RoofSessionStop, AHostThatRunsMoveAfterMoveHasEachAnsweredStopCleared) {
    for (const bool clears : {false, true}) {
        SCOPED_TRACE(clears ? "clears answered stops" : "keeps the request raised");
        RoofSession::Settings settings = SessionRig::defaultSettings();
        settings.clearsAnsweredStops = clears;
        SessionRig rig(settings);
        startOpening(rig);
        ASSERT_TRUE(rig.session->stop("client 8").sent());
        EXPECT_EQ(rig.request.raised(), !clears);
        EXPECT_EQ(rig.session->waitForNextPoll(), !clears);
    }
}

TEST(RoofSessionStop, UnlinkingDuringAMoveStopsTheRoofFirst) {
    SessionRig rig;
    startOpening(rig);
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    const std::optional<StopReport> stop = rig.session->unlink("client 8");

    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->sent());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#"));
    EXPECT_EQ(rig.line->calls().back(), "close");
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_FALSE(shot.linked);
    EXPECT_FALSE(shot.move.has_value());
    EXPECT_EQ(shot.roof, RoofPosition::Between);
    EXPECT_EQ(shot.problem, "unlinked during the move; the roof was told to stop");
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ElementsAre(Kind::StopAsked, Kind::StopSent, Kind::LinkEnded));
    EXPECT_EQ(rig.record.events().back().detail,
              "unlinked from the controller on /dev/ttyROOF during the move; the roof was told "
              "to stop");
}

TEST(RoofSessionStop, AMoveStartedWhileTheUnlinksStopWentOutIsStoppedTooBeforeTheLinkEnds) {
    SessionRig rig;
    startOpening(rig);
    const std::size_t before = rig.line->commandCount();
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    // A client's closing comes between the unlink's stop and the end of the link, as one from
    // another thread can.
    MoveStart closing;
    rig.record.onFirst(Kind::StopSent,
                       [&] { closing = rig.session->startMove(kCloseRoof, "client 9", 60.0); });

    const std::optional<StopReport> stop = rig.session->unlink("client 8");

    ASSERT_TRUE(closing.started()) << closing.reason;
    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->sent());
    EXPECT_THAT(rig.line->commandsFrom(before),
                ElementsAre("x#", "y#", "get#", "close#", "x#", "y#"));
    EXPECT_EQ(rig.line->calls().back(), "close");
    EXPECT_FALSE(rig.session->moveInProgress());
    EXPECT_FALSE(rig.session->linked());
}

}  // namespace

}  // namespace yorl
