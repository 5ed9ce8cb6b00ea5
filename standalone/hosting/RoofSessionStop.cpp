// The stop path of a roof session: it takes no lock that a poll holds.
#include "RoofSession.h"

#include "HostedDriver.h"
#include "ResultCodes.h"
#include "SessionWording.h"
#include "ShownText.h"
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

StopReport RoofSession::stopAnswering(unsigned raise, const std::string& who) {
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // The raise is counted already; in flight, it is this stop's and no look's to notice.
        ++stopsInFlight_;
    }
    return sendCountedStop(who, raise);
}

StopReport RoofSession::sendCountedStop(const std::string& who, std::optional<unsigned> raise) {
    const std::size_t mark = driver_.wire().commandMark();
    emit(SessionEvent::Kind::StopAsked, who,
         (who.empty() ? std::string("the host") : who) + " asked for the roof to stop", mark);
    // The stopper sends it at once from its own thread; this waits only until it has gone out.
    StopReport report = raise ? stopper_->stopAnswering(*raise) : stopper_->stopNow();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        --stopsInFlight_;
        // Every raise so far is answered by this stop or one on its way before it.
        raisesSeen_ = request_.raises();
        stopsSeen_ = stopper_->stopsBegun();
        if (settings_.clearsAnsweredStops && stopsInFlight_ == 0) {
            request_.clearAnswered(raisesSeen_);
        }
        afterStop(report);
        // A stop asked for is no problem, unless it may not have gone out.
        problem_ = report.sent() ? std::string() : "stop: " + report.sentence();
    }
    stopsGone_.notify_all();
    emit(stopKind(report), who, report.sentence(), mark);
    return report;
}

StopAnyway RoofSession::stopAnyway(const std::string& who) {
    StopAnyway result;
    // A linked roof is stopped at once, whatever a poll in flight is doing.
    if (linked()) {
        result.stop = stopThroughStopper(who);
        return result;
    }
    const std::lock_guard<std::mutex> operation(operationMutex_);
    if (linked()) {
        result.stop = stopThroughStopper(who);
        return result;
    }
    WireMonitor& wire = driver_.wire();
    const std::size_t mark = wire.commandMark();
    const std::size_t failuresBefore = wire.failureCount();
    const std::string port = driver_.portName();
    LinkReport& link = result.link;
    link.code = driver_.dome().establishLink();
    link.lastWords = lastRoofStatus(wire).reply;
    if (link.linked()) {
        emit(SessionEvent::Kind::LinkMade, who,
             "linked to the controller on " + printableText(port) + " for the stop", mark);
    } else {
        if (wire.failureCount() != failuresBefore) link.portFailure = wire.lastFailure();
        link.sentence = linkFailureSentence(link.code, port, link.portFailure, link.lastWords);
        emit(SessionEvent::Kind::LinkFailed, who, link.sentence, mark);
    }
    // Only a port that did not open leaves no way to the roof: a controller that did not identify
    // itself still has its port open, and a stop is worth sending all the same.
    if (link.code != ResultCode::PortOpenFailed) result.stop = stopThroughStopper(who);
    driver_.dome().terminateLink();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        port_ = port;
        if (!link.linked() && (!result.stop || result.stop->sent())) problem_ = link.sentence;
    }
    if (link.linked()) {
        emit(SessionEvent::Kind::LinkEnded, who,
             "unlinked from the controller on " + printableText(port) + " after the stop", mark);
    }
    return result;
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
        afterStop(*report);
        if (!report->sent()) problem_ = "stop: " + report->sentence();
    }
    emit(stopKind(*report), kStopRequestWho, report->sentence(), mark);
    return report;
}

void RoofSession::afterStop(const StopReport& report) {
    // A stop that did not go out is owed to the roof, should the link be lost before the next.
    lastStopFailed_ = !report.sent();
    const bool moved = move_.has_value() || controllerSaysMoving_;
    if (move_) endMove();
    if (moved) {
        betweenUntilRead_ = true;
        controllerSaysMoving_ = false;
    }
    // A look right after the stop shows where the roof came to rest.
    nextPoll_ = clock_.now();
}

}  // namespace yorl
