// The dome requests that are answered without the controller: completion checks, park, home,
// go-to and sync, which a roll-off roof emulates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>
#include "CYORL.h"
#include "LinkedRoof.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"

using ::testing::IsEmpty;

namespace {

// The completion, park, home, go-to and sync calls run here against a scripted serial port whose
// call log must stay empty. Tests without a link build their own port and controller and never
// connect; the others use the LinkedRoof fixture and clear the log after steps that may use the
// port, such as getState or Disconnect. The roof's state reaches gotoAzimuth only through an
// earlier getState, so each test queues a reply and reads it first.
enum class Check { Open, Close, GoTo, Park, Unpark, FindHome };

// The flag is passed on by reference and never set here, so a check that leaves it alone also
// leaves the caller's value. The tests rely on that to tell "untouched" from "cleared".
int runCheck(CYORL& controller, Check check, bool& complete) {
    switch (check) {
        case Check::Open:
            return controller.isOpenComplete(complete);
        case Check::Close:
            return controller.isCloseComplete(complete);
        case Check::GoTo:
            return controller.isGoToComplete(complete);
        case Check::Park:
            return controller.isParkComplete(complete);
        case Check::Unpark:
            return controller.isUnparkComplete(complete);
        case Check::FindHome:
            return controller.isFindHomeComplete(complete);
    }
    // Reached only by a value outside the enumerators; -1 matches neither the 0 nor the 1 the
    // tests' tables expect, so such a case fails.
    return -1;
}

// flagBefore seeds the output flag and flagAfter is what it must hold after the call, so a row can
// show that the flag was set, cleared or not written.
struct UnlinkedCheckCase {
    const char* name;
    Check check;
    bool flagBefore;
    bool flagAfter;
    int result;
};

class CompletionWhenNotConnected : public ::testing::TestWithParam<UnlinkedCheckCase> {};

TEST_P(CompletionWhenNotConnected, SendsNothing) {
    const UnlinkedCheckCase& c = GetParam();
    ScriptedSerialPort port;
    StatusResponder status{port};
    // A valid open-roof reply stands ready, so a check that did ask would get an answer; the empty
    // call log is what shows that none asked.
    status.reply(kOpenAtRest);
    CYORL controller;
    controller.setSerialPort(&port);

    bool complete = c.flagBefore;
    EXPECT_EQ(runCheck(controller, c.check, complete), c.result);
    EXPECT_EQ(complete, c.flagAfter);
    EXPECT_THAT(port.calls(), IsEmpty());
}

// GoTo, Park and Unpark each need a row from true and one from false, since a single row could not
// tell a kept flag from one set to a constant. Open and Close start from true so that clearing
// shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionWhenNotConnected,
    ::testing::Values(UnlinkedCheckCase{"OpenClearsFlag", Check::Open, true, false, 1},
                      UnlinkedCheckCase{"CloseClearsFlag", Check::Close, true, false, 1},
                      UnlinkedCheckCase{"GoToKeepsTrue", Check::GoTo, true, true, 1},
                      UnlinkedCheckCase{"GoToKeepsFalse", Check::GoTo, false, false, 1},
                      UnlinkedCheckCase{"ParkKeepsTrue", Check::Park, true, true, 1},
                      UnlinkedCheckCase{"ParkKeepsFalse", Check::Park, false, false, 1},
                      UnlinkedCheckCase{"UnparkKeepsTrue", Check::Unpark, true, true, 1},
                      UnlinkedCheckCase{"UnparkKeepsFalse", Check::Unpark, false, false, 1},
                      UnlinkedCheckCase{"FindHomeCompletesAnyway", Check::FindHome, false, true,
                                        0}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag starts true and an open-roof reply is queued, so neither can pass for an answer: once
// the link is gone the check must clear the flag and refuse.
TEST_F(LinkedRoof, CompletionChecksAfterDisconnectSendNothing) {
    controller.Disconnect();
    port.clearLog();
    status.reply(kOpenAtRest);
    bool complete = true;
    EXPECT_EQ(controller.isOpenComplete(complete), ResultCode::NotConnected);
    EXPECT_FALSE(complete);
    EXPECT_THAT(port.calls(), IsEmpty());
}

TEST_F(LinkedRoof, EmulatedCompletionChecksReportDoneAndSendNothing) {
    for (Check check : {Check::GoTo, Check::Park, Check::Unpark, Check::FindHome}) {
        // Reset for each check, so a true left by the one before cannot hide a check that writes
        // nothing.
        bool complete = false;
        EXPECT_EQ(runCheck(controller, check, complete), 0);
        EXPECT_TRUE(complete);
    }
    EXPECT_THAT(port.calls(), IsEmpty());
}

// Without a link findHome refuses while parkDome and unparkDome still succeed. The completion
// checks go the other way: the home check succeeds unlinked, and those for park and unpark return
// 1.
TEST_F(LinkedRoof, HomeParkAndUnparkSendNothing) {
    EXPECT_EQ(controller.findHome(), 0);
    EXPECT_EQ(controller.parkDome(), 0);
    EXPECT_EQ(controller.unparkDome(), 0);
    EXPECT_THAT(port.calls(), IsEmpty());

    controller.Disconnect();
    port.clearLog();
    EXPECT_EQ(controller.findHome(), ResultCode::NotConnected);
    EXPECT_EQ(controller.parkDome(), 0);
    EXPECT_EQ(controller.unparkDome(), 0);
    EXPECT_THAT(port.calls(), IsEmpty());
}

struct ElevationCase {
    const char* name;
    std::string reply;
    RoofState state;
    double elevation;
};

// LinkedRoof is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class GotoAzimuth : public LinkedRoof, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(GotoAzimuth, StoresAzimuthAndTakesElevationFromTheLastRoofState) {
    const ElevationCase& c = GetParam();
    status.reply(c.reply);
    ASSERT_EQ(controller.getState(), 0);
    ASSERT_EQ(controller.getRoofState(), c.state);
    // 45 is neither of the elevations expected below, 90 and 0, so the test passes only if
    // gotoAzimuth writes the elevation itself.
    controller.syncDome(1.0, 45.0);
    port.clearLog();

    EXPECT_EQ(controller.gotoAzimuth(271.5), 0);
    EXPECT_EQ(controller.getCurrentAz(), 271.5);
    EXPECT_EQ(controller.getCurrentEl(), c.elevation);
    EXPECT_THAT(port.calls(), IsEmpty());
}

// Only a roof read as open gives 90; moving, closed and unknown all give 0.
INSTANTIATE_TEST_SUITE_P(
    RoofStates, GotoAzimuth,
    ::testing::Values(ElevationCase{"Open", kOpenAtRest, RoofState::Open, 90.0},
                      ElevationCase{"Moving", kMovingSafe, RoofState::Moving, 0.0},
                      ElevationCase{"Closed", kClosedAtRest, RoofState::Closed, 0.0},
                      ElevationCase{"Unknown", kUnknownSafe, RoofState::Unknown, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Elevation is fixed at the moment of the go-to: 90 from the open roof stays after a closed reply
// is read, and turns 0 only with the next gotoAzimuth.
TEST_F(LinkedRoof, ElevationDoesNotFollowTheRoofAfterwards) {
    status.reply(kOpenAtRest);
    ASSERT_EQ(controller.getState(), 0);
    controller.gotoAzimuth(10.0);
    status.reply(kClosedAtRest);
    ASSERT_EQ(controller.getState(), 0);
    EXPECT_EQ(controller.getCurrentEl(), 90.0);
    controller.gotoAzimuth(20.0);
    EXPECT_EQ(controller.getCurrentEl(), 0.0);
}

TEST(DomeEmulation, SyncStoresBothWhateverTheRoofAndLink) {
    ScriptedSerialPort port;
    CYORL controller;
    controller.setSerialPort(&port);
    EXPECT_EQ(controller.syncDome(12.5, 33.25), 0);
    EXPECT_EQ(controller.getCurrentAz(), 12.5);
    EXPECT_EQ(controller.getCurrentEl(), 33.25);
    EXPECT_THAT(port.calls(), IsEmpty());
}

// The azimuth of -5 comes back as -5, not wrapped to 355, and 12 replaces the 90 that the go-to
// had set.
TEST_F(LinkedRoof, SyncOverridesElevationOfAnOpenRoof) {
    status.reply(kOpenAtRest);
    ASSERT_EQ(controller.getState(), 0);
    controller.gotoAzimuth(10.0);
    EXPECT_EQ(controller.syncDome(-5.0, 12.0), 0);
    EXPECT_EQ(controller.getCurrentAz(), -5.0);
    EXPECT_EQ(controller.getCurrentEl(), 12.0);
}

// Until a status is read the roof counts as unknown and not safe to move. The controller is const,
// so the getters used here must stay const.
TEST(DomeEmulation, NewControllerStartsAtRestWithNothingKnown) {
    const CYORL controller;
    EXPECT_EQ(controller.getCurrentAz(), 0.0);
    EXPECT_EQ(controller.getCurrentEl(), 0.0);
    EXPECT_EQ(controller.getRoofState(), RoofState::Unknown);
    EXPECT_FALSE(controller.isSafeToMove());
    EXPECT_EQ(controller.getPendingMove(), PendingMove::None);
    EXPECT_FALSE(controller.isConnected());
}

}  // namespace
