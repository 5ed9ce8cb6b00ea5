// A roof session that ends a lost link for a host that links again by itself, in virtual time:
// which failed polls lose the link, and the stop that a link made again owes a roof left moving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultCodes.h"
#include "SessionRig.h"

namespace yorl {

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Answer = ControllerLine::StatusAnswer;
using Kind = SessionEvent::Kind;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr int kFailedPollsForLinkLost = 3;

RoofSession::Settings relinkingHost(int failedPolls = kFailedPollsForLinkLost) {
    RoofSession::Settings settings = SessionRig::defaultSettings();
    settings.failedPollsForLinkLost = failedPolls;
    return settings;
}

Answer portGone() {
    return ControllerLine::readFailure(ResultCode::CommandFailed, "read: the device hung up");
}

TEST(RoofSessionLinkLost, APortFailureOrFailedPollsInARowLoseTheLinkOnlyForAHostThatRelinks) {
    // The controller's answers to the silent polls come only as the next asks, before its own.
    const std::string closed(kClosedSafe);
    const Answer good = ControllerLine::reply(closed + "#" + closed + "#" + closed);
    const Answer silent = ControllerLine::silence();
    struct Case {
        const char* name;
        int failedPollsForLinkLost;
        std::vector<Answer> answers;
        int lostAtPoll;  // the poll, counted from 1, that loses the link; 0 when none does
    };
    const Case cases[] = {
        {"three silent polls", 3, {silent, silent, silent}, 3},
        {"two silent polls are not enough", 3, {silent, silent, good}, 0},
        {"a good reply starts the count again", 3, {silent, silent, good, silent, silent, good}, 0},
        {"the port fails at once", 3, {portGone()}, 1},
        {"one failed poll when the host says so", 1, {silent}, 1},
        {"a host that keeps the link", 0, {silent, silent, silent, silent, portGone(), good}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(relinkingHost(c.failedPollsForLinkLost));
        rig.link(kClosedSafe);
        rig.line->answer(c.answers);
        int lostAt = 0;
        for (int poll = 1; poll <= static_cast<int>(c.answers.size()) && lostAt == 0; ++poll) {
            const PollReport report = rig.pollWhenDue();
            EXPECT_EQ(report.linkLost, !rig.session->linked());
            if (report.linkLost) lostAt = poll;
        }
        EXPECT_EQ(lostAt, c.lostAtPoll);
        const SessionSnapshot shot = rig.session->snapshot();
        EXPECT_EQ(shot.linked, c.lostAtPoll == 0);
        EXPECT_EQ(shot.linkLost, c.lostAtPoll != 0);
        if (c.lostAtPoll == 0) continue;
        // The port is closed, so that the next link opens it afresh.
        EXPECT_EQ(rig.line->calls().back(), "close");
        const std::vector<SessionEvent> events = rig.record.events();
        EXPECT_EQ(events.back().kind, Kind::LinkLost);
        EXPECT_EQ(events.back().who, RoofSession::kSessionWho);
        EXPECT_THAT(events.back().detail,
                    HasSubstr(std::string("the link to the controller on ") + SessionRig::kPort +
                              " was lost: the status could not be read"));
        EXPECT_THAT(shot.problem, HasSubstr("the link was lost"));
        // Nothing was moving: no stop is owed.
        EXPECT_THAT(events.back().detail, Not(HasSubstr("told to stop")));
        EXPECT_FALSE(rig.pollWhenDue().polled) << "a lost link is not polled";
    }
}

TEST(RoofSessionLinkLost, ALinkMadeAgainAfterALossAtRestIsRegainedAndSendsNothingButItsQuery) {
    SessionRig rig(relinkingHost());
    rig.link(kClosedSafe);
    rig.line->answer({portGone()});
    ASSERT_TRUE(rig.pollWhenDue().linkLost);
    const std::size_t mark = rig.line->commandCount();

    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const std::size_t eventsBefore = rig.record.size();
    const LinkReport again = rig.session->link("yorl-alpaca");
    ASSERT_TRUE(again.linked()) << again.sentence;
    EXPECT_TRUE(again.regained);
    EXPECT_FALSE(again.stop.has_value());
    EXPECT_THAT(rig.line->commandsFrom(mark), ElementsAre("get#"));
    // The link's first reply is told afresh, though it says what the roof said before the loss.
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ElementsAre(Kind::LinkRegained, Kind::SafetyChanged, Kind::RoofChanged));
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_FALSE(shot.linkLost);
    EXPECT_EQ(shot.problem, "");
    EXPECT_EQ(shot.roof, RoofPosition::Closed);

    // A lost link that a host ended on request is lost no more: the next link is a new one.
    rig.line->answer({portGone()});
    ASSERT_TRUE(rig.pollWhenDue().linkLost);
    EXPECT_FALSE(rig.session->unlink("client").has_value());
    EXPECT_FALSE(rig.session->snapshot().linkLost);
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const std::size_t eventsBeforeFresh = rig.record.size();
    const LinkReport fresh = rig.session->link("client");
    EXPECT_FALSE(fresh.regained);
    EXPECT_THAT(rig.record.kindsFrom(eventsBeforeFresh),
                ElementsAre(Kind::LinkMade, Kind::SafetyChanged, Kind::RoofChanged));
}

// The roof went on moving with nobody following it: once the line is back, the first thing it
// carries after the link's own query is the stop pair, and never a move.
TEST(RoofSessionLinkLost, ALinkLostDuringAMoveIsStoppedFirstThingWhenItIsMadeAgain) {
    struct Case {
        const char* name;
        std::vector<Answer> duringMove;
    };
    const Case cases[] = {
        {"the port failed", {ControllerLine::reply("closed,safe,moving"), portGone()}},
        {"the controller fell silent",
         {ControllerLine::reply("closed,safe,moving"), ControllerLine::silence()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(relinkingHost());
        rig.link(kClosedSafe);
        rig.line->answer({ControllerLine::reply(kClosedSafe)});
        ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
        rig.line->answer(c.duringMove);
        PollReport report;
        for (int poll = 0; poll < 8 && !report.linkLost; ++poll) {
            report = rig.pollWhenDue();
            // The silent controller is polled at rest once the failed poll ended the move.
        }
        ASSERT_TRUE(report.linkLost);
        EXPECT_FALSE(rig.session->moveInProgress());
        const SessionEvent lost = rig.record.events().back();
        EXPECT_EQ(lost.kind, Kind::LinkLost);
        EXPECT_THAT(lost.detail, HasSubstr("the roof is told to stop as soon as the link is made"));

        // Still gone at the first attempt: the stop stays owed.
        rig.line->failOpen(ResultCode::PortOpenFailed, "open /dev/ttyROOF failed: No such device");
        EXPECT_FALSE(rig.session->link("yorl-alpaca").linked());
        const std::size_t mark = rig.line->commandCount();

        rig.line->answer({ControllerLine::reply("opened,safe,moving")});
        const LinkReport again = rig.session->link("yorl-alpaca");
        ASSERT_TRUE(again.linked()) << again.sentence;
        EXPECT_TRUE(again.regained);
        ASSERT_TRUE(again.stop.has_value());
        EXPECT_TRUE(again.stop->sent());
        const std::vector<std::string> sent = rig.line->commandsFrom(mark);
        EXPECT_THAT(sent, ElementsAre("get#", "x#", "y#"));
        EXPECT_THAT(rig.record.kinds(), Contains(Kind::LinkFailed));
        const std::vector<Kind> kinds = rig.record.kinds();
        EXPECT_THAT(std::vector<Kind>(kinds.end() - 4, kinds.end()),
                    ElementsAre(Kind::LinkRegained, Kind::SafetyChanged, Kind::RoofChanged,
                                Kind::StopSent));
        // The reply the link read said it moved: nothing of it holds until a look after the stop,
        // which is due at once.
        const SessionSnapshot shot = rig.session->snapshot();
        EXPECT_EQ(shot.roof, RoofPosition::Between);
        EXPECT_TRUE(shot.replyBeforeStop);
        EXPECT_EQ(rig.session->untilNextPoll(), std::chrono::milliseconds(0));

        // Owed once: a later loss at rest and link make no stop.
        rig.line->answer({ControllerLine::reply("opened,safe,unknown"), portGone()});
        (void)rig.pollWhenDue();
        ASSERT_TRUE(rig.pollWhenDue().linkLost);
        rig.line->answer({ControllerLine::reply("opened,safe,unknown")});
        const std::size_t later = rig.line->commandCount();
        EXPECT_FALSE(rig.session->link("yorl-alpaca").stop.has_value());
        EXPECT_THAT(rig.line->commandsFrom(later), ElementsAre("get#"));
    }
}

TEST(RoofSessionLinkLost, AFailedLookIsShownUntilTheNextReplyIsRead) {
    SessionRig rig(relinkingHost(0));
    rig.link(kClosedSafe);
    EXPECT_FALSE(rig.session->snapshot().lookFailed);
    rig.line->answer({ControllerLine::silence(),
                      ControllerLine::reply(std::string(kClosedSafe) + "#" + kClosedSafe)});
    (void)rig.pollWhenDue();
    EXPECT_TRUE(rig.session->snapshot().lookFailed);
    (void)rig.pollWhenDue();
    EXPECT_FALSE(rig.session->snapshot().lookFailed);
}

}  // namespace

}  // namespace yorl
