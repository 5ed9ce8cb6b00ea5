// The guards that close the roof by themselves, over a roof session and the real plug-in in
// virtual time: when the weather and the watchdog close the roof, what a refused close does, and
// that a stop still goes out at once and is respected.
#include "CloseGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FakeAlpacaFlag.h"
#include "MountParkGate.h"
#include "SessionRig.h"
#include "SessionWording.h"

namespace yorl {

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = SessionEvent::Kind;
using Sky = WeatherReading::Sky;
using std::chrono::seconds;

constexpr const char* kOpenSafe = "opened,safe,not_moving_o";
constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
constexpr const char* kClosing = "opened,safe,moving";

struct GuardSetup {
    bool weather = true;
    std::optional<int> watchdogSeconds;
    bool linked = true;
    const char* roofAtLink = kOpenSafe;
};

// A linked session whose moves ask the mount, and a guard with a 60 s grace for the weather
// looking after it once a poll period, as a host's guard thread does.
class GuardRig {
public:
    static constexpr int kGraceSeconds = 60;

    explicit GuardRig(GuardSetup setup = {}) : gate_(atPark), rig(sessionSettings(gate_)) {
        if (setup.linked) rig.link(setup.roofAtLink);
        CloseGuard::Settings settings;
        if (setup.weather) settings.weatherGrace = seconds(kGraceSeconds);
        if (setup.watchdogSeconds) settings.watchdog = seconds(*setup.watchdogSeconds);
        settings.closeTimeoutSeconds = 60.0;
        settings.moveGates = {&gate_};
        guard.emplace(*rig.session, rig.clock, settings);
        began = rig.clock.now();
        if (setup.watchdogSeconds) lastRequest = began;
    }

    // What the sensor reads from now on, read afresh at every look.
    void sky(Sky reading) { sky_ = reading; }
    // One poll period: the session's poll once due, then the guard's look.
    GuardAction look() {
        if (rig.session->linked()) {
            (void)rig.pollWhenDue();
        } else {
            rig.clock.advance(std::chrono::seconds(1));
        }
        GuardReadings readings;
        if (sky_)
            readings.weather =
                WeatherReading{*sky_, *sky_ == Sky::Unreadable ? "no answer" : "", rig.clock.now()};
        readings.lastClientRequest = lastRequest;
        return guard->look(readings);
    }
    // Looks until the clock reads `until` seconds after the guard began; the last look's action.
    GuardAction lookUntil(int until) {
        GuardAction last = GuardAction::Nothing;
        while (rig.clock.now() - began < seconds(until)) last = look();
        return last;
    }
    std::vector<std::string> commandsSinceStart() const { return rig.line->commandsFrom(0); }
    bool sent(const std::string& command) const {
        const std::vector<std::string> all = rig.line->commands();
        return std::find(all.begin(), all.end(), command) != all.end();
    }
    int eventsOf(Kind kind) const {
        const std::vector<Kind> kinds = rig.record.kinds();
        return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
    }
    // The controller's answers for a close started at the next look: the poll before it, the
    // start's own query, then the roof on its way and at the closed limit.
    void closeWillRun() {
        rig.line->answer({ControllerLine::reply(kOpenSafe), ControllerLine::reply(kOpenSafe),
                          ControllerLine::reply(kClosing), ControllerLine::reply(kClosedSafe)});
    }

    FakeAlpacaFlag atPark;

private:
    static RoofSession::Settings sessionSettings(MoveGate& gate) {
        RoofSession::Settings settings = SessionRig::defaultSettings();
        settings.moveGates = {&gate};
        // As in a server, which runs one move after another.
        settings.clearsAnsweredStops = true;
        return settings;
    }
    MountParkGate gate_;
    std::optional<Sky> sky_;

public:
    SessionRig rig;
    std::optional<CloseGuard> guard;
    SessionClock::TimePoint began;
    std::optional<SessionClock::TimePoint> lastRequest;
};

struct DecisionCase {
    const char* name;
    const char* roofAtLink;
    Sky sky;
    std::optional<int> watchdogSeconds;
    bool clientsKeepAsking;
    int lookUntil;  // seconds after the guard began
    GuardAction action;
};

class CloseGuardDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(CloseGuardDecision, ClosesTheRoofOnlyOnceACauseHasLastedItsTimeAndTheRoofIsNotClosed) {
    const DecisionCase& decision = GetParam();
    GuardSetup setup;
    setup.roofAtLink = decision.roofAtLink;
    setup.watchdogSeconds = decision.watchdogSeconds;
    GuardRig guard(setup);
    guard.sky(decision.sky);
    guard.closeWillRun();
    // The answers above are for the last look only; until then the roof stands as linked.
    guard.rig.line->answer({ControllerLine::reply(decision.roofAtLink)});
    GuardAction last = GuardAction::Nothing;
    while (guard.rig.clock.now() - guard.began < seconds(decision.lookUntil - 1)) {
        if (decision.clientsKeepAsking) guard.lastRequest = guard.rig.clock.now();
        last = guard.look();
        ASSERT_EQ(last, GuardAction::Nothing)
            << "too early, after "
            << std::chrono::duration<double>(guard.rig.clock.now() - guard.began).count() << " s";
    }
    if (decision.action == GuardAction::CloseStarted) guard.closeWillRun();
    if (decision.clientsKeepAsking) guard.lastRequest = guard.rig.clock.now();
    last = guard.look();

