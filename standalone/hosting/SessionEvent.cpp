/*
 * Turns event kinds into fixed words and passes one session's events on to several observers. The
 * passing on is a plain loop on the caller's thread, in list order, so a slow observer delays
 * those after it and the caller too.
 */
#include "SessionEvent.h"

#include <utility>

namespace yorl {

const char* eventKindName(SessionEvent::Kind kind) {
    using Kind = SessionEvent::Kind;
    // There is no default case, so a compiler with switch warnings on can point out a Kind added
    // without a word here.
    switch (kind) {
        case Kind::LinkMade:
            return "link-made";
        case Kind::LinkFailed:
            return "link-failed";
        case Kind::LinkEnded:
            return "link-ended";
        case Kind::MoveAsked:
            return "move-asked";
        case Kind::MoveStarted:
            return "move-started";
        case Kind::MoveRefused:
            return "move-refused";
        case Kind::MoveReached:
            return "move-reached";
        case Kind::MoveStoppedShort:
            return "move-stopped-short";
        case Kind::MoveTimedOut:
            return "move-timed-out";
        case Kind::UnsafeDuringMove:
            return "unsafe-during-move";
        case Kind::PollFailed:
            return "poll-failed";
        case Kind::StopAsked:
            return "stop-asked";
        case Kind::StopSent:
            return "stop-sent";
        case Kind::StopFailed:
            return "stop-failed";
        case Kind::LinkLost:
            return "link-lost";
        case Kind::LinkRegained:
            return "link-regained";
        case Kind::WeatherUnsafe:
            return "weather-unsafe";
        case Kind::WeatherSafe:
            return "weather-safe";
        case Kind::WatchdogLapsed:
            return "watchdog-lapsed";
        case Kind::GuardCloseRefused:
            return "guard-close-refused";
        case Kind::GuardHeldOff:
            return "guard-held-off";
        case Kind::SafetyChanged:
            return "safety-changed";
        case Kind::RoofChanged:
            return "roof-changed";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

// The pointers are kept, not owned: an observer has to stay alive for as long as events may still
// be passed through here.
SessionObservers::SessionObservers(std::vector<SessionObserver*> observers)
    : observers_(std::move(observers)) {}

void SessionObservers::sessionEvent(const SessionEvent& event) {
    for (SessionObserver* observer : observers_) {
        if (observer != nullptr) observer->sessionEvent(event);
    }
}

}  // namespace yorl
