// What an Alpaca client sees of the roof session: the shutter state, Slewing and the page's words
// read from the session's snapshots, and what the session's answers mean to a client.
#include "ShutterView.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RoofDirection.h"
#include "SessionOutcomes.h"

namespace yorl {
namespace {

// Snapshots built by hand go through ShutterView's note and show, and session answers built by
// hand go through moveOutcome, stopOutcome and linkOutcome; the tests compare what a client would
// get. The other snapshot builders start from a linked roof resting closed and change what sets
// their state apart, so an edit to that base reaches them too. ShutterView carries memory between
// calls: note takes in where the roof rested, and show draws on it when the roof moves without a
// move of this server's own.
constexpr const char* kClosedAtRest = "closed,safe,not_moving_c";

// Roof, safety, motion and reply are set one by one and nothing here derives one from another, so
// a case that changes one must also change those that go with it.
SessionSnapshot restingClosed() {
    SessionSnapshot shot;
    shot.linked = true;
    shot.port = "/dev/ttyUSB0";
    shot.roof = RoofPosition::Closed;
    shot.safety = SafetyWord::Safe;
    shot.motion = MotionWord::AtRestClosed;
    shot.reply = kClosedAtRest;
    return shot;
}

// The snapshot keeps the address of direction, so pass an object that outlives it, as kOpenRoof
// and kCloseRoof do. The reply is the same for both directions, which makes the view tell opening
// from closing by the move and not by the reply's words.
SessionSnapshot movingBy(const RoofDirection& direction) {
    SessionSnapshot shot = restingClosed();
    shot.roof = RoofPosition::Moving;
    shot.moving = true;
    shot.move = MoveInProgress{&direction, "ClientID 1 at 127.0.0.1", 1.5, 120.0};
    shot.motion = MotionWord::Moving;
    shot.reply = "closed,safe,moving";
    return shot;
}

// No move is set although moving is true: that is how a roof moved by something other than this
// server looks. The snapshot alone does not give the direction.
SessionSnapshot movedByOthers() {
    SessionSnapshot shot = restingClosed();
    shot.roof = RoofPosition::Moving;
    shot.moving = true;
    shot.motion = MotionWord::Moving;
    shot.reply = "opened,safe,moving";
    return shot;
}

// Stopped mid-move: the last reply was read before the stop pair and said the roof moved.
SessionSnapshot stoppedUnread() {
    SessionSnapshot shot = movedByOthers();
    shot.moving = false;
    shot.roof = RoofPosition::Between;
    // Safety still holds Safe and the reply still says "opened,safe,moving", yet the view is
    // expected to show "unknown" and an empty reply: words read before the stop are not passed on
    // as current.
    shot.replyBeforeStop = true;
    return shot;
}

// Unlike a stop not read since, this reply is current, so its safety word and text are shown. The
// shutter is Error in both, since neither limit is reached.
SessionSnapshot restingBetween() {
    SessionSnapshot shot = restingClosed();
    shot.roof = RoofPosition::Between;
    shot.motion = MotionWord::Unknown;
    shot.reply = "opened,safe,unknown";
    return shot;
}

// The fields after shot are what show must return for it. The linked flag and the port are
// compared with the snapshot itself and need no field here.
struct ViewCase {
    const char* name;
    SessionSnapshot shot;
    ShutterState shutter;
    bool slewing;
    const char* roof;
    const char* safety;
    const char* motion;
    std::string reply;
};

TEST(ShutterView, EachStateOfTheSessionReadsAsAClientExpectsIt) {
    SessionSnapshot unsafe = restingClosed();
    unsafe.safety = SafetyWord::Unsafe;
    unsafe.reply = "closed,unsafe,not_moving_c";
    SessionSnapshot open = restingClosed();
    open.roof = RoofPosition::Open;
    open.motion = MotionWord::AtRestOpened;
    // The reply ends in a single byte of value 1. The table expects it as the four visible
    // characters \x01, so a control byte from the line never reaches the client raw.
    open.reply = "opened,safe,not_moving_o\x01";
    const SessionSnapshot nothingRead;
    const ViewCase cases[] = {
        {"at rest closed", restingClosed(), ShutterState::Closed, false, "closed", "safe",
         "at rest", kClosedAtRest},
        {"at rest open, a control byte in the reply", open, ShutterState::Open, false, "open",
         "safe", "at rest", "opened,safe,not_moving_o\\x01"},
        {"unsafe at rest", unsafe, ShutterState::Closed, false, "closed", "unsafe", "at rest",
         "closed,unsafe,not_moving_c"},
        {"opening", movingBy(kOpenRoof), ShutterState::Opening, true, "moving", "safe", "opening",
         "closed,safe,moving"},
        {"closing", movingBy(kCloseRoof), ShutterState::Closing, true, "moving", "safe", "closing",
         "closed,safe,moving"},
        {"stopped, not read since", stoppedUnread(), ShutterState::Error, false, "between",
         "unknown", "stopped", ""},
        {"read at rest between the limits", restingBetween(), ShutterState::Error, false, "between",
         "safe", "stopped", "opened,safe,unknown"},
        {"nothing read yet", nothingRead, ShutterState::Error, false, "unknown", "unknown",
         "unknown", ""},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case keeps a resting place noted in one row from colouring the next.
        ShutterView view;
        view.note(c.shot);
        const RoofSnapshot shown = view.show(c.shot);
        EXPECT_EQ(shown.connected, c.shot.linked);
        EXPECT_EQ(shown.shutter, c.shutter);
        EXPECT_EQ(shown.slewing, c.slewing);
        EXPECT_EQ(shown.roof, c.roof);
        EXPECT_EQ(shown.safety, c.safety);
        EXPECT_EQ(shown.motion, c.motion);
        EXPECT_EQ(shown.reply, c.reply);
        EXPECT_EQ(shown.port, c.shot.port);
    }
}

// The reply says "opened" in every step, yet the answer changes from Opening to Closing to Error:
// it follows from what was noted before the move.
TEST(ShutterView, AMoveByOtherMeansReadsAsLeavingTheLimitTheRoofLastRestedOn) {
    SessionSnapshot openAtRest = restingClosed();
    openAtRest.roof = RoofPosition::Open;
    struct Step {
        SessionSnapshot rest;  // what the view last noted before the roof moved
        ShutterState whileMoving;
    };
    const Step steps[] = {
        {restingClosed(), ShutterState::Opening},
        // This server's own move says nothing of where the roof rests.
        {movingBy(kCloseRoof), ShutterState::Opening},
        {openAtRest, ShutterState::Closing},
        // Stopped short, or read between the limits: where it moves next is not known.
        {stoppedUnread(), ShutterState::Error},
        {restingBetween(), ShutterState::Error},
    };
    // One view lives through the whole table, so the order of the steps matters. The second step
    // expects Opening only because the first left the closed limit remembered and noting the
    // server's own move did not erase it.
    ShutterView view;
    for (const Step& step : steps) {
        view.note(step.rest);
        // A poll that sees the roof moving keeps the limit it left from.
        view.note(movedByOthers());
        const RoofSnapshot shown = view.show(movedByOthers());
        // The steps have no names, so a failure prints the roof position of the rest snapshot,
        // cast because a scoped enum does not stream by itself.
        EXPECT_EQ(shown.shutter, step.whileMoving) << static_cast<int>(step.rest.roof);
        EXPECT_TRUE(shown.slewing);
        EXPECT_EQ(shown.motion, "moving");
    }
}

// StatusUnreadable, AnswersLate, StopAsked and CommandFailed all come out as Failed, so the
// message is what tells a client which one it was; it must therefore arrive unchanged.
TEST(SessionOutcomes, OnlyTheControllersUnsafeIsUnsafeAndAMissingLinkIsNotConnected) {
    struct Case {
        MoveStart::Refusal refusal;
        RoofOutcome::Kind kind;
    };
    const Case cases[] = {
        {MoveStart::Refusal::None, RoofOutcome::Kind::Done},
        {MoveStart::Refusal::Unsafe, RoofOutcome::Kind::Unsafe},
        {MoveStart::Refusal::NotLinked, RoofOutcome::Kind::NotConnected},
        {MoveStart::Refusal::StatusUnreadable, RoofOutcome::Kind::Failed},
        {MoveStart::Refusal::AnswersLate, RoofOutcome::Kind::Failed},
        {MoveStart::Refusal::StopAsked, RoofOutcome::Kind::Failed},
        {MoveStart::Refusal::CommandFailed, RoofOutcome::Kind::Failed},
        {MoveStart::Refusal::Gated, RoofOutcome::Kind::NotAllowed},
    };
    for (const Case& c : cases) {
        MoveStart start;
        start.refusal = c.refusal;
        // A started move has no reason to give, so for None the message is compared with the
        // untouched default.
        if (!start.started()) start.reason = "the reason";
        const RoofOutcome outcome = moveOutcome(start);
        EXPECT_EQ(outcome.kind, c.kind) << static_cast<int>(c.refusal);
        EXPECT_EQ(outcome.message, start.reason);
    }

    // A stop that followed the refusal is told, and one that could not be sent most of all.
    MoveStart written;
    written.refusal = MoveStart::Refusal::CommandFailed;
    written.reason = "the move command failed";
    written.stop = StopReport{206, "write failed: Input/output error"};
    const RoofOutcome failed = moveOutcome(written);
    EXPECT_EQ(failed.kind, RoofOutcome::Kind::Failed);
    // The expected text is built from the report's own sentence, which leaves its wording free to
    // change, except for the advice to stop the roof by hand that the next check pins.
    EXPECT_EQ(failed.message, "the move command failed; " + written.stop->sentence());
    EXPECT_NE(failed.message.find("stop it by hand"), std::string::npos) << failed.message;
}

// Three inputs are told apart: no report at all means there was no link to stop on, a default
// report means the stop went out, and one with a code and a reason means it failed.
TEST(SessionOutcomes, AStopIsNotConnectedWithoutALinkAndFailedWhenItCouldNotBeSent) {
    const RoofOutcome unlinked = stopOutcome(std::nullopt);
    EXPECT_EQ(unlinked.kind, RoofOutcome::Kind::NotConnected);
    EXPECT_EQ(unlinked.message, "the roof is not linked");
    EXPECT_TRUE(stopOutcome(StopReport{}).done());
    const StopReport lost{206, "write failed: Input/output error"};
    const RoofOutcome failed = stopOutcome(lost);
    EXPECT_EQ(failed.kind, RoofOutcome::Kind::Failed);
    EXPECT_EQ(failed.message, lost.sentence());

    // Links follow the same pattern: a default report is a success, while one with a code fails
    // and hands its sentence to the client word for word.
    EXPECT_TRUE(linkOutcome(LinkReport{}).done());
    LinkReport refused;
    refused.code = 200;
    refused.sentence = "the serial port /dev/ttyUSB9 was not opened: No such file or directory";
    EXPECT_EQ(linkOutcome(refused).kind, RoofOutcome::Kind::Failed);
    EXPECT_EQ(linkOutcome(refused).message, refused.sentence);
}

}  // namespace
}  // namespace yorl