    EXPECT_EQ(last, decision.action);
    EXPECT_EQ(guard.sent("close#"), decision.action == GuardAction::CloseStarted);
    EXPECT_FALSE(guard.sent("open#"));
    if (decision.action == GuardAction::CloseStarted) {
        // The mount was asked by the guard and again by the session, right before the close.
        EXPECT_EQ(guard.atPark.reads, 2);
        const std::vector<SessionEvent> events = guard.rig.record.events();
        const auto asked = std::find_if(events.begin(), events.end(), [](const SessionEvent& e) {
            return e.kind == Kind::MoveAsked;
        });
        ASSERT_NE(asked, events.end());
        EXPECT_EQ(asked->who,
                  decision.watchdogSeconds ? CloseGuard::kWatchdogWho : CloseGuard::kWeatherWho);
    } else {
        EXPECT_EQ(guard.atPark.reads, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseGuardDecision,
    ::testing::Values(
        DecisionCase{
            "UnsafeShortOfTheGrace", kOpenSafe, Sky::Unsafe, {}, false, 59, GuardAction::Nothing},
        DecisionCase{
            "UnsafeForTheGrace", kOpenSafe, Sky::Unsafe, {}, false, 60, GuardAction::CloseStarted},
        DecisionCase{"UnreadableForTheGrace",
                     kOpenSafe,
                     Sky::Unreadable,
                     {},
                     false,
                     60,
                     GuardAction::CloseStarted},
        // At rest short of both limits is not closed.
        DecisionCase{"BetweenTheLimits",
                     "opened,safe,unknown",
                     Sky::Unsafe,
                     {},
                     false,
                     60,
                     GuardAction::CloseStarted},
        DecisionCase{
            "AlreadyClosed", kClosedSafe, Sky::Unsafe, {}, false, 120, GuardAction::Nothing},
        DecisionCase{"SafeForever", kOpenSafe, Sky::Safe, {}, false, 300, GuardAction::Nothing},
        DecisionCase{"WatchdogLapsed", kOpenSafe, Sky::Safe, 300, false, 300,
                     GuardAction::CloseStarted},
        DecisionCase{"WatchdogFed", kOpenSafe, Sky::Safe, 300, true, 400, GuardAction::Nothing},
        DecisionCase{"WatchdogWithTheRoofClosed", kClosedSafe, Sky::Safe, 300, false, 400,
                     GuardAction::Nothing}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
        return std::string(info.param.name);
    });

TEST(CloseGuard, WeatherSafeAgainBeforeTheGraceEndsBeginsTheGraceAnew) {
    GuardRig guard;
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(30), GuardAction::Nothing);
    guard.sky(Sky::Safe);
    EXPECT_EQ(guard.lookUntil(40), GuardAction::Nothing);
    // Unsafe again from the look at 41 s on.
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(100), GuardAction::Nothing);
    guard.closeWillRun();
    EXPECT_EQ(guard.look(), GuardAction::CloseStarted);
    EXPECT_EQ(guard.eventsOf(Kind::WeatherUnsafe), 2);
    EXPECT_EQ(guard.eventsOf(Kind::WeatherSafe), 1);
}

TEST(CloseGuard, ARefusedCloseIsToldOnceTriedAtEveryLookAndDoneOnceTheMountIsParked) {
    GuardRig guard;
    guard.atPark.answer({false, ""});
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(60), GuardAction::CloseRefused);
    const std::size_t before = guard.rig.line->commandCount();
    EXPECT_EQ(guard.lookUntil(70), GuardAction::CloseRefused);
    // Tried at each of the ten looks, each time without a word to the controller but the polls.
    EXPECT_EQ(guard.atPark.reads, 11);
    EXPECT_EQ(guard.rig.line->commandsFrom(before), std::vector<std::string>(10, "get#"));
    EXPECT_EQ(guard.eventsOf(Kind::GuardCloseRefused), 1);
    EXPECT_EQ(guard.eventsOf(Kind::MoveRefused), 0);
    const SessionEvent refused = guard.rig.record.events().back();
    EXPECT_EQ(refused.kind, Kind::GuardCloseRefused);
    EXPECT_EQ(refused.who, CloseGuard::kWeatherWho);
    EXPECT_THAT(refused.detail, HasSubstr("the weather sensor has read unsafe for 60 s"));
    EXPECT_THAT(refused.detail, HasSubstr(kMountNotParkedReason));
    GuardState state = guard.guard->state();
    EXPECT_EQ(state.closingFor, "weather");
    EXPECT_EQ(state.refusal, kMountNotParkedReason);
    EXPECT_EQ(state.refusedCloses, 11U);

