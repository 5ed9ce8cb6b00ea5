// The weather gate in a roof session over the real plug-in, in virtual time: an open goes on the
// wire only on a fresh safe reading, a close whatever the sensor says, and beside the mount's
// gate every move asks both.
#include "WeatherGate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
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
using Sky = WeatherReading::Sky;
using std::chrono::seconds;

constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kOpenSafe = "opened,safe,not_moving_o";

// A session whose moves ask the weather, then the mount, as yorl-alpaca's do; the sensor's
// latest reading is whatever the test last set.
struct WeatherRig {
    // The session keeps the gates' addresses; they are asked only once it moves the roof.
    WeatherRig()
        : rig(settings(*this)), weather([this] { return latest; }, rig.clock), mount(atPark) {}
    static RoofSession::Settings settings(WeatherRig& gated) {
        RoofSession::Settings settings = SessionRig::defaultSettings();
        settings.moveGates = {&gated.weather, &gated.mount};
        return settings;
    }
    // A reading that ended `age` ago.
    void reads(Sky sky, seconds age = seconds(0)) {
        latest = WeatherReading{sky, sky == Sky::Unreadable ? "no answer within 2 s" : "",
                                rig.clock.now() - age};
    }

    std::optional<WeatherReading> latest;
    FakeAlpacaFlag atPark;
    SessionRig rig;
    WeatherGate weather;
    MountParkGate mount;
};

struct SkyCase {
    const char* name;
    const RoofDirection* direction;
    const char* roofAtLink;
    std::optional<Sky> sky;  // none: no reading has come yet
    int ageSeconds;
    MoveStart::Refusal refusal;
    std::string reason;
    std::vector<std::string> sent;
};

class WeatherGateCase : public ::testing::TestWithParam<SkyCase> {};

TEST_P(WeatherGateCase, AnOpenGoesOnTheWireOnlyOnAFreshSafeReadingAndACloseAlways) {
    const SkyCase& sky = GetParam();
    WeatherRig gated;
    SessionRig& rig = gated.rig;
    rig.link(sky.roofAtLink);
    // Linked a while ago, so that a reading can be older than the session.
    rig.clock.advance(seconds(60));
    if (sky.sky) gated.reads(*sky.sky, seconds(sky.ageSeconds));
    const std::size_t before = rig.line->commandCount();
    const std::size_t eventsBefore = rig.record.size();

    const MoveStart start = rig.session->startMove(*sky.direction, "client 7", 60.0);

    EXPECT_EQ(start.refusal, sky.refusal);
    EXPECT_EQ(start.reason, sky.reason);
    EXPECT_EQ(rig.line->commandsFrom(before), sky.sent);
    if (start.started()) {
        // The mount is asked too, once the weather allows the move.
        EXPECT_EQ(gated.atPark.reads, 1);
        return;
    }
    // The weather refused first, so the mount's read, which may take seconds, was not awaited;
    // and nothing reached the plug-in, so nothing needs stopping.
    EXPECT_EQ(gated.atPark.reads, 0);
    EXPECT_FALSE(start.stop.has_value());
    EXPECT_EQ(start.problem, "open refused: " + sky.reason);
    EXPECT_THAT(rig.record.kindsFrom(eventsBefore),
                ElementsAre(Kind::MoveAsked, Kind::MoveRefused));
}

constexpr int kStale = 16;  // seconds: a reading past the 15 s after which it no longer counts

INSTANTIATE_TEST_SUITE_P(
    Cases, WeatherGateCase,
    ::testing::Values(
        SkyCase{"OpenWhileSafe",
                &kOpenRoof,
                kClosedSafe,
                Sky::Safe,
                1,
                MoveStart::Refusal::None,
                "",
                {"get#", "open#"}},
        SkyCase{"OpenWhileUnsafe",
                &kOpenRoof,
                kClosedSafe,
                Sky::Unsafe,
                1,
                MoveStart::Refusal::Gated,
                kWeatherUnsafeReason,
                {}},
        SkyCase{"OpenWhileUnreadable",
                &kOpenRoof,
                kClosedSafe,
                Sky::Unreadable,
                1,
                MoveStart::Refusal::Gated,
                "the weather sensor could not be read (no answer within 2 s): the roof opens only "
                "while it reads safe",
                {}},
        SkyCase{"OpenBeforeAnyReading",
                &kOpenRoof,
                kClosedSafe,
                std::nullopt,
                0,
                MoveStart::Refusal::Gated,
                kWeatherNotReadYetReason,
                {}},
        SkyCase{"OpenOnAStaleSafeReading",
                &kOpenRoof,
                kClosedSafe,
                Sky::Safe,
                kStale,
                MoveStart::Refusal::Gated,
                weatherUnreadableReason("its last reading is 16 s old"),
                {}},
        SkyCase{"CloseWhileSafe",
                &kCloseRoof,
                kOpenSafe,
                Sky::Safe,
                1,
                MoveStart::Refusal::None,
                "",
                {"get#", "close#"}},
        SkyCase{"CloseWhileUnsafe",
                &kCloseRoof,
                kOpenSafe,
                Sky::Unsafe,
                1,
                MoveStart::Refusal::None,
                "",
                {"get#", "close#"}},
        SkyCase{"CloseWhileUnreadable",
                &kCloseRoof,
                kOpenSafe,
                Sky::Unreadable,
                1,
                MoveStart::Refusal::None,
                "",
                {"get#", "close#"}},
        SkyCase{"CloseBeforeAnyReading",
                &kCloseRoof,
                kOpenSafe,
                std::nullopt,
                0,
                MoveStart::Refusal::None,
                "",
                {"get#", "close#"}},
        SkyCase{"CloseOnAStaleSafeReading",
                &kCloseRoof,
                kOpenSafe,
                Sky::Safe,
                kStale,
                MoveStart::Refusal::None,
                "",
                {"get#", "close#"}}),
    [](const ::testing::TestParamInfo<SkyCase>& info) { return std::string(info.param.name); });

TEST(WeatherGate, AnOpenTheWeatherAllowsIsStillRefusedByAMountThatIsNotParked) {
    WeatherRig gated;
    SessionRig& rig = gated.rig;
    rig.link(kClosedSafe);
    gated.reads(Sky::Safe);
    gated.atPark.answer({false, ""});
    const std::size_t before = rig.line->commandCount();

    const MoveStart start = rig.session->startMove(kOpenRoof, "client 7", 60.0);

    EXPECT_EQ(start.refusal, MoveStart::Refusal::Gated);
    EXPECT_EQ(start.reason, kMountNotParkedReason);
    EXPECT_EQ(gated.atPark.reads, 1);
    EXPECT_THAT(rig.line->commandsFrom(before), IsEmpty());
}

}  // namespace

}  // namespace yorl
