/*
 * Each look() takes one step. It turns the weather and client readings into spells of time, picks
 * the cause that is due, and then finds the roof closed, waits for a close under way, holds off,
 * is refused, or starts a close through the session. What lasts from look to look is in plain
 * members without a lock, so looks must not overlap. state_ is the copy for other threads, guarded
 * by stateMutex_, which is released before any call into the session.
 */
#include "CloseGuard.h"

#include <algorithm>
#include <utility>

#include "RoofDirection.h"
#include "RoofSession.h"
#include "RoofStatus.h"
#include "SessionWording.h"
#include "ShownText.h"

namespace yorl {

namespace {

using Kind = SessionEvent::Kind;

double secondsBetween(SessionClock::TimePoint from, SessionClock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// The direction is compared by address: it must point to kCloseRoof itself, not to a copy.
bool closing(const SessionSnapshot& shot) {
    return shot.move && shot.move->direction == &kCloseRoof;
}

// Only a status reply read since the last stop, and lately, says that the roof rests closed.
bool confirmedClosed(const SessionSnapshot& shot) {
    // A reply with no known age confirms nothing, and the guard then goes on as if the roof were
    // open.
    return shot.linked && shot.roof == RoofPosition::Closed && !shot.moving &&
           !shot.replyBeforeStop && shot.replyAgeSeconds &&
           *shot.replyAgeSeconds <= CloseGuard::kFreshReplySeconds;
}

}  // namespace

// started_ stands in for the last client request until one comes, so that a server nobody ever
// calls still lapses.
CloseGuard::CloseGuard(RoofSession& session, SessionClock& clock, Settings settings)
    : session_(session), clock_(clock), settings_(std::move(settings)), started_(clock.now()) {
    state_.weatherWatched = settings_.weatherGrace.has_value();
    state_.watchdogSet = settings_.watchdog.has_value();
    // Until its first reading comes the sensor counts as unread since the guard began.
    if (settings_.weatherGrace) weatherNotSafeSince_ = started_;
}

const char* CloseGuard::causeName(Cause cause) {
    return cause == Cause::Weather ? "weather" : cause == Cause::Watchdog ? "watchdog" : "";
}

// Any cause but Weather gives the watchdog's name, so callers pass a cause that is due, not None.
const char* CloseGuard::causeWho(Cause cause) {
    return cause == Cause::Weather ? kWeatherWho : kWatchdogWho;
}

// Reads the spells that this look has already brought up to date, so it is called after
// followWeather() and after lastRequest_ is set.
std::string CloseGuard::causeText(Cause cause, SessionClock::TimePoint now) const {
    if (cause == Cause::Watchdog) {
        return "no client has sent a request for " +
               secondsText(secondsBetween(lastRequest_.value_or(started_), now), 0);
    }
    const std::string spell =
        secondsText(secondsBetween(weatherNotSafeSince_.value_or(now), now), 0);
    if (lastSky_ == WeatherReading::Sky::Unsafe)
        return "the weather sensor has read unsafe for " + spell;
    return "the weather sensor has not been read for " + spell +
           (lastProblem_.empty() ? "" : " (" + lastProblem_ + ")");
}

void CloseGuard::followWeather(const GuardReadings& readings, SessionClock::TimePoint now) {
    if (!settings_.weatherGrace) return;
    const WeatherReading judged = weatherAt(readings.weather, now);
    const WeatherReading::Sky sky = judged.sky;
    const std::string& problem = judged.problem;
    // The spell counts from the judged time, not from this look, and never from the future. Judged
    // at 10 s and seen at 12 s, with a grace of 30 s, it is due at 40 s.
    const SessionClock::TimePoint since = std::min(now, judged.at);
    lastSky_ = sky;
    lastProblem_ = problem;
    if (sky == WeatherReading::Sky::Safe) {
        // Safe is told only when the start of the spell was told, so that the two events come in
        // pairs.
        if (weatherTold_)
            session_.report(Kind::WeatherSafe, kWeatherWho, "the weather sensor reads safe again");
        weatherTold_ = false;
        weatherNotSafeSince_.reset();
        if (heldOffFor_ == Cause::Weather) heldOffFor_.reset();
        return;
    }
    // Set only when empty: a sensor that goes from unsafe to unreadable and back stays in one
    // spell, and its grace is not begun again.
    if (!weatherNotSafeSince_) weatherNotSafeSince_ = since;
    // A spell is told once, at its first reading; a sensor not yet read at the start is no news.
    if (!weatherTold_ && readings.weather) {
        weatherTold_ = true;
        session_.report(
            Kind::WeatherUnsafe, kWeatherWho,
            std::string(sky == WeatherReading::Sky::Unsafe
                            ? "the weather sensor reads unsafe"
                            : "the weather sensor could not be read: " + printableText(problem)) +
                "; the roof is closed once that has lasted " +
                secondsText(std::chrono::duration<double>(*settings_.weatherGrace).count(), 0));
    }
}

GuardAction CloseGuard::look(const GuardReadings& readings) {
    const SessionClock::TimePoint now = clock_.now();
    followWeather(readings, now);
    bool watchdogDue = false;
    if (settings_.watchdog) {
        const SessionClock::TimePoint last = readings.lastClientRequest.value_or(started_);
        // A client's request ends the lapse, and a hold for it.
        if (lastRequest_ && last != *lastRequest_) {
            watchdogTold_ = false;
            if (heldOffFor_ == Cause::Watchdog) heldOffFor_.reset();
        }
        lastRequest_ = last;
        watchdogDue = now - last >= *settings_.watchdog;
    }
    const bool weatherDue = settings_.weatherGrace && weatherNotSafeSince_ &&
                            now - *weatherNotSafeSince_ >= *settings_.weatherGrace;
    // When both are due the weather is the cause, and the events, the state and the close carry
    // its name.
    const Cause cause = weatherDue ? Cause::Weather : watchdogDue ? Cause::Watchdog : Cause::None;
    const SessionSnapshot shot = session_.snapshot();
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        state_.weather = readings.weather ? skyName(lastSky_) : "unknown";
        state_.weatherProblem = lastSky_ == WeatherReading::Sky::Unreadable ? lastProblem_ : "";
        state_.weatherNotSafeSeconds.reset();
        if (weatherNotSafeSince_)
            state_.weatherNotSafeSeconds = secondsBetween(*weatherNotSafeSince_, now);
        if (lastRequest_) state_.clientsQuietSeconds = secondsBetween(*lastRequest_, now);
    }
    // Ends an episode: the count of short closes and the last refusal are cleared, so that the
    // same reason is told again next time. An empty closedFor leaves the previous one standing.
    const auto settle = [this](const std::string& closedFor) {
        closing_ = false;
        closesEndedShort_ = 0;
        const std::lock_guard<std::mutex> lock(stateMutex_);
        if (!closedFor.empty()) state_.closedFor = closedFor;
        state_.closingFor.clear();
        state_.refusal.clear();
        state_.heldOff = heldOffFor_.has_value();
    };
    if (cause == Cause::None) {
        heldOffFor_.reset();
        settle("");
        return GuardAction::Nothing;
    }
    // The cause is recorded only if the guard's own close was under way; a roof that others closed
    // changes nothing there. A hold stays in force, so a roof reopened in the same spell is still
    // left alone.
    if (confirmedClosed(shot)) {
        settle(closing_ ? causeName(cause) : "");
        return GuardAction::Nothing;
    }
    // A hold for the watchdog does not keep the weather from closing the roof. A hold for the
    // weather, which ranks first, also covers a lapsed watchdog for as long as the weather is due.
    if (heldOffFor_ == cause) return GuardAction::HeldOff;
    const std::string why = causeText(cause, now);
    if (cause == Cause::Watchdog && !watchdogTold_) {
        watchdogTold_ = true;
        session_.report(Kind::WatchdogLapsed, kWatchdogWho,
                        why + " and the roof is not closed: closing it");
    }
    // A close begun at an earlier look either still runs, and is left to, or has ended without the
    // roof confirmed closed. A changed count of stops means that someone wanted it stopped, which
    // the guard respects at once.
    if (closing_) {
        if (closing(shot)) return GuardAction::Nothing;
        closing_ = false;
        if (shot.stopsAsked != stopsAtClose_) {
            return holdOff(cause, "a stop was asked for during the guard's close");
        }
        // Only settle() sets the count back to zero, so refusals between two tries do not hide
        // that the closes keep failing.
        if (++closesEndedShort_ >= kMostClosesEndedShort) {
            return holdOff(cause, "its close ended short of the closed limit " +
                                      std::to_string(closesEndedShort_) + " times in a row");
        }
    }
    // Someone else's close under way is left to run.
    if (closing(shot)) return GuardAction::Nothing;
    if (!shot.linked) {
        // Between tries the look returns without counting or telling a refusal. Once linked, the
        // same look goes on to the close.
        if (nextLinkTry_ && now < *nextLinkTry_) return GuardAction::CloseRefused;
        const LinkReport link = session_.link(causeWho(cause));
        if (!link.linked()) {
            nextLinkTry_ = now + kLinkRetry;
            return refused(cause, "the roof could not be linked: " + link.sentence, now);
        }
        nextLinkTry_.reset();
    }
    // The first gate that refuses decides, and those after it are not asked.
    for (MoveGate* gate : settings_.moveGates) {
        if (const std::optional<std::string> refusal = gate->refusal(kCloseRoof)) {
            return refused(cause, *refusal, now);
        }
    }
    // Taken anew, since linking may have changed the session since the first snapshot. Its count
    // of stops must be read before the move starts: a stop asked right after the start then shows
    // as a change at a later look.
    const SessionSnapshot before = session_.snapshot();
    // A controller that lately said unsafe would refuse the close: the guard waits for a poll to
    // read it safe rather than send a refused move each time.
    if (before.safety == SafetyWord::Unsafe && before.replyAgeSeconds &&
        *before.replyAgeSeconds <= kFreshReplySeconds) {
        return refused(cause, unsafeReason(RoofStatus::fromReply(before.reply)), now);
    }
    const MoveStart start =
        session_.startMove(kCloseRoof, causeWho(cause), settings_.closeTimeoutSeconds);
    if (!start.started()) {
        return refused(cause, start.reason + (start.stop ? "; " + start.stop->sentence() : ""),
                       now);
    }
    // Set only after a start that succeeded; after a refused one it stays false, and the next look
    // tries afresh.
    closing_ = true;
    stopsAtClose_ = before.stopsAsked;
    const std::lock_guard<std::mutex> lock(stateMutex_);
    state_.closingFor = causeName(cause);
    state_.refusal.clear();
    return GuardAction::CloseStarted;
}

GuardAction CloseGuard::refused(Cause cause, const std::string& why, SessionClock::TimePoint now) {
    bool news = false;
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        ++state_.refusedCloses;
        state_.closingFor = causeName(cause);
        // Ten looks refused for one reason count ten refusals but make one event. A reason that
        // changes and changes back is told each time.
        news = state_.refusal != why;
        state_.refusal = why;
    }
    // Told once for each new reason: the guard tries again at every look.
    if (news) {
        session_.report(Kind::GuardCloseRefused, causeWho(cause),
                        causeText(cause, now) + ": the close was refused: " + why +
                            "; it is tried again at every poll");
    }
    return GuardAction::CloseRefused;
}

GuardAction CloseGuard::holdOff(Cause cause, const std::string& why) {
    heldOffFor_ = cause;
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        state_.heldOff = true;
        state_.closingFor.clear();
    }
    session_.report(Kind::GuardHeldOff, causeWho(cause),
                    why + ": the roof is not closed, and the " + causeName(cause) +
                        " guard closes it no more until " +
                        (cause == Cause::Weather ? "the weather sensor reads safe again"
                                                 : "a client sends a request"));
    return GuardAction::HeldOff;
}

// Returns a copy made under the lock, so that a caller on another thread sees no half-written
// strings while a look runs.
GuardState CloseGuard::state() const {
    const std::lock_guard<std::mutex> lock(stateMutex_);
    return state_;
}

}  // namespace yorl