    guard.atPark.answer({true, ""});
    guard.closeWillRun();
    EXPECT_EQ(guard.look(), GuardAction::CloseStarted);
    EXPECT_EQ(guard.lookUntil(80), GuardAction::Nothing);
    EXPECT_EQ(guard.rig.session->snapshot().roof, RoofPosition::Closed);
    state = guard.guard->state();
    EXPECT_EQ(state.closedFor, "weather");
    EXPECT_EQ(state.closingFor, "");
    EXPECT_EQ(state.refusal, "");
    EXPECT_EQ(guard.eventsOf(Kind::MoveReached), 1);

    // A roof closed for the weather stays closed when the weather clears.
    guard.sky(Sky::Safe);
    EXPECT_EQ(guard.lookUntil(400), GuardAction::Nothing);
    EXPECT_FALSE(guard.sent("open#"));
    EXPECT_EQ(guard.eventsOf(Kind::WeatherSafe), 1);
}

TEST(CloseGuard, AControllerThatSaysUnsafeIsWaitedForWithoutSendingRefusedMoves) {
    GuardRig guard;
    guard.rig.line->answer({ControllerLine::reply("opened,unsafe,not_moving_o")});
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(70), GuardAction::CloseRefused);
    EXPECT_FALSE(guard.sent("close#"));
    EXPECT_FALSE(guard.sent("x#"));
    EXPECT_EQ(guard.eventsOf(Kind::GuardCloseRefused), 1);
    EXPECT_EQ(guard.guard->state().refusal,
              "the controller reports the roof unsafe: it said \"opened,unsafe,not_moving_o\"");

    guard.closeWillRun();
    EXPECT_EQ(guard.look(), GuardAction::CloseStarted);
    EXPECT_EQ(guard.lookUntil(80), GuardAction::Nothing);
    EXPECT_EQ(guard.guard->state().closedFor, "weather");
}

TEST(CloseGuard, AStopDuringItsCloseGoesOutAtOnceAndTheGuardHoldsOffUntilTheWeatherClears) {
    GuardRig guard;
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(59), GuardAction::Nothing);
    guard.closeWillRun();
    ASSERT_EQ(guard.look(), GuardAction::CloseStarted);
    const std::size_t before = guard.rig.line->commandCount();

    EXPECT_TRUE(guard.rig.session->stop("client 9").sent());
    EXPECT_THAT(guard.rig.line->commandsFrom(before), ElementsAre("x#", "y#"));

    // Where the stop left the roof: short of both limits. The guard does not drive it again.
    guard.rig.line->answer({ControllerLine::reply("opened,safe,unknown")});
    EXPECT_EQ(guard.lookUntil(200), GuardAction::HeldOff);
    EXPECT_THAT(guard.rig.line->commandsFrom(before), Not(Contains("close#")));
    EXPECT_EQ(guard.eventsOf(Kind::GuardHeldOff), 1);
    EXPECT_TRUE(guard.guard->state().heldOff);

    // A new spell of bad weather is a new cause to close.
    guard.sky(Sky::Safe);
    EXPECT_EQ(guard.lookUntil(210), GuardAction::Nothing);
    EXPECT_FALSE(guard.guard->state().heldOff);
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(270), GuardAction::Nothing);
    guard.closeWillRun();
    EXPECT_EQ(guard.look(), GuardAction::CloseStarted);
}

