// A stop in a roof session that meets another call half-way: an unlink, a poll or a move that
// begins while the stop is on its way. The stop always wins, and nothing read before it is shown.
#include "RoofSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SessionRig.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Kind = SessionEvent::Kind;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kMoving = "closed,safe,moving";

TEST(RoofSessionRace, AStopIfLinkedGoesOutOnlyOnALinkAndAnUnlinkMeanwhileWaitsForIt) {
    SessionRig rig;
    EXPECT_FALSE(rig.session->stopIfLinked("client 8").has_value());
    EXPECT_TRUE(rig.line->commands().empty());
    EXPECT_EQ(rig.record.size(), 0U);

    rig.link(kClosedSafe);
    const std::size_t eventsBefore = rig.record.size();
    // An unlink from another thread comes once the stop has looked at the link and before its
    // pair goes out; it is given time to end the link, which it must not take.
    std::mutex mutex;
    std::condition_variable changed;
    bool unlinked = false;
    std::thread unlinker;
    rig.record.onFirst(Kind::StopAsked, [&] {
        unlinker = std::thread([&] {
            (void)rig.session->unlink("client 9");
            const std::lock_guard<std::mutex> lock(mutex);
            unlinked = true;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
            return unlinked;
        })) << "the link ended under a stop that had found it";
    });

    const std::optional<StopReport> stop = rig.session->stopIfLinked("client 8");
    unlinker.join();

    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->sent());
    const std::vector<std::string> calls = rig.line->calls();
    const auto stopWritten = std::find(calls.begin(), calls.end(), "write y#");
    ASSERT_NE(stopWritten, calls.end());
    EXPECT_NE(std::find(stopWritten, calls.end(), "close"), calls.end())
        << "the link ended before the stop pair went out";
    EXPECT_FALSE(rig.session->linked());
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                UnorderedElementsAre(Kind::StopAsked, Kind::StopSent, Kind::LinkEnded));
}

// In the tests below the call runs on the stop's own thread once the stop is counted and before
// its pair goes out, which is where a call from another thread can fall.

TEST(RoofSessionRace, APollThatBeganWhileAStopWasOnItsWayIsNoVerdictAndShowsNothing) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe), ControllerLine::reply(kMoving)});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    ASSERT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();
    // What the poll reads came before the stop pair: were it taken, the roof would read unsafe
    // and moving, and the session would stop it a second time on that reply.
    rig.line->answer({ControllerLine::reply("opened,unsafe,moving")});
    PollReport report;
    rig.record.onFirst(Kind::StopAsked, [&] { report = rig.session->poll(); });

    ASSERT_TRUE(rig.session->stop("client 8").sent());

    EXPECT_TRUE(report.polled);
    EXPECT_FALSE(report.verdict.has_value());
    EXPECT_FALSE(report.stop.has_value());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "x#", "y#"));
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore), ElementsAre(Kind::StopAsked, Kind::StopSent));
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_EQ(shot.roof, RoofPosition::Between);
    EXPECT_EQ(shot.safety, SafetyWord::Safe);
    EXPECT_EQ(shot.reply, kMoving);
    EXPECT_EQ(shot.problem, "");
}

TEST(RoofSessionRace, AMoveThatBeganWhileAStopWasOnItsWayIsRefusedAndStoppedOnceMore) {
    SessionRig rig;
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe)});
    const std::size_t before = rig.line->commandCount();
    MoveStart start;
    rig.record.onFirst(Kind::StopAsked,
                       [&] { start = rig.session->startMove(kOpenRoof, "client 7", 60.0); });

    ASSERT_TRUE(rig.session->stop("client 8").sent());

    EXPECT_EQ(start.refusal, MoveStart::Refusal::StopAsked);
    EXPECT_EQ(start.reason, "a stop was asked for as the move started");
    ASSERT_TRUE(start.stop.has_value());
    EXPECT_TRUE(start.stop->sent());
    // The move went out before the stop pair here; from another thread it may as well come
    // after it, and the move's own stop pair follows it either way, with the status read after
    // it that says where the roof came to rest.
    EXPECT_THAT(rig.line->commandsFrom(before),
                ElementsAre("get#", "open#", "x#", "y#", "get#", "x#", "y#"));
    EXPECT_FALSE(rig.session->moveInProgress());
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
}

}  // namespace

}  // namespace yorl
