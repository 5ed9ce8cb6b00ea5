// The stop path of a roof session: it takes no lock that a poll holds.
#include "RoofSession.h"

#include "HostedDriver.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

SessionEvent::Kind stopKind(const StopReport& report) {
    return report.sent() ? SessionEvent::Kind::StopSent : SessionEvent::Kind::StopFailed;
}

}  // namespace

StopReport RoofSession::stop(const std::string& who) {
    return stopThroughStopper(who);
}

std::optional<StopReport> RoofSession::stopIfLinked(const std::string& who) {
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (!linked_) return std::nullopt;
        // Counted under the look at the link: an unlink waits for it before it ends the link.
        ++stopsAsked_;
        ++stopsInFlight_;
    }
    return sendCountedStop(who);
}

StopReport RoofSession::stopThroughStopper(const std::string& who) {
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // Counted before the stop goes out, so that a poll in flight meanwhile is moot.
        ++stopsAsked_;
        ++stopsInFlight_;
    }
    return sendCountedStop(who);
}

StopReport RoofSession::sendCountedStop(const std::string& who) {
    const std::size_t mark = driver_.wire().commandMark();
    emit(SessionEvent::Kind::StopAsked, who,
         (who.empty() ? std::string("the host") : who) + " asked for the roof to stop", mark);
    // The stopper sends it at once from its own thread; this waits only until it has gone out.
    StopReport report = stopper_->stopNow();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        --stopsInFlight_;
        // Every raise so far is answered by this stop or one on its way before it.
        raisesSeen_ = request_.raises();
        stopsSeen_ = stopper_->stopsBegun();
        if (settings_.clearsAnsweredStops && stopsInFlight_ == 0) {
            request_.clearAnswered(raisesSeen_);
        }
        afterStop();
        // A stop asked for is no problem, unless it may not have gone out.
        problem_ = report.sent() ? std::string() : "stop: " + report.sentence();
    }
    stopsGone_.notify_all();
    emit(stopKind(report), who, report.sentence(), mark);
    return report;
}

std::optional<StopReport> RoofSession::noticeRequestedStop() {
    const unsigned raises = request_.raises();
    RoofStopper::StopMark seen = 0;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // A stop asked for through the session takes itself into account.
        if (raises == raisesSeen_ || stopsInFlight_ > 0) return std::nullopt;
        seen = stopsSeen_;
    }
    const std::size_t mark = driver_.wire().commandMark();
    emit(SessionEvent::Kind::StopAsked, kStopRequestWho, "the stop request was raised", mark);
    // The stopper has sent it, or is sending it; this waits until it has gone out.
    std::optional<StopReport> report = stopper_->stopBegunAfter(seen);
    if (!report) report = stopRoof(driver_.dome(), driver_.wire());
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        raisesSeen_ = raises;
        stopsSeen_ = stopper_->stopsBegun();
        if (settings_.clearsAnsweredStops && stopsInFlight_ == 0) request_.clearAnswered(raises);
        afterStop();
        if (!report->sent()) problem_ = "stop: " + report->sentence();
    }
    emit(stopKind(*report), kStopRequestWho, report->sentence(), mark);
    return report;
}

void RoofSession::afterStop() {
    const bool moved = move_.has_value() || controllerSaysMoving_;
    if (move_) endMove();
    if (moved) {
        betweenUntilRead_ = true;
        controllerSaysMoving_ = false;
    }
    // The look after the stop shows where the roof came to rest: at once for a roof that moved,
    // so that no host shows it for longer from a reply read before the stop pair.
    nextPoll_ = clock_.now() + (moved ? std::chrono::milliseconds(0) : settings_.movePollInterval);
}

}  // namespace yorl
