// What a roof session tells of the status replies themselves, over the real plug-in in virtual
// time: the safety word and the roof's place each time they change, so that a journal shows a roof
// moved by the controller's own buttons and a safety input that turns at rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionRig.h"

namespace yorl {

namespace {

using Answer = ControllerLine::StatusAnswer;
using Kind = SessionEvent::Kind;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";

bool isReading(Kind kind) {
    return kind == Kind::SafetyChanged || kind == Kind::RoofChanged;
}

// The events from the index given on, as "kind: detail"; the reading events alone if asked.
std::vector<std::string> toldFrom(const EventRecord& record, std::size_t from,
                                  bool readingsOnly = false) {
    std::vector<std::string> told;
    const std::vector<SessionEvent> events = record.events();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (readingsOnly && !isReading(events[i].kind)) continue;
        told.push_back(std::string(eventKindName(events[i].kind)) + ": " + events[i].detail);
    }
    return told;
}

struct AtRestCase {
    const char* name;
    std::vector<Answer> polls;      // the replies to the looks at rest, after the link's
    std::vector<std::string> told;  // the events those looks told
};

class RoofSessionAtRest : public ::testing::TestWithParam<AtRestCase> {};

TEST_P(RoofSessionAtRest, TellsEachChangeOfTheSafetyWordAndTheRoofsPlaceOnceAndNothingElse) {
    const AtRestCase& at = GetParam();
    SessionRig rig;
    rig.link(kClosedSafe);
    const std::size_t eventsBefore = rig.record.size();
    rig.line->answer(at.polls);

    for (std::size_t i = 0; i < at.polls.size(); ++i) (void)rig.pollWhenDue();

    EXPECT_EQ(toldFrom(rig.record, eventsBefore, true), at.told);
    for (const SessionEvent& event : rig.record.events()) {
        if (!isReading(event.kind)) continue;
        EXPECT_EQ(event.who, RoofSession::kSessionWho);
        EXPECT_EQ(event.host, "session-test");
        // The reply that made the change comes with it, for a reader who doubts the words.
        EXPECT_FALSE(event.reply.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoofSessionAtRest,
    ::testing::Values(
        AtRestCase{"TheSameReplyTellsNothing",
                   {ControllerLine::reply(kClosedSafe), ControllerLine::reply(kClosedSafe)},
                   {}},
        // Someone at the controller's own buttons opens the roof.
        AtRestCase{"MovedByTheControllersButtons",
                   {ControllerLine::reply("opened,safe,moving"),
                    ControllerLine::reply("opened,safe,moving"),
                    ControllerLine::reply("opened,safe,not_moving_o")},
                   {"roof-changed: the roof's place changed to moving",
                    "roof-changed: the roof's place changed to open"}},
        AtRestCase{"StoppedByHandBetweenTheLimits",
                   {ControllerLine::reply("opened,safe,moving"),
                    ControllerLine::reply("opened,safe,unknown")},
                   {"roof-changed: the roof's place changed to moving",
                    "roof-changed: the roof's place changed to between"}},
        AtRestCase{"TheSafetyInputTurnsAndTurnsBack",
                   {ControllerLine::reply("closed,unsafe,not_moving_c"),
                    ControllerLine::reply("closed,unsafe,not_moving_c"),
                    ControllerLine::reply(kClosedSafe)},
                   {"safety-changed: the controller's safety word changed to unsafe",
                    "safety-changed: the controller's safety word changed to safe"}},
        // A reply without a word of its own, or none at all, changes nothing the session holds,
        // so it tells nothing either; the next whole reply is measured against the last one.
        AtRestCase{"AnUnreadableOrMissingReplyTellsNothing",
                   {ControllerLine::reply("closed,,not_moving_c"), ControllerLine::reply("ok"),
                    ControllerLine::silence(), ControllerLine::reply(kClosedSafe)},
                   {}},
        AtRestCase{"BothInOneReply",
                   {ControllerLine::reply("opened,unsafe,moving")},
                   {"safety-changed: the controller's safety word changed to unsafe",
                    "roof-changed: the roof's place changed to moving"}}),
    [](const ::testing::TestParamInfo<AtRestCase>& info) { return std::string(info.param.name); });

TEST(RoofSessionReading, TheLinksFirstReplyTellsWhereTheRoofStandsAfterItsOwnEvent) {
    SessionRig rig;
    rig.link("opened,unsafe,not_moving_o");
    EXPECT_EQ(
        toldFrom(rig.record, 0),
        (std::vector<std::string>{"link-made: linked to the controller on /dev/ttyROOF",
                                  "safety-changed: the controller's safety word changed to unsafe",
                                  "roof-changed: the roof's place changed to open"}));
}

// A move of the session's tells its course through its own events; the reading it leaves is what
// the next look is measured against, so that the roof reaching its limit is not told again.
TEST(RoofSessionReading, ASessionsMoveTellsNoPlaceOfItsOwnAndTheLookAfterItNothingAgain) {
    SessionRig rig;
    rig.link(kClosedSafe);
    const std::size_t eventsBefore = rig.record.size();
    rig.line->answer({ControllerLine::reply(kClosedSafe),
                      ControllerLine::reply("closed,safe,moving"),
                      ControllerLine::reply("opened,safe,not_moving_o"),
                      ControllerLine::reply("opened,safe,not_moving_o")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Reached);
    (void)rig.pollWhenDue();

    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ::testing::ElementsAre(Kind::MoveAsked, Kind::MoveStarted, Kind::MoveReached));
}

// The roof turned unsafe during the move: the poll's word comes before the verdict it led to,
// and where the roof came to rest, read after the stop, after the stop.
TEST(RoofSessionReading, AMoveEndedByTheSafetyWordTellsItBeforeTheVerdictAndTheRestAfterTheStop) {
    SessionRig rig;
    rig.link(kClosedSafe);
    const std::size_t eventsBefore = rig.record.size();
    rig.line->answer({ControllerLine::reply(kClosedSafe),
                      ControllerLine::reply("opened,unsafe,moving"),
                      ControllerLine::reply("opened,unsafe,unknown")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Unsafe);

    EXPECT_EQ(toldFrom(rig.record, eventsBefore + 2),
              (std::vector<std::string>{
                  "safety-changed: the controller's safety word changed to unsafe",
                  "unsafe-during-move: open stopped: the controller reports the roof unsafe; the "
                  "roof was told to stop",
                  "stop-sent: the roof was told to stop",
                  "roof-changed: the roof's place changed to between"}));
}

}  // namespace

}  // namespace yorl
