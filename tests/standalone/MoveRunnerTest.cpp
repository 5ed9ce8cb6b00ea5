/*
 * Runs roof moves against a scripted dome and checks how each one ends, how often the dome was
 * polled and stopped, and what the outcome's explanation tells the user. The dome, the runner and
 * the stopper share one WireMonitor, while the stopper also holds the StopRequest that a test
 * raises from the status callback, from a second thread or before the run. Expected texts are
 * compared as fragments in the table of moves and mostly in longer pieces in the tests of the
 * stop. The last tests check the wording of result codes and of line failures by themselves,
 * without a dome.
 */
#include "MoveRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ResultCodes.h"
#include "RoofStopper.h"
#include "ScriptedDome.h"
#include "StopRequest.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

// Far longer than the scripted moves need, so that a move given this limit ends for the reason its
// script sets up and not for lack of time.
constexpr double kNoTimeout = 60.0;

// A poll that stays in flight until a stop comes. It can stand for a completion poll or for the
// status read after a stop, which lets a test place a stop in the middle of either.
Exchange heldUntilStop() {
    Exchange poll;
    poll.holdsUntilStop = true;
    return poll;
}

// A call that succeeds with this reply, written without the closing # of the wire. The null at the
// end means that the port reported no failure.
Exchange answer(const char* reply, bool complete = false) {
    return Exchange{ResultCode::Success, reply, complete, nullptr};
}

// A failed call with neither a reply nor a port failure. The explanation then has to say that the
// controller did not answer, as there is no other cause to name.
Exchange silence() {
    return Exchange{ResultCode::CommandFailed, nullptr, false, nullptr};
}

// The script of one move, from start to afterStop, followed by its time limit and by what the
// runner must make of it.
struct MoveCase {
    const char* name;
    Exchange start;
    // Once the list is used up its last entry is given again: RestsShortOfTheLimit lists two polls
    // and expects three, the second resting reply being the repeated one.
    std::vector<Exchange> polls;
    // Left as {}, the stop succeeds; LineHangsUp is the case that makes it fail.
    Exchange stop;
    // Read after a stop that went out, so it plays no part where the limit is reached or the stop
    // fails.
    Exchange afterStop;
    double timeoutSeconds;
    MoveOutcome::End end;
    // Completion polls alone. The status read after the stop is counted apart, which is why a
    // refused move has 0 here and still one read after its stop.
    int polled;
    bool stopSent;  // whether the runner told the roof to stop, and the stop went out
    // Fragments that must each occur somewhere in the explanation; their order is not checked.
    std::vector<std::string> explained;
    // What the explanation must not say: a reply from before the stop given as where the roof is.
    std::vector<std::string> notExplained = {};
};

// GoogleTest finds this overload by the type's namespace and shows the case by its name; without
// it a failure would print the struct as raw bytes.
void PrintTo(const MoveCase& move, std::ostream* out) {
    *out << move.name;
}

class MoveRunnerEnds : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveRunnerEnds, AsTheControllerSaysAndStopsTheRoofWhenItMust) {
    const MoveCase& move = GetParam();
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.start = move.start;
    dome.polls = move.polls;
    dome.stop = move.stop;
    dome.afterStop = move.afterStop;
    // Collects the replies handed to the status callback, to be counted against the polls made.
    std::vector<std::string> seen;
    StopRequest request;
    // Declared last and so destroyed first, while the dome, the wire and the request it was given
    // still exist.
    RoofStopper stopper(dome, wire, request);

    const MoveOutcome outcome =
        MoveRunner(dome, wire, stopper)
            .run(kOpenRoof, move.timeoutSeconds,
                 [&](const RoofStatus& status, double) { seen.push_back(status.reply); });

