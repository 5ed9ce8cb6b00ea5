/*
 * Serves several devices and the server itself over one roof link: it passes links, moves and
 * stops to the session and turns the reports into outcomes for clients. Requests that may link or
 * move the roof run one at a time under actMutex_, then call afterCall, which updates the view and
 * wakes the poller. The poller thread polls a linked roof when due and otherwise tries to link
 * again while something holds the link. An optional guard thread looks at the weather and at
 * client silence and can close the roof. Where actMutex_ and pollerMutex_ are both needed,
 * actMutex_ is taken first.
 */
#include "RoofService.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "RoofDirection.h"
#include "RoofSafety.h"

namespace yorl {

namespace {

constexpr char kEnding[] = "the server is ending";
// How long a poller whose poll gave way waits at most for the stop's end before it looks again.
constexpr std::chrono::seconds kLookAgainAfterGivingWay{1};

std::unique_ptr<WeatherWatch> weatherWatchFor(const RoofService::Settings& settings,
                                              SessionClock& clock) {
    if (settings.weather == nullptr) return nullptr;
    return std::make_unique<WeatherWatch>(*settings.weather, clock);
}

std::unique_ptr<WeatherGate> weatherGateOver(const WeatherWatch* watch, SessionClock& clock) {
    if (watch == nullptr) return nullptr;
    // The gate reads through a bare pointer, so the watch must outlive it; the header declares the
    // watch first, which makes it end last.
    return std::make_unique<WeatherGate>([watch] { return watch->latest(); }, clock);
}

// Unset guards are dropped and the order is kept: no weather sensor and a mount give a set of one.
std::vector<MoveGate*> gatesOf(std::initializer_list<MoveGate*> gates) {
    std::vector<MoveGate*> set;
    for (MoveGate* gate : gates) {
        if (gate != nullptr) set.push_back(gate);
    }
    return set;
}

RoofSession::Settings sessionSettings(const RoofService::Settings& settings,
                                      const std::vector<MoveGate*>& moveGates) {
    RoofSession::Settings session;
    session.host = RoofService::kServerWho;
    session.portForThisRunOnly = settings.portForThisRunOnly;
    // The server runs one move after another, each begun with no stop asked for.
    session.clearsAnsweredStops = true;
    // The poller makes again a link that is lost while something holds it.
    session.failedPollsForLinkLost = RoofService::kFailedPollsForLinkLost;
    session.moveGates = moveGates;
    return session;
}

}  // namespace

// Members are built in the order the header declares them, and later ones read earlier ones:
// settings_, clock_ and moveGates_ must stand before session_, or it would be given members not
// yet built.
RoofService::RoofService(HostedDriver& driver, Settings settings, Journal* journal)
    : settings_(std::move(settings)),
      pollPeriod_(RoofSession::Settings{}.idlePollInterval),
      journal_(journal),
      observers_({journal, settings_.observer}),
      weatherWatch_(weatherWatchFor(settings_, clock_)),
      weatherGate_(weatherGateOver(weatherWatch_.get(), clock_)),
      moveGates_(gatesOf({weatherGate_.get(), settings_.mountGate})),
      session_(driver, stopRequest_, clock_, sessionSettings(settings_, moveGates_), &observers_) {
    // Set before the poller starts, so without its lock; a back-off due now makes the poller's
    // first pass try the link at once.
    if (settings_.holdsLink) {
        holders_.insert(LinkHolder::Server);
        backoff_.startAt(clock_.now());
    }
    poller_ = std::thread([this] { pollLoop(); });
    if (settings_.weather != nullptr || settings_.watchdog) {
        CloseGuard::Settings guard;
        if (weatherWatch_) guard.weatherGrace = settings_.weatherGrace;
        guard.watchdog = settings_.watchdog;
        guard.closeTimeoutSeconds = settings_.moveTimeoutSeconds;
        guard.moveGates = moveGates_;
        // The watchdog counts from here until a client is first heard; the initial 0 would read as
        // the clock's epoch.
        lastRequest_ = clock_.now().time_since_epoch().count();
        closeGuard_ = std::make_unique<CloseGuard>(session_, clock_, guard);
        guardThread_ = std::thread([this] { guardLoop(); });
    }
}

RoofService::~RoofService() {
    shutdown();
}

RoofOutcome RoofService::connect(LinkHolder device, const std::string& who) {
    const std::lock_guard<std::mutex> acting(actMutex_);
    if (ending_) return {RoofOutcome::Kind::Failed, kEnding};
    // Nothing goes to the line for a roof that is linked already.
    const LinkReport report = session_.link(who);
    // A failed link adds no holder, so the poller makes no later attempt on behalf of a device
    // that did not hold the link already.
    if (report.linked()) {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        holders_.insert(device);
    }
    afterCall();
    return linkOutcome(report);
}

RoofOutcome RoofService::disconnect(LinkHolder device, const std::string& who) {
    const std::lock_guard<std::mutex> acting(actMutex_);
    bool heldStill = false;
    {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        holders_.erase(device);
        heldStill = !holders_.empty();
    }
    std::optional<StopReport> stopped;
    // With the dome and the switch connected, the dome's leaving keeps the link, so a move has to
    // be stopped here; if the dome was the last holder, the unlink below does it.
    if (device == LinkHolder::Dome && heldStill && session_.moveInProgress()) {
        stopped = session_.stop(who);
    }
    // The unlink stops a move in progress itself; only the dome's can have started one.
    if (!heldStill) stopped = session_.unlink(who);
    afterCall();
    if (stopped && !stopped->sent()) return {RoofOutcome::Kind::Failed, stopped->sentence()};
    return {};
}

bool RoofService::connected(LinkHolder device) const {
    {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        // A held link that is lost reads as not connected until it is made again, though the
        // device stays a holder.
        if (holders_.count(device) == 0) return false;
    }
    return session_.linked();
}

RoofOutcome RoofService::open(const std::string& who) {
    return startMove(kOpenRoof, who);
}

RoofOutcome RoofService::close(const std::string& who) {
    return startMove(kCloseRoof, who);
}

RoofOutcome RoofService::startMove(const RoofDirection& direction, const std::string& who) {
    const std::lock_guard<std::mutex> acting(actMutex_);
    // shutdown raises ending_ before it waits for actMutex_, so a request either sees it here or
    // has started its move before the final unlink, which stops it.
    if (ending_) return {RoofOutcome::Kind::Failed, kEnding};
    // The session takes the move in hand before it answers, so that a client's first look
    // already reads it.
    const MoveStart start = session_.startMove(direction, who, settings_.moveTimeoutSeconds);
    afterCall();
    return moveOutcome(start);
}

RoofOutcome RoofService::stop(const std::string& who) {
    const std::optional<StopReport> report = session_.stopIfLinked(who);
    // The look that reads where the roof came to rest is due at once.
    afterCall();
    return stopOutcome(report);
}

RoofOutcome RoofService::setPort(const std::string& name) {
    if (const std::optional<std::string> problem = session_.setPort(name)) {
        return {RoofOutcome::Kind::Failed, *problem};
    }
    return {};
}

void RoofService::shutdown() {
    // Raised before any lock is taken, so that requests queued on actMutex_ are refused as they
    // get it.
    ending_ = true;
    // The roof stops first, without waiting for a poll or a request in flight.
    if (session_.moveInProgress()) (void)session_.stop(kServerWho);
    {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        pollerEnding_ = true;
    }
    pollerWake_.notify_all();
    // Both threads are joined before actMutex_ is taken below, since relink and guardLoop lock it
    // and could otherwise never finish.
    if (poller_.joinable()) poller_.join();
    {
        const std::lock_guard<std::mutex> lock(guardMutex_);
        guardEnding_ = true;
    }
    guardWake_.notify_all();
    if (guardThread_.joinable()) guardThread_.join();
    // A link or a move that a client was starting as the end came is over once this is held,
    // and none starts after it: the unlink stops a move it left.
    const std::lock_guard<std::mutex> acting(actMutex_);
    (void)session_.unlink(kServerWho);
}

RoofSnapshot RoofService::snapshot() const {
    // One session snapshot feeds the view, the move time and the safety words, so that they speak
    // of the same moment.
    const SessionSnapshot session = session_.snapshot();
    RoofSnapshot shot;
    {
        const std::lock_guard<std::mutex> view(viewMutex_);
        shot = view_.show(session);
    }
    if (session.move) shot.moveSeconds = session.move->elapsedSeconds;
    shot.moveTimeoutSeconds = settings_.moveTimeoutSeconds;
    const RoofSafety safety = roofSafety(session, pollPeriod_);
    shot.openAtRest = safety.openAtRest;
    shot.mayMove = safety.mayMove;
    if (journal_ != nullptr) shot.journalProblem = journal_->problem();
    if (settings_.mountGate != nullptr) {
        shot.guards.mountWatched = true;
        if (const std::optional<AlpacaFlag> atPark = settings_.mountGate->lastReading()) {
            shot.guards.mountParked = atPark->value;
            shot.guards.mountProblem = atPark->problem;
        }
    }
    if (closeGuard_) {
        shot.guards.guard = closeGuard_->state();
        if (settings_.weather != nullptr) {
            shot.guards.weatherGraceSeconds =
                std::chrono::duration<double>(settings_.weatherGrace).count();
        }
        if (settings_.watchdog) {
            shot.guards.watchdogSeconds =
                std::chrono::duration<double>(*settings_.watchdog).count();
        }
    }
    return shot;
}

std::string RoofService::journalLinesSince(std::int64_t utcMs) const {
    if (journal_ == nullptr) return "[]";
    return journal_->recentLinesSince(utcMs);
}

void RoofService::noteClientRequest() {
    // Kept as a bare tick count in an atomic, so that request threads take no lock; guardLoop
    // builds the time point again from it.
    lastRequest_ = clock_.now().time_since_epoch().count();
}

void RoofService::guardLoop() {
    std::unique_lock<std::mutex> lock(guardMutex_);
    while (!guardEnding_) {
        guardWake_.wait_for(lock, pollPeriod_, [this] { return guardEnding_; });
        if (guardEnding_) break;
        // The look may take long, and shutdown needs guardMutex_ to set guardEnding_, so the lock
        // is released meanwhile.
        lock.unlock();
        GuardReadings readings;
        if (weatherWatch_) readings.weather = weatherWatch_->latest();
        if (settings_.watchdog) {
            readings.lastClientRequest =
                SessionClock::TimePoint(SessionClock::TimePoint::duration(lastRequest_.load()));
        }
        {
            // No close starts after the end.
            const std::lock_guard<std::mutex> acting(actMutex_);
            if (!ending_) {
                if (closeGuard_->look(readings) != GuardAction::Nothing) afterCall();
            }
        }
        lock.lock();
    }
}

// The caller must hold neither viewMutex_ nor pollerMutex_, since both are locked here, one after
// the other. The view is updated before the poller is woken.
void RoofService::afterCall() {
    {
        const std::lock_guard<std::mutex> view(viewMutex_);
        view_.note(session_.snapshot());
    }
    {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        ++wakes_;
    }
    pollerWake_.notify_all();
}

void RoofService::pollLoop() {
    std::unique_lock<std::mutex> lock(pollerMutex_);
    // The time the last poll was due: a poll that leaves it as it was gave way to a stop, and the
    // next waits for that stop, whose end makes the look after it due, rather than spin.
    std::optional<SessionClock::TimePoint> polledFor;
    while (!pollerEnding_) {
        // wakes_ is read before the due time, and the lock is held until a wait begins: a call
        // that changes the due time afterwards then raises the count, and the wait ends.
        const std::uint64_t seen = wakes_;
        const auto woken = [this, seen] { return pollerEnding_ || wakes_ != seen; };
        const SessionClock::TimePoint due = session_.nextPollDue();
        if (!session_.linked()) {
            if (holders_.empty()) {
                pollerWake_.wait(lock, woken);
            } else if (clock_.now() < backoff_.due()) {
                pollerWake_.wait_until(lock, backoff_.due(), woken);
            } else {
                lock.unlock();
                relink();
                lock.lock();
            }
            continue;
        }
        if (polledFor == due) {
            (void)pollerWake_.wait_for(lock, kLookAgainAfterGivingWay, woken);
            // Cleared so that the next pass polls again even if the due time has not changed.
            polledFor.reset();
            continue;
        }
        if (clock_.now() < due) {
            pollerWake_.wait_until(lock, due, woken);
            continue;
        }
        // Unlocked because a poll may wait on the line, and because afterCall locks pollerMutex_
        // itself.
        lock.unlock();
        const PollReport report = session_.poll();
        afterCall();
        lock.lock();
        polledFor = due;
        if (report.linkLost) {
            // Starts the waits afresh, so that a link lost after long trouble is tried again in 1
            // s, not 60.
            backoff_.lostAt(clock_.now());
            if (!holders_.empty()) {
                lock.unlock();
                tell(report.problem + "; the link was lost, the next attempt in " +
                     std::to_string(RelinkBackoff::kFirstWait.count() / 1000) + " s");
                lock.lock();
            }
        }
    }
}

void RoofService::relink() {
    const std::lock_guard<std::mutex> acting(actMutex_);
    {
        // A last disconnect, or the end, may have come since the poller looked.
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        if (ending_ || holders_.empty() || pollerEnding_) return;
    }
    const LinkReport report = session_.link(kServerWho);
    afterCall();
    if (report.linked()) {
        tell(std::string(report.regained ? "linked again" : "linked") + " to the controller on " +
             session_.snapshot().port +
             (report.stop ? "; " + report.stop->sentence() + " as it may have been moving"
                          : std::string()));
        return;
    }
    // Taken after the attempt, so that the wait runs from its end. After a lost link the first
    // failure here gives 2 s and the next 4 s; after a start, 1 s and then 2 s.
    const SessionClock::TimePoint failedAt = clock_.now();
    SessionClock::TimePoint due;
    {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        backoff_.failedAt(failedAt);
        due = backoff_.due();
    }
    tell(report.sentence + "; the next attempt in " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(due - failedAt).count()) +
         " s");
}

// relink calls this with actMutex_ held, so linkNotice must not call connect, disconnect, open,
// close or shutdown on the service: it would wait for its own thread.
void RoofService::tell(const std::string& notice) const {
    if (settings_.linkNotice) settings_.linkNotice(notice);
}

}  // namespace yorl