// A jammed roof is not driven again and again: closes that end short without a stop are tried
// three times in a row, then the guard holds off until the weather clears.
TEST(CloseGuard, ClosesThatKeepEndingShortAreTriedThreeTimesThenHeldOff) {
    constexpr const char* kBetween = "opened,safe,unknown";
    GuardRig guard;
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(59), GuardAction::Nothing);
    guard.rig.line->answer({ControllerLine::reply(kOpenSafe), ControllerLine::reply(kOpenSafe),
                            ControllerLine::reply(kClosing), ControllerLine::reply(kBetween)});
    int closesStarted = 0;
    GuardAction last = GuardAction::Nothing;
    for (int look = 0; look < 600 && last != GuardAction::HeldOff; ++look) {
        last = guard.look();
        if (last != GuardAction::CloseStarted) continue;
        ++closesStarted;
        // Each close moves the roof a little, and it comes to rest short of the closed limit.
        guard.rig.line->answer({ControllerLine::reply(kClosing), ControllerLine::reply(kBetween)});
    }
    ASSERT_EQ(last, GuardAction::HeldOff);
    EXPECT_EQ(closesStarted, CloseGuard::kMostClosesEndedShort);
    EXPECT_EQ(guard.eventsOf(Kind::GuardHeldOff), 1);
    EXPECT_THAT(guard.rig.record.events().back().detail,
                HasSubstr("its close ended short of the closed limit 3 times in a row"));
    EXPECT_TRUE(guard.guard->state().heldOff);

    const auto closesSent = [&guard] {
        const std::vector<std::string> sent = guard.commandsSinceStart();
        return std::count(sent.begin(), sent.end(), std::string("close#"));
    };
    EXPECT_EQ(closesSent(), CloseGuard::kMostClosesEndedShort);
    // Two minutes more of bad weather drive it no more.
    const int heldOffAt = static_cast<int>(
        std::chrono::duration_cast<seconds>(guard.rig.clock.now() - guard.began).count());
    EXPECT_EQ(guard.lookUntil(heldOffAt + 120), GuardAction::HeldOff);
    EXPECT_EQ(closesSent(), CloseGuard::kMostClosesEndedShort);
}

TEST(CloseGuard, TheWatchdogTellsItsLapseOnceAndAClientsRequestEndsIt) {
    GuardSetup setup;
    setup.weather = false;
    setup.watchdogSeconds = 120;
    GuardRig guard(setup);
    guard.atPark.answer({false, ""});
    EXPECT_EQ(guard.lookUntil(130), GuardAction::CloseRefused);
    EXPECT_EQ(guard.eventsOf(Kind::WatchdogLapsed), 1);
    EXPECT_EQ(guard.eventsOf(Kind::GuardCloseRefused), 1);
    EXPECT_THAT(guard.rig.record.events().back().detail,
                HasSubstr("no client has sent a request for 120 s"));

    guard.lastRequest = guard.rig.clock.now();
    EXPECT_EQ(guard.lookUntil(200), GuardAction::Nothing);
    EXPECT_EQ(guard.guard->state().closingFor, "");
    EXPECT_FALSE(guard.sent("close#"));
}

TEST(CloseGuard, ARoofThatIsNotLinkedIsLinkedToBeClosed) {
    GuardSetup setup;
    setup.linked = false;
    GuardRig guard(setup);
    guard.sky(Sky::Unsafe);
    EXPECT_EQ(guard.lookUntil(59), GuardAction::Nothing);
    EXPECT_TRUE(guard.rig.line->commands().empty());
    guard.rig.line->answer({ControllerLine::reply(kOpenSafe), ControllerLine::reply(kOpenSafe),
                            ControllerLine::reply(kClosing), ControllerLine::reply(kClosedSafe)});
    EXPECT_EQ(guard.look(), GuardAction::CloseStarted);
    EXPECT_THAT(guard.rig.line->commands(), ElementsAre("get#", "get#", "close#"));
    // The link tells where the roof stood before the guard's close.
    EXPECT_THAT(guard.rig.record.kinds(),
                ElementsAre(Kind::WeatherUnsafe, Kind::LinkMade, Kind::SafetyChanged,
                            Kind::RoofChanged, Kind::MoveAsked, Kind::MoveStarted));
    EXPECT_EQ(guard.rig.record.events()[1].who, CloseGuard::kWeatherWho);
}

TEST(CloseGuard, ASensorThatNeverAnswersCountsFromTheGuardsStart) {
    GuardRig guard;
    EXPECT_EQ(guard.lookUntil(59), GuardAction::Nothing);
    guard.closeWillRun();
    EXPECT_EQ(guard.look(), GuardAction::CloseStarted);
    // No reading ever came: nothing to tell as a spell, only the close.
    EXPECT_EQ(guard.eventsOf(Kind::WeatherUnsafe), 0);
    EXPECT_EQ(guard.guard->state().weather, "unknown");
}

}  // namespace

}  // namespace yorl
