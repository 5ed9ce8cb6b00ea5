#include "RoofSession.h"

#include <utility>

#include "HostedDriver.h"
#include "PortName.h"
#include "SessionWording.h"
#include "ShownText.h"
#include "StopReport.h"
#include "SystemError.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

using Kind = SessionEvent::Kind;

}  // namespace

RoofSession::RoofSession(HostedDriver& driver, StopRequest& stopRequest, SessionClock& clock,
                         Settings settings, SessionObserver* observer)
    : driver_(driver),
      request_(stopRequest),
      clock_(clock),
      settings_(std::move(settings)),
      observer_(observer),
      port_(driver.portName()),
      nextPoll_(clock.now()) {
    // A stop asked for before the session began is still to be answered: the stopper sends it at
    // once, and the session's first look takes it into account.
    raisesSeen_ = request_.raises() - (request_.raised() ? 1U : 0U);
    stopper_ = std::make_unique<RoofStopper>(driver_.dome(), driver_.wire(), request_);
}

RoofSession::~RoofSession() {
    (void)unlink(kSessionWho);
    stopper_.reset();
}

std::uint64_t RoofSession::stopCount() const {
    return stopsAsked_ + request_.raises();
}

void RoofSession::emit(Kind kind, const std::string& who, const std::string& detail,
                       std::size_t commandMark) {
    if (observer_ != nullptr) {
        SessionEvent event;
        event.utcMs = clock_.utcMs();
        event.host = settings_.host;
        event.kind = kind;
        event.who = who;
        event.detail = detail;
        event.sent = driver_.wire().commandsSince(commandMark);
        event.reply = lastRoofStatus(driver_.wire()).reply;
        observer_->sessionEvent(event);
    }
}

void RoofSession::tellReadingChanges() {
    ReadingChanges changes;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        changes.swap(readingChanges_);
    }
    tellReadingChanges(changes);
}

void RoofSession::tellReadingChanges(const ReadingChanges& changes) {
    if (observer_ == nullptr) return;
    for (const auto& [kind, detail] : changes) {
        SessionEvent event;
        event.utcMs = clock_.utcMs();
        event.host = settings_.host;
        event.kind = kind;
        event.who = kSessionWho;
        event.detail = detail;
        event.reply = lastRoofStatus(driver_.wire()).reply;
        observer_->sessionEvent(event);
    }
}

void RoofSession::report(Kind kind, const std::string& who, const std::string& detail) {
    emit(kind, who, detail, driver_.wire().commandMark());
}

LinkReport RoofSession::link(const std::string& who) {
    const std::lock_guard<std::mutex> operation(operationMutex_);
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (linked_) return {};
    }
    WireMonitor& wire = driver_.wire();
    const std::size_t mark = wire.commandMark();
    const std::size_t failuresBefore = wire.failureCount();
    const std::string port = driver_.portName();
    LinkReport report;
    report.code = driver_.dome().establishLink();
    const RoofStatus status = lastRoofStatus(wire);
    report.lastWords = status.reply;
    if (!report.linked()) {
        if (wire.failureCount() != failuresBefore) report.portFailure = wire.lastFailure();
        report.sentence =
            linkFailureSentence(report.code, port, report.portFailure, report.lastWords);
        // A controller that did not identify itself still leaves the port open.
        driver_.dome().terminateLink();
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            port_ = port;
            problem_ = report.sentence;
        }
        emit(Kind::LinkFailed, who, report.sentence, mark);
        return report;
    }
    bool stopOwed = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        linked_ = true;
        port_ = port;
        problem_.clear();
        report.regained = linkLost_;
        linkLost_ = false;
        stopOwed = stopOwed_;
        failedPolls_ = 0;
        moveInFailedPolls_ = false;
        // Nothing the events told before the link holds for it: its first reading tells all.
        toldSafety_.reset();
        toldRoof_.reset();
        // The link read the roof's status: it stands where that reply says.
        takeReading(status, clock_.now());
        nextPoll_ = clock_.now() + settings_.idlePollInterval;
    }
    if (report.regained) {
        emit(
            Kind::LinkRegained, who,
            "linked again to the controller on " + printableText(port) + " after the link was lost",
            mark);
    } else {
        emit(Kind::LinkMade, who, "linked to the controller on " + printableText(port), mark);
    }
    tellReadingChanges();
    if (stopOwed) {
        // The roof may still be moving on a move nobody has followed since the link was lost: it is
        // stopped before anything else goes to it, and the look after the stop is due at once.
        const std::size_t stopMark = wire.commandMark();
        report.stop = stopRoof(driver_.dome(), wire);
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            stopOwed_ = !report.stop->sent();
            afterStop(*report.stop);
            if (!report.stop->sent()) problem_ = "stop: " + report.stop->sentence();
        }
        emit(report.stop->sent() ? Kind::StopSent : Kind::StopFailed, kSessionWho,
             "the link was lost during a move; " + report.stop->sentence(), stopMark);
    }
    return report;
}

