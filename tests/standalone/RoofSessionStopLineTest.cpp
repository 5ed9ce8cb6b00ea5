// The stop in a roof session over the real plug-in whatever the line is doing: a roof not linked,
// a controller that does not identify itself, and a poll that waits on a silent line.
#include "RoofSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "CYORL.h"
#include "ResultCodes.h"
#include "RoofSessionStopFixture.h"
#include "SessionRig.h"

namespace yorl {

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Kind = SessionEvent::Kind;

// Reads that wait on a silent line add up to the reply time-out at most: a poll that used half
// of them or more waited out the line, where it should have given way to the stop at once.
constexpr std::size_t kReadsInAReplyTimeOut = CYORL::kReplyTimeoutMs / CYORL::kReadSliceMs;

// A stop must reach the wire whenever a port can be opened: a roof that is not linked is linked
// for it, and one whose controller does not identify itself still gets it over the port that
// stays open; only a port that cannot be opened leaves no way to the roof.
TEST(RoofSessionStopAnyway, GoesOutOverAnyPortThatOpens) {
    struct Case {
        const char* name;
        bool linkedBefore;
        std::vector<ControllerLine::StatusAnswer> answers;  // for the link made for the stop
        bool portOpens;
        int linkCode;
        bool stopSent;
    };
    const Case cases[] = {
        {"linked", true, {}, true, ResultCode::Success, true},
        {"a controller that answers",
         false,
         {ControllerLine::reply(kClosedSafe)},
         true,
         ResultCode::Success,
         true},
        {"a controller that does not identify itself",
         false,
         {ControllerLine::silence()},
         true,
         ResultCode::ControllerNotIdentified,
         true},
        {"a port that does not open", false, {}, false, ResultCode::PortOpenFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        if (c.linkedBefore) rig.link(kClosedSafe);
        rig.line->answer(c.answers);
        if (!c.portOpens) rig.line->failOpen(5, "open /dev/ttyROOF failed: No such file");
        const std::size_t before = rig.line->commandCount();

        const StopAnyway stop = rig.session->stopAnyway("client 8");

        EXPECT_EQ(stop.link.code, c.linkCode);
        ASSERT_EQ(stop.stop.has_value(), c.stopSent);
        std::vector<std::string> sent;
        if (!c.linkedBefore && c.portOpens) sent.push_back("get#");
        if (c.stopSent) {
            EXPECT_TRUE(stop.stop->sent());
            sent.insert(sent.end(), {"x#", "y#"});
        }
        EXPECT_EQ(rig.line->commandsFrom(before), sent);
        // The link made for the stop ends with it; a link that was there stays.
        EXPECT_EQ(rig.session->linked(), c.linkedBefore);
        if (!c.linkedBefore && c.portOpens) {
            // The stop went out over the port the link opened, before that port was closed.
            const std::vector<std::string> calls = rig.line->calls();
            const auto opened = std::find(calls.rbegin(), calls.rend(), "open /dev/ttyROOF");
            const auto stopped = std::find(calls.rbegin(), calls.rend(), "write y#");
            ASSERT_NE(stopped, calls.rend());
            EXPECT_EQ(std::find(stopped, opened, "close"), opened) << "closed before the stop";
            EXPECT_EQ(calls.back(), "close");
        }
        if (c.linkCode != ResultCode::Success) {
            EXPECT_EQ(rig.session->snapshot().problem, stop.link.sentence);
            EXPECT_THAT(stop.link.sentence, ::testing::HasSubstr(SessionRig::kPort));
        }
    }
}

// An opening whose poll waits on a silent line in another thread.
class PollInFlight : public ::testing::Test {
protected:
    void SetUp() override {
        startOpening(rig);
        before = rig.line->commandCount();
        eventsBefore = rig.record.size();
        rig.line->answer({ControllerLine::slowSilence()});
        poller = std::thread([this] { report = rig.pollWhenDue(); });
        ASSERT_TRUE(rig.line->waitForSlowRead(std::chrono::seconds(20)));
    }
    void TearDown() override {
        if (poller.joinable()) poller.join();
    }

    SessionRig rig;
    std::size_t before = 0;
    std::size_t eventsBefore = 0;
    PollReport report;
    std::thread poller;
};

TEST_F(PollInFlight, TheStopGoesOutAtOnceAndThePollThatGaveWayIsNoVerdict) {
    const StopReport stop = rig.session->stop("client 8");
    poller.join();

    EXPECT_TRUE(stop.sent());
    EXPECT_LT(rig.line->slowReads(), kReadsInAReplyTimeOut / 2);
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "x#", "y#"));
    EXPECT_TRUE(report.polled);
    EXPECT_FALSE(report.verdict.has_value());
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore), ElementsAre(Kind::StopAsked, Kind::StopSent));
    const SessionSnapshot shot = rig.session->snapshot();
    EXPECT_EQ(shot.roof, RoofPosition::Between);
    EXPECT_EQ(shot.problem, "");
}

// A signal raises the request alone: the stopper sends the pair while the poll still waits on
// the line, and the next look ends the move and reads where the roof came to rest.
TEST_F(PollInFlight, ARaisedRequestStopsTheRoofAtOnceAndTheNextLookEndsTheMove) {
    rig.request.raise();
    poller.join();

    EXPECT_LT(rig.line->slowReads(), kReadsInAReplyTimeOut / 2);
    EXPECT_FALSE(report.verdict.has_value());
    EXPECT_TRUE(rig.session->moveInProgress());
    // The answer to the poll that gave way comes late, before the look's own.
    rig.line->answer({ControllerLine::reply(std::string(kMoving) + "#" + kClosedSafe)});
    const PollReport look = rig.session->poll();
    EXPECT_EQ(look.verdict, MoveVerdict::StopAsked);
    ASSERT_TRUE(look.stop.has_value());
    EXPECT_TRUE(look.stop->sent());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "x#", "y#", "get#"));
    EXPECT_EQ(rig.session->snapshot().roof, RoofPosition::Closed);
}

TEST_F(PollInFlight, ItsAnswerIsNeverAppliedToTheMoveAskedForAfterTheStop) {
    ASSERT_TRUE(rig.session->stop("client 8").sent());
    // The controller's answer to the poll that gave way comes late, before the next one's.
    rig.line->answer({ControllerLine::reply(std::string(kMoving) + "#" + kClosedSafe),
                      ControllerLine::reply(kMoving)});
    // Waits for the poll in flight to be over, then takes the roof over.
    const MoveStart closing = rig.session->startMove(kCloseRoof, "client 8", 60.0);
    poller.join();

    ASSERT_TRUE(closing.started()) << closing.reason;
    EXPECT_FALSE(report.verdict.has_value());
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore), Not(Contains(Kind::PollFailed)));
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "x#", "y#", "get#", "close#"));
    const SessionSnapshot shot = rig.session->snapshot();
    ASSERT_TRUE(shot.move.has_value());
    EXPECT_EQ(shot.move->direction, &kCloseRoof);
    EXPECT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
}

}  // namespace

}  // namespace yorl