    EXPECT_EQ(outcome.end, move.end);
    EXPECT_EQ(dome.pollCalls, move.polled);
    // A failed poll has no status to hand on, so the callback misses that one. In LineHangsUp two
    // polls are made and one is seen; a move that never started has none of either.
    EXPECT_EQ(seen.size(),
              static_cast<std::size_t>(outcome.end == MoveOutcome::End::PollFailed ? move.polled - 1
                                                                                   : move.polled));
    const bool reached = move.end == MoveOutcome::End::Reached;
    // This includes moves that were refused at the start: a refusal or a missing answer does not
    // prove that the roof stands still, so the stop goes out all the same.
    EXPECT_EQ(dome.stopCalls, reached ? 0 : 1) << "every move that did not reach is stopped once";
    EXPECT_EQ(outcome.stop.has_value(), !reached);
    if (outcome.stop) {
        // The outcome holds a stop even when it could not be sent, and sent() tells the two apart.
        EXPECT_EQ(outcome.stop->sent(), move.stopSent);
    }
    // Where the roof came to rest is read once after a stop that went out, and only then.
    EXPECT_EQ(dome.pollsAfterStop, move.stopSent ? 1 : 0);
    // After a stop that failed there is no reading to report, and the explanation falls back on
    // the last status from before it.
    EXPECT_EQ(outcome.afterStop.has_value(), move.stopSent);
    const std::string text = outcome.explanation(kOpenRoof, move.timeoutSeconds);
    for (const std::string& part : move.explained) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // Guards against a stale place: in OutlastsTheTimeOut the last poll said moving, but the read
    // after the stop found the roof on its limit, and only that may be told.
    for (const std::string& part : move.notExplained) {
        EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

// The refused moves carry a poll script too, although they expect 0 polls, so a runner that went
// on polling after a refusal would show in the count. They share one result code, 206, and differ
// in the reply: an unsafe word, unreadable bytes, an empty safety field, a safe status or none.
// The explanation must therefore draw its cause from the reply and not from the code. In
// OutlastsTheTimeOut the first poll falls within 0.9 s, and the second finds the time used up.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveRunnerEnds,
    ::testing::Values(
        MoveCase{"ReachesTheLimit",
                 answer("closed,safe,not_moving_c"),
                 {answer("opened,safe,moving"), answer("opened,safe,moving"),
                  answer("opened,safe,not_moving_o", true)},
                 {},
                 {},
                 kNoTimeout,
                 MoveOutcome::End::Reached,
                 3,
                 false,
                 {"the roof is open"}},
        MoveCase{
            "TurnsUnsafe",
            answer("closed,safe,not_moving_c"),
            {answer("opened,safe,moving"), answer("opened,unsafe,moving")},
            {},
            answer("opened,unsafe,unknown"),
            kNoTimeout,
            MoveOutcome::End::Unsafe,
            2,
            true,
            {"open stopped: the controller reports the roof unsafe; the roof was told to stop\n"
             "after the stop the controller says the roof is at rest between the limits: "
             "\"opened,unsafe,unknown\" (roof unknown, safety unsafe, motion unknown)"},
            {"\"opened,unsafe,moving\""}},
        MoveCase{"RestsShortOfTheLimit",
                 answer("closed,safe,not_moving_c"),
                 {answer("opened,safe,moving"), answer("opened,safe,unknown")},
                 {},
                 answer("opened,safe,unknown"),
                 kNoTimeout,
                 MoveOutcome::End::StoppedShort,
                 3,
                 true,
                 {"the roof stopped short of the limit",
                  "after the stop the controller says the roof is at rest between the limits"}},
        // One reply at rest between the limits is the instant a drive starts or reverses.
        MoveCase{"RestsOnceAndGoesOn",
                 answer("closed,safe,not_moving_c"),
                 {answer("opened,safe,unknown"), answer("opened,safe,moving"),
                  answer("opened,safe,unknown"), answer("opened,safe,not_moving_o", true)},
                 {},
                 {},
                 kNoTimeout,
                 MoveOutcome::End::Reached,
                 4,
                 false,
                 {}},
        // A roof that reached its limit while the stop went out is said to be there.
        MoveCase{"OutlastsTheTimeOut",
                 answer("closed,safe,not_moving_c"),
                 {answer("opened,safe,moving")},
                 {},
                 answer("opened,safe,not_moving_o", true),
                 0.9,
                 MoveOutcome::End::TimedOut,
                 2,
                 true,
                 {"open did not complete within 0.9 s",
                  "after the stop the controller says the roof is at rest on the open limit: "
                  "\"opened,safe,not_moving_o\""},
                 {"\"opened,safe,moving\""}},
        MoveCase{"RefusedAsUnsafe",
                 Exchange{ResultCode::CommandFailed, "closed,unsafe,not_moving_c", false, nullptr},
                 {answer("closed,unsafe,not_moving_c")},
                 {},
                 answer("closed,unsafe,not_moving_c"),
                 kNoTimeout,
                 MoveOutcome::End::NotStarted,
                 0,
                 true,
                 {"open refused by the plug-in (206): the controller reports the roof unsafe",
                  "after the stop the controller says the roof is at rest on the closed limit"}},
        MoveCase{"RefusedOnNoise",
                 Exchange{ResultCode::CommandFailed, "\xe2\x8d\x9b", false, nullptr},
                 {answer("closed,safe,not_moving_c")},
                 {},
                 answer("\xe2\x8d\x9b"),
                 kNoTimeout,
                 MoveOutcome::End::NotStarted,
                 0,
                 true,
                 {"open refused by the plug-in (206): the status could not be read",
                  "after the stop the controller's status does not say where the roof is"}},
        MoveCase{"RefusedWithoutASafetyWord",
                 Exchange{ResultCode::CommandFailed, "closed,,not_moving_c", false, nullptr},
                 {answer("closed,safe,not_moving_c")},
                 {},
                 answer("closed,,not_moving_c"),
                 kNoTimeout,
                 MoveOutcome::End::NotStarted,
                 0,
                 true,
                 {"open refused by the plug-in (206): the controller's status does not say the "
                  "roof is safe"}},
        // The reply read for the move said safe and the plug-in still refused: the reply could
        // not be trusted to answer the move's own query.
        MoveCase{"RefusedOnALateAnswer",
                 Exchange{ResultCode::CommandFailed, "closed,safe,not_moving_c", false, nullptr},
                 {answer("closed,safe,not_moving_c")},
                 {},
                 answer("closed,safe,not_moving_c"),
                 kNoTimeout,
                 MoveOutcome::End::NotStarted,
                 0,
                 true,
                 {"open refused by the plug-in (206): the controller's answers come late: the "
                  "status read for the move may answer an earlier query; the move waits until the "
                  "controller answers in time again",
                  "after the stop the controller says the roof is at rest on the closed limit"}},
        // A controller that did not answer is said to be silent, not unsafe or unreadable; and
        // when it does not answer after the stop either, the roof's place is not known.
        MoveCase{"StartUnanswered",
                 silence(),
                 {answer("closed,safe,not_moving_c")},
                 {},
                 silence(),
                 kNoTimeout,
                 MoveOutcome::End::NotStarted,
                 0,
                 true,
                 {"open failed (206): the controller did not answer",
                  "\nwhere the roof is after the stop is not known: the status read after it "
                  "failed (206): the controller did not answer\n"
                  "the last status read before the stop: (no reply)"}},
        MoveCase{
            "LineHangsUp",
            answer("closed,safe,not_moving_c"),
            {answer("opened,safe,moving"), Exchange{ResultCode::CommandFailed, nullptr, false,
                                                    "read failed: Input/output error"}},
            Exchange{ResultCode::CommandFailed, nullptr, false, "write failed: Input/output error"},
            {},
            kNoTimeout,
            MoveOutcome::End::PollFailed,
            2,
            false,
            // The stop's own failure follows from the hang-up, which names the cause.
            {"the completion query failed (206): read failed: Input/output error",
             "the stop could not be sent (206): read failed: Input/output error",
             "stop it by hand\nthe last status read before the stop: \"opened,safe,moving\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop asked for between polls ends the move at once, without another poll; the stopper's
// stop is the one reported, not a second one.
TEST(MoveRunnerStop, AStopAskedForBetweenPollsStopsTheRoofOnceWithoutAnotherPoll) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.start = answer("closed,safe,not_moving_c");
    // The one entry repeats, so the roof would go on moving until the time ran out if the stop
    // were missed.
    dome.polls = {answer("opened,safe,moving")};
    dome.afterStop = answer("opened,safe,unknown");
    StopRequest request;
    RoofStopper stopper(dome, wire, request);

    const MoveOutcome outcome =
        MoveRunner(dome, wire, stopper).run(kOpenRoof, kNoTimeout, [&](const RoofStatus&, double) {
            // Runs on the status of the first poll, so the request is up before a second poll is
            // due.
            request.raise();
        });

    EXPECT_EQ(outcome.end, MoveOutcome::End::StopRequested);
    EXPECT_EQ(dome.pollCalls, 1);
    EXPECT_EQ(dome.stopCalls, 1);
    // Asserted rather than expected, because the next check dereferences the optional.
    ASSERT_TRUE(outcome.stop.has_value());
    EXPECT_TRUE(outcome.stop->sent());
    // Where the roof is comes from the status read after the stop, not the poll before it.
    EXPECT_EQ(dome.pollsAfterStop, 1);
    // Compared whole, so an extra line, such as the earlier moving status, would fail here.
    EXPECT_EQ(outcome.explanation(kOpenRoof, kNoTimeout),
              "open interrupted; the roof was told to stop\n"
              "after the stop the controller says the roof is at rest between the limits: "
              "\"opened,safe,unknown\" (roof unknown, safety safe, motion unknown)");
}

// The stop does not wait for a poll whose reply is slow to come: it goes out from the stopper's
// thread while the poll is still in flight, and the poll's result is then no verdict.
TEST(MoveRunnerStop, AStopAskedForDuringAPollInFlightGoesOutAtOnce) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.start = answer("closed,safe,not_moving_c");
    // This poll does not come back by itself with a verdict, so the move depends on the stop
    // reaching the dome while the poll is waiting.
    dome.polls = {heldUntilStop()};
    dome.stop = answer(nullptr);
    StopRequest request;
    RoofStopper stopper(dome, wire, request);
    std::thread stopButton([&] {
        // Waits until the poll is really in flight; raised sooner, the request would test a stop
        // before the start or between polls instead. The 20 seconds keep a broken run from hanging
        // here for good.
        if (dome.waitForPollInFlight(std::chrono::seconds(20))) request.raise();
    });

    // The status callback may be left out; the runner has to cope with an empty one.
    const MoveOutcome outcome = MoveRunner(dome, wire, stopper).run(kOpenRoof, kNoTimeout, nullptr);
    // Joined ahead of the checks, since a failed ASSERT returns at once and destroying a thread
    // that is still joinable ends the whole program.
    stopButton.join();

    EXPECT_EQ(dome.holdsThatRanOut, 0) << "the poll in flight never saw the stop";
    // The count of stops alone would also fit a stop sent after the poll had returned; this one
    // shows that the two overlapped.
    EXPECT_EQ(dome.stopsDuringPoll, 1);
    EXPECT_EQ(dome.stopCalls, 1);
    EXPECT_EQ(outcome.end, MoveOutcome::End::StopRequested);
    ASSERT_TRUE(outcome.stop.has_value());
    EXPECT_TRUE(outcome.stop->sent());
}

// A second stop asked for while the status after the first is being read (a second Ctrl-C) goes
// out at once; the read gives way to it, and the roof's place is then said to be unknown.
TEST(MoveRunnerStop, ASecondStopDuringTheReadAfterTheFirstGoesOutAndLeavesThePlaceUnknown) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.start = answer("closed,safe,not_moving_c");
    dome.polls = {answer("opened,safe,moving")};
    // Holds the status read that follows the first stop, which gives the second press a moment to
    // land in.
    dome.afterStop = heldUntilStop();
    StopRequest request;
    RoofStopper stopper(dome, wire, request);
    std::thread secondPress([&] {
        if (dome.waitForPollInFlight(std::chrono::seconds(20))) request.raise();
    });

    const MoveOutcome outcome =
        MoveRunner(dome, wire, stopper).run(kOpenRoof, kNoTimeout, [&](const RoofStatus&, double) {
            // The first of two raises on the same request. It ends the move; the other thread
            // makes the second during the held read, so a request must work again after it has
            // been served.
            request.raise();
        });
    secondPress.join();

    EXPECT_EQ(dome.holdsThatRanOut, 0) << "the read after the stop never saw the second stop";
    // Each press sends its own stop; the second is not taken as already covered by the first.
    EXPECT_EQ(dome.stopCalls, 2);
    EXPECT_EQ(dome.pollsAfterStop, 1);
    ASSERT_TRUE(outcome.afterStop.has_value());
    // The read was begun, so the outcome holds an entry for it, but an entry without a status.
    EXPECT_FALSE(outcome.afterStop->read());
    const std::string text = outcome.explanation(kOpenRoof, kNoTimeout);
    // The reason names the second stop and not a silent controller, though both leave the read
    // without a reply. The last status is then given expressly as one from before the stop.
    EXPECT_NE(text.find("\nwhere the roof is after the stop is not known: the status read after "
                        "it failed (206): it gave way to another stop\nthe last status read "
                        "before the stop: \"opened,safe,moving\""),
              std::string::npos)
        << text;
}

// A stop asked for before the move began means the move is not wanted: it does not start.
TEST(MoveRunnerStop, AStopAskedForBeforeTheStartKeepsTheRoofWhereItIs) {
    WireMonitor wire(nullptr);
    ScriptedDome dome(wire);
    dome.start = answer("closed,safe,not_moving_c");
    dome.polls = {answer("opened,safe,moving")};
    StopRequest request;
    // Raised before the stopper exists, so the stopper has to notice a request that is already up
    // and not just one that arrives later.
    request.raise();
    RoofStopper stopper(dome, wire, request);

    const MoveOutcome outcome = MoveRunner(dome, wire, stopper).run(kOpenRoof, kNoTimeout, nullptr);

    // Neither the start nor a completion poll may reach the dome.
    EXPECT_EQ(dome.startCalls, 0);
    EXPECT_EQ(dome.pollCalls, 0);
    EXPECT_EQ(outcome.end, MoveOutcome::End::StopRequested);
    ASSERT_TRUE(outcome.stop.has_value());
    // The stop goes out even though this move never began, because whoever asked for it may want a
    // roof halted that something else set moving.
    EXPECT_TRUE(outcome.stop->sent());
}

TEST(MoveRunnerStart, ReadsTheReplyOfThisMoveNotAnEarlierOne) {
    WireMonitor wire(nullptr);
    const std::string earlier = "closed,unsafe,not_moving_c#";
    // Puts a whole reply, with its closing #, on the monitor before the move, as an earlier query
    // would have left it.
    wire.received(reinterpret_cast<const unsigned char*>(earlier.data()), earlier.size());
    ScriptedDome dome(wire);
    // The start fails without a reply of its own. A runner that simply took the latest reply on
    // the wire would find the earlier one and blame an unsafe roof.
    dome.start = Exchange{ResultCode::CommandFailed, nullptr, false, nullptr};
    dome.polls = {answer("closed,safe,not_moving_c")};
    StopRequest request;
    RoofStopper stopper(dome, wire, request);

    const MoveOutcome outcome = MoveRunner(dome, wire, stopper).run(kOpenRoof, kNoTimeout, nullptr);

    const std::string text = outcome.explanation(kOpenRoof, kNoTimeout);
    EXPECT_EQ(text.find("reports the roof unsafe"), std::string::npos) << text;
    EXPECT_NE(text.find("did not answer"), std::string::npos) << text;
}

// Pins the form used in messages: the number, a comma, then the meaning in words.
TEST(ResultText, GivesTheCodeAndItsMeaningAfterIt) {
    EXPECT_EQ(resultText(ResultCode::ReplyTimeout),
              "3, the controller did not answer: its reply did not come whole within 5 seconds");
    EXPECT_EQ(resultText(ResultCode::NotLinked), "215, the driver is not linked to the controller");
}

// Goes through the answers of lineReason on one monitor, each step building on the traffic before
// it. The second argument is a mark: port failures counted before it are left out.
TEST(LineReason, NamesThePortsFailureOrAnAnswerThatDidNotCome) {
    WireMonitor wire(nullptr);
    const unsigned char query[] = {'?'};
    const auto receive = [&wire](const std::string& bytes) {
        wire.received(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };

    wire.sent(query, 1);
    receive("closed,safe,not_moving_c#");
    // The query was answered by a whole reply, so there is nothing to explain and the text is
    // empty.
    EXPECT_EQ(lineReason(wire, wire.failureCount()), "");

    // A new query makes the earlier reply count for nothing; it answered the query before.
    wire.sent(query, 1);
    EXPECT_EQ(lineReason(wire, wire.failureCount()), "the controller did not answer");

    // No # follows, so the reply has begun but is not whole. That is told apart from silence, and
    // the part that came is quoted.
    receive("closed,sa");
    EXPECT_EQ(lineReason(wire, wire.failureCount()),
              "the controller's reply was cut short after \"closed,sa\"");

    // The mark is taken ahead of both failures, so both lie within the span that is asked about.
    const std::size_t before = wire.failureCount();
    wire.failed("purge failed: Input/output error");
    wire.failed("write failed: Input/output error");
    // Of the two failures the first is named, since the later one tends to follow from it. It also
    // goes before the cut reply, which is still unfinished at this point.
    EXPECT_EQ(lineReason(wire, before), "purge failed: Input/output error");
}

}  // namespace

}  // namespace yorl