void RoofSession::loseLink(const std::string& reason, std::size_t commandMark) {
    bool stopOwed = false;
    std::string port;
    {
        std::unique_lock<std::mutex> state(stateMutex_);
        if (!linked_) return;
        port = port_;
        // A move under way as the polls failed, or a stop that did not go out, leaves a roof that
        // may still be moving.
        stopOwed_ = stopOwed_ || moveInFailedPolls_ || move_.has_value() || lastStopFailed_;
        stopOwed = stopOwed_;
        if (move_) endMove();
        linked_ = false;
        linkLost_ = true;
        controllerSaysMoving_ = false;
        failedPolls_ = 0;
        moveInFailedPolls_ = false;
        problem_ = "the link was lost: " + reason;
        // A client's stop that found the roof linked goes out on the link before it ends.
        stopsGone_.wait(state, [this] { return stopsInFlight_ == 0; });
    }
    // The port is closed, so that the next link opens it afresh: a pulled adapter comes back as a
    // new device under the same name.
    driver_.dome().terminateLink();
    emit(Kind::LinkLost, kSessionWho,
         "the link to the controller on " + printableText(port) + " was lost: " + reason +
             (stopOwed ? "; the roof is told to stop as soon as the link is made again" : ""),
         commandMark);
}

std::optional<StopReport> RoofSession::unlink(const std::string& who) {
    bool moving = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (!linked_) {
            // A lost link ended on request is lost no more; a stop it owes stays owed.
            linkLost_ = false;
            return std::nullopt;
        }
        moving = move_.has_value();
    }
    // The roof stops first, without waiting for a poll in flight.
    std::optional<StopReport> stopped;
    if (moving) stopped = stopThroughStopper(who);
    const std::lock_guard<std::mutex> operation(operationMutex_);
    const std::size_t mark = driver_.wire().commandMark();
    std::string detail = "unlinked from the controller on " + printableText(port_);
    bool startedSince = false;
    {
        // The stop ended the move it found: a move here was started while the stop went out,
        // perhaps after it, and has been started once this is held.
        const std::lock_guard<std::mutex> state(stateMutex_);
        startedSince = move_.has_value();
    }
    if (startedSince) {
        moving = true;
        stopped = stopRoof(driver_.dome(), driver_.wire());
    }
    {
        std::unique_lock<std::mutex> state(stateMutex_);
        if (stopped) afterStop(*stopped);
        if (moving) {
            problem_ = "unlinked during the move; " + stopped->sentence();
            detail += " during the move; " + stopped->sentence();
        }
        linked_ = false;
        controllerSaysMoving_ = false;
        // A client's stop that found the roof linked goes out on the link before it ends.
        stopsGone_.wait(state, [this] { return stopsInFlight_ == 0; });
    }
    driver_.dome().terminateLink();
    emit(Kind::LinkEnded, who, detail, mark);
    return stopped;
}

std::optional<std::string> RoofSession::setPort(const std::string& name) {
    if (std::optional<std::string> problem = portNameProblem(name)) return problem;
    if (settings_.portForThisRunOnly) {
        return std::string("the serial port is fixed for this run by --port or --sim");
    }
    const std::lock_guard<std::mutex> operation(operationMutex_);
    driver_.settingsWrites().clear();
    driver_.serialParameters().setPortName(name.c_str());
    const int error = driver_.settingsWrites().lastError();
    const std::string stored = driver_.portName();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // A linked roof keeps its port until the next link.
        if (!linked_) port_ = stored;
    }
    if (error != 0) return "the port was not stored in the settings file: " + systemError(error);
    return std::nullopt;
}

}  // namespace yorl
