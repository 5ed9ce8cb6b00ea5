// The safety monitor's IsSafe and the switch's "Roof may move", judged from the session's
// snapshots in virtual time, and the poller's back-off between attempts to link again.
#include "RoofSafety.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "RelinkBackoff.h"
#include "RoofDirection.h"

namespace yorl {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPollPeriod{1000};

SessionSnapshot restingOpen() {
    SessionSnapshot shot;
    shot.linked = true;
    shot.roof = RoofPosition::Open;
    shot.safety = SafetyWord::Safe;
    shot.motion = MotionWord::AtRestOpened;
    shot.reply = "opened,safe,not_moving_o";
    shot.replyAgeSeconds = 0.4;
    return shot;
}

TEST(RoofSafety, TheRoofIsSafeOnlyAtRestOnItsOpenLimitOnAFreshReplyOfALinkedRoof) {
    const auto with = [](auto change) {
        SessionSnapshot shot = restingOpen();
        change(shot);
        return shot;
    };
    struct Case {
        const char* name;
        SessionSnapshot shot;
        bool openAtRest;
        bool mayMove;
    };
    const Case cases[] = {
        {"at rest open", restingOpen(), true, true},
        {"at rest open, the reply two periods old", with([](auto& s) { s.replyAgeSeconds = 2.0; }),
         true, true},
        {"at rest open, unsafe to move", with([](auto& s) {
             s.safety = SafetyWord::Unsafe;
             s.reply = "opened,unsafe,not_moving_o";
         }),
         true, false},
        {"the reply older than two periods", with([](auto& s) { s.replyAgeSeconds = 2.01; }), false,
         false},
        {"no reply read", with([](auto& s) { s.replyAgeSeconds.reset(); }), false, false},
        {"not linked", with([](auto& s) { s.linked = false; }), false, false},
        {"the last look failed", with([](auto& s) { s.lookFailed = true; }), false, false},
        {"the reply is from before a stop", with([](auto& s) { s.replyBeforeStop = true; }), false,
         false},
        {"a stop on its way", with([](auto& s) { s.stopping = true; }), false, true},
        {"opening", with([](auto& s) {
             s.roof = RoofPosition::Moving;
             s.moving = true;
             s.move = MoveInProgress{&kOpenRoof, "client", 1.0, 60.0};
             s.reply = "closed,safe,moving";
             s.motion = MotionWord::Moving;
         }),
         false, true},
        // The last poll of an opening reads the limit before the session ends the move.
        {"the move not yet ended on the limit", with([](auto& s) {
             s.moving = true;
             s.move = MoveInProgress{&kOpenRoof, "client", 9.0, 60.0};
         }),
         false, true},
        {"closing by the controller's buttons", with([](auto& s) {
             s.roof = RoofPosition::Moving;
             s.moving = true;
             s.reply = "opened,safe,moving";
             s.motion = MotionWord::Moving;
         }),
         false, true},
        {"at rest closed", with([](auto& s) {
             s.roof = RoofPosition::Closed;
             s.reply = "closed,safe,not_moving_c";
             s.motion = MotionWord::AtRestClosed;
         }),
         false, true},
        {"between the limits", with([](auto& s) {
             s.roof = RoofPosition::Between;
             s.reply = "opened,safe,unknown";
             s.motion = MotionWord::Unknown;
         }),
         false, true},
        // The session keeps the last position on a reply it cannot read; a word it cannot read
        // is no fresh word.
        {"an unreadable last reply", with([](auto& s) { s.reply = "opened"; }), false, false},
        {"a reply whose fields disagree",
         with([](auto& s) { s.reply = "closed,safe,not_moving_o"; }), false, true},
        {"a safety word that is not safe",
         with([](auto& s) { s.reply = "opened,SAFE,not_moving_o"; }), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoofSafety safety = roofSafety(c.shot, kPollPeriod);
        EXPECT_EQ(safety.openAtRest, c.openAtRest);
        EXPECT_EQ(safety.mayMove, c.mayMove);
    }
    // Two periods of a slower poll are longer.
    SessionSnapshot older = restingOpen();
    older.replyAgeSeconds = 3.5;
    EXPECT_FALSE(roofSafety(older, kPollPeriod).openAtRest);
    EXPECT_TRUE(roofSafety(older, milliseconds(2000)).openAtRest);
}

TEST(RelinkBackoff, WaitsASecondAfterALossThenTwiceAsLongAfterEachFailureUpToAMinute) {
    using Clock = SessionClock::TimePoint;
    const Clock start{};
    RelinkBackoff backoff;
    backoff.startAt(start);
    EXPECT_EQ(backoff.due(), start) << "a server that holds the link tries at once at its start";

    // Each attempt is made when due, and fails.
    std::vector<long> waits;
    Clock now = start;
    for (int attempt = 0; attempt < 9; ++attempt) {
        backoff.failedAt(now);
        waits.push_back(std::chrono::duration_cast<milliseconds>(backoff.due() - now).count());
        now = backoff.due();
    }
    EXPECT_EQ(waits,
              (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));

    // A loss after the link was made again starts from a second once more.
    const Clock lost = now + std::chrono::hours(3);
    backoff.lostAt(lost);
    EXPECT_EQ(backoff.due(), lost + milliseconds(1000));
    backoff.failedAt(backoff.due());
    EXPECT_EQ(backoff.due(), lost + milliseconds(1000 + 2000));
}

}  // namespace
}  // namespace yorl
