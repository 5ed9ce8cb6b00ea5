// The move gate in a roof session over the real plug-in: a move the mount does not allow puts
// nothing on the wire, not even the status query, and the stop never asks the mount.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeAlpacaFlag.h"
#include "MountParkGate.h"
#include "SessionRig.h"
#include "SessionWording.h"

namespace yorl {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = SessionEvent::Kind;

// A reply names the roof, its safety and its motion, parted by commas; these two say at rest on
// the closed limit and at rest on the open one.
constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kOpenSafe = "opened,safe,not_moving_o";

// A session whose moves ask the mount's AtPark first.
struct GatedRig {
    GatedRig() : gate(atPark), rig(settings(gate)) {}
    static RoofSession::Settings settings(MoveGate& gate) {
        RoofSession::Settings settings = SessionRig::defaultSettings();
        // The session is handed a plain pointer, so the gate must stay alive and in place for as
        // long as the rig uses it.
        settings.moveGates = {&gate};
        return settings;
    }

    // The order of these members matters: they are built from the top, so the flag exists before
    // the gate that reads it, and the gate before the rig whose settings point to it. Destruction
    // runs backwards and takes the rig first.
    FakeAlpacaFlag atPark;
    MountParkGate gate;
    SessionRig rig;
};

struct GateCase {
    const char* name;
    const RoofDirection* direction;
    const char* roofAtLink;
    // Holds the park state or, with nullopt in its place, the text that tells why it could not be
    // read; that text turns up inside the expected reason.
    AlpacaFlag atPark;
    MoveStart::Refusal refusal;
    std::string reason;
    // What startMove must put on the wire, in order; the commands of linking are not among them.
    std::vector<std::string> sent;
};

class MoveGateCase : public ::testing::TestWithParam<GateCase> {};

TEST_P(MoveGateCase, AMoveGoesOnTheWireOnlyWhenTheMountSaysItIsParked) {
    const GateCase& gateCase = GetParam();
    GatedRig gated;
    SessionRig& rig = gated.rig;
    rig.link(gateCase.roofAtLink);
    gated.atPark.answer(gateCase.atPark);
    // Both marks are taken after linking, so the checks below see what startMove alone sent and
    // recorded.
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    const MoveStart start = rig.session->startMove(*gateCase.direction, "client 7", 60.0);

    EXPECT_EQ(start.refusal, gateCase.refusal);
    EXPECT_EQ(start.reason, gateCase.reason);
    EXPECT_EQ(rig.line->commandsFrom(before), gateCase.sent);
    // One read per asked move, whether it is let through or refused; a second read could give a
    // different answer from the one acted on.
    EXPECT_EQ(gated.atPark.reads, 1);
    // A move that started is fully checked by now; the rest holds for refusals.
    if (start.started()) return;
    // Nothing reached the plug-in, so nothing needs stopping.
    EXPECT_FALSE(start.stop.has_value());
    EXPECT_EQ(start.problem,
              std::string(gateCase.direction->command) + " refused: " + gateCase.reason);
    EXPECT_EQ(rig.session->snapshot().problem, start.problem);
    // The asking is recorded even though the move is refused, and nothing else is recorded between
    // the two.
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ElementsAre(Kind::MoveAsked, Kind::MoveRefused));
}

// An allowed move queries the status with get# before its own command. Of the two unreadable
// answers, the silent mount spells the whole reason out, which pins its wording, while the Alpaca
// error builds it with mountUnreadableReason.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveGateCase,
    ::testing::Values(
        GateCase{"OpenWhileParked",
                 &kOpenRoof,
                 kClosedSafe,
                 {true, ""},
                 MoveStart::Refusal::None,
                 "",
                 {"get#", "open#"}},
        GateCase{"CloseWhileParked",
                 &kCloseRoof,
                 kOpenSafe,
                 {true, ""},
                 MoveStart::Refusal::None,
                 "",
                 {"get#", "close#"}},
        GateCase{"OpenWhileNotParked",
                 &kOpenRoof,
                 kClosedSafe,
                 {false, ""},
                 MoveStart::Refusal::Gated,
                 kMountNotParkedReason,
                 {}},
        GateCase{"CloseWhileNotParked",
                 &kCloseRoof,
                 kOpenSafe,
                 {false, ""},
                 MoveStart::Refusal::Gated,
                 kMountNotParkedReason,
                 {}},
        GateCase{"MountSilent",
                 &kOpenRoof,
                 kClosedSafe,
                 {std::nullopt, "no answer within 2 s"},
                 MoveStart::Refusal::Gated,
                 "the mount's park state could not be read (no answer within 2 s): the roof "
                 "moves only while the mount says it is parked",
                 {}},
        GateCase{"MountAnswersAnAlpacaError",
                 &kCloseRoof,
                 kOpenSafe,
                 {std::nullopt, "Alpaca error 0x407: not connected"},
                 MoveStart::Refusal::Gated,
                 mountUnreadableReason("Alpaca error 0x407: not connected"),
                 {}}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST(MoveGate, TheStopNeverAsksTheMountAndGoesOutWhileItIsNotParked) {
    GatedRig gated;
    SessionRig& rig = gated.rig;
    rig.link(kClosedSafe);
    rig.line->answer(
        {ControllerLine::reply(kClosedSafe), ControllerLine::reply("closed,safe,moving")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    // The mount leaves its park position only after the move has started, since the gate would
    // otherwise have refused the move itself.
    gated.atPark.answer({false, ""});
    const std::size_t before = rig.line->commandCount();

    EXPECT_TRUE(rig.session->stop("client 7").sent());

    // Still the one read that startMove made; the stop added none.
    EXPECT_EQ(gated.atPark.reads, 1);
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#"));
}

TEST(MoveGate, AStopAskedForWhileTheMountIsReadKeepsTheRoofWhereItIs) {
    GatedRig gated;
    SessionRig& rig = gated.rig;
    rig.link(kClosedSafe);
    // The stop is called from inside startMove's own read of the mount, so the session has to
    // accept a stop while a start is still under way.
    gated.atPark.duringRead([&rig] { (void)rig.session->stop("client 8"); });
    const std::size_t before = rig.line->commandCount();

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0);

    EXPECT_EQ(start.refusal, MoveStart::Refusal::StopAsked);
    EXPECT_EQ(start.reason, kStopBeforeReason);
    // The stop pair alone: the parked mount's leave came before the stop and moves nothing.
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("x#", "y#"));
}

TEST(MoveGate, ARoofThatIsNotLinkedIsRefusedWithoutAskingTheMount) {
    GatedRig gated;
    const MoveStart start = gated.rig.session->startMove(kOpenRoof, "client 7", 60.0);
    EXPECT_EQ(start.refusal, MoveStart::Refusal::NotLinked);
    // The link is checked ahead of the gate, so an unlinked roof costs the mount no query.
    EXPECT_EQ(gated.atPark.reads, 0);
    EXPECT_THAT(gated.rig.line->commands(), IsEmpty());
}

}  // namespace

}  // namespace yorl
