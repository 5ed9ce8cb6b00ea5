#include "RoofService.h"

#include <chrono>
#include <optional>

#include "RoofDirection.h"

namespace yorl {

namespace {

constexpr char kEnding[] = "the server is ending";
// How long a poller whose poll gave way waits at most for the stop's end before it looks again.
constexpr std::chrono::seconds kLookAgainAfterGivingWay{1};

RoofSession::Settings sessionSettings(const RoofService::Settings& settings) {
    RoofSession::Settings session;
    session.host = RoofService::kServerWho;
    session.portForThisRunOnly = settings.portForThisRunOnly;
    // The server runs one move after another, each begun with no stop asked for.
    session.clearsAnsweredStops = true;
    return session;
}

}  // namespace

RoofService::RoofService(HostedDriver& driver, Settings settings)
    : settings_(settings),
      session_(driver, stopRequest_, clock_, sessionSettings(settings), settings.observer),
      poller_([this] { pollLoop(); }) {}

RoofService::~RoofService() {
    shutdown();
}

RoofOutcome RoofService::connect(const std::string& who) {
    const std::lock_guard<std::mutex> acting(actMutex_);
    if (ending_) return {RoofOutcome::Kind::Failed, kEnding};
    const LinkReport report = session_.link(who);
    afterCall();
    return linkOutcome(report);
}

RoofOutcome RoofService::disconnect(const std::string& who) {
    const std::optional<StopReport> stopped = session_.unlink(who);
    afterCall();
    if (stopped && !stopped->sent()) return {RoofOutcome::Kind::Failed, stopped->sentence()};
    return {};
}

RoofOutcome RoofService::open(const std::string& who) {
    return startMove(kOpenRoof, who);
}

RoofOutcome RoofService::close(const std::string& who) {
    return startMove(kCloseRoof, who);
}

RoofOutcome RoofService::startMove(const RoofDirection& direction, const std::string& who) {
    const std::lock_guard<std::mutex> acting(actMutex_);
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
    ending_ = true;
    // The roof stops first, without waiting for a poll or a request in flight.
    if (session_.moveInProgress()) (void)session_.stop(kServerWho);
    {
        const std::lock_guard<std::mutex> lock(pollerMutex_);
        pollerEnding_ = true;
    }
    pollerWake_.notify_all();
    if (poller_.joinable()) poller_.join();
    // A link or a move that a client was starting as the end came is over once this is held,
    // and none starts after it: the unlink stops a move it left.
    const std::lock_guard<std::mutex> acting(actMutex_);
    (void)session_.unlink(kServerWho);
}

RoofSnapshot RoofService::snapshot() const {
    const SessionSnapshot session = session_.snapshot();
    RoofSnapshot shot;
    {
        const std::lock_guard<std::mutex> view(viewMutex_);
        shot = view_.show(session);
    }
    if (session.move) shot.moveSeconds = session.move->elapsedSeconds;
    shot.moveTimeoutSeconds = settings_.moveTimeoutSeconds;
    return shot;
}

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
        const std::uint64_t seen = wakes_;
        const auto woken = [this, seen] { return pollerEnding_ || wakes_ != seen; };
        const SessionClock::TimePoint due = session_.nextPollDue();
        if (!session_.linked()) {
            pollerWake_.wait(lock, woken);
            continue;
        }
        if (polledFor == due) {
            (void)pollerWake_.wait_for(lock, kLookAgainAfterGivingWay, woken);
            polledFor.reset();
            continue;
        }
        if (clock_.now() < due) {
            pollerWake_.wait_until(lock, due, woken);
            continue;
        }
        lock.unlock();
        (void)session_.poll();
        afterCall();
        lock.lock();
        polledFor = due;
    }
}

}  // namespace yorl
