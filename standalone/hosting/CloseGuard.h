#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MoveGate.h"
#include "NumberRange.h"
#include "SessionClock.h"
#include "WeatherReading.h"

namespace yorl {

class RoofSession;
struct SessionSnapshot;

// What the guards read, handed to each look.
struct GuardReadings {
    // The sensor's latest reading; none before its first read ended.
    std::optional<WeatherReading> weather;
    // When a client last sent a request; none when the watchdog is not set.
    std::optional<SessionClock::TimePoint> lastClientRequest;
};

// What a host shows of the guards.
struct GuardState {
    bool weatherWatched = false;
    std::string weather = "unknown";  // skyName of the last reading, "unknown" before one
    std::string weatherProblem;       // why the last reading failed
    // How long the sensor has read other than safe; none while it reads safe.
    std::optional<double> weatherNotSafeSeconds;
    bool watchdogSet = false;
    std::optional<double> clientsQuietSeconds;  // since the last client request
    // What the guard is closing the roof for now, or last closed it for: "weather", "watchdog",
    // or empty.
    std::string closingFor;
    std::string closedFor;
    std::string refusal;  // why its last close was refused; empty since one started
    std::uint64_t refusedCloses = 0;
    // A stop came during its close, or its closes kept ending short: it closes no more until
    // what made it close is over.
    bool heldOff = false;
};

// What one look did.
enum class GuardAction {
    Nothing,       // no cause to close, the roof stands confirmed closed, or a close is under way
    CloseStarted,  // the guard started closing the roof
    CloseRefused,  // the guard would close the roof and could not; it tries again at the next look
    HeldOff,       // the guard would close the roof and holds off since a stop came
};

// The roof's two guards that close it by themselves: the weather, when the sensor reads unsafe
// or cannot be read for the grace time, and the watchdog, when no client has asked anything for
// its time, each while the roof is anywhere but confirmed closed by a fresh status reply. A host
// calls look at every poll period, from a thread of its own: a look may link the roof, ask the
// move gate and start the close, each of which may wait on the line or the mount.
//
// A refused close is tried again at every look, and told once for each new reason as a
// GuardCloseRefused event; a close that a stop ended is not tried again until the weather reads
// safe or a client asks something, since whoever stopped it may have seen what the guard cannot.
// The guard never opens the roof.
class CloseGuard {
public:
    struct Settings {
        // The weather's grace time; none when no sensor is watched.
        std::optional<std::chrono::milliseconds> weatherGrace;
        // The watchdog's time; none when it is not set.
        std::optional<std::chrono::milliseconds> watchdog;
        double closeTimeoutSeconds = 120.0;
        // Each asked before every close, so that a refusal sends nothing and floods no events.
        std::vector<MoveGate*> moveGates;
    };
    // The times a host takes for the grace and the watchdog.
    static constexpr NumberRange kWeatherGraceSeconds{0.0, 3600.0};
    static constexpr NumberRange kWatchdogSeconds{1.0, 86400.0};
    static constexpr const char* kWeatherWho = "weather guard";
    static constexpr const char* kWatchdogWho = "watchdog";
    // A reply this old or older no longer confirms the roof closed: idle polls come each second.
    static constexpr double kFreshReplySeconds = 5.0;
    // How soon a link that failed for a close is tried again.
    static constexpr std::chrono::seconds kLinkRetry{30};
    // Closes that end short of the closed limit without a stop before the guard holds off: a
    // jammed roof is not driven again and again.
    static constexpr int kMostClosesEndedShort = 3;

    // The session and the clock must outlive the guard.
    CloseGuard(RoofSession& session, SessionClock& clock, Settings settings);

    GuardAction look(const GuardReadings& readings);
    // From any thread.
    GuardState state() const;

private:
    enum class Cause { None, Weather, Watchdog };

    void followWeather(const GuardReadings& readings, SessionClock::TimePoint now);
    GuardAction refused(Cause cause, const std::string& why, SessionClock::TimePoint now);
    GuardAction holdOff(Cause cause, const std::string& why);
    std::string causeText(Cause cause, SessionClock::TimePoint now) const;
    static const char* causeName(Cause cause);
    static const char* causeWho(Cause cause);

    RoofSession& session_;
    SessionClock& clock_;
    const Settings settings_;

    // Since when the sensor has read other than safe.
    const SessionClock::TimePoint started_;
    std::optional<SessionClock::TimePoint> weatherNotSafeSince_;
    WeatherReading::Sky lastSky_ = WeatherReading::Sky::Unreadable;
    std::string lastProblem_;
    bool weatherTold_ = false;
    std::optional<SessionClock::TimePoint> lastRequest_;
    bool watchdogTold_ = false;
    // The cause whose closes the guard holds off, after a stop or closes that ended short.
    std::optional<Cause> heldOffFor_;
    bool closing_ = false;
    std::uint64_t stopsAtClose_ = 0;
    int closesEndedShort_ = 0;
    std::optional<SessionClock::TimePoint> nextLinkTry_;

    mutable std::mutex stateMutex_;
    GuardState state_;
};

}  // namespace yorl
