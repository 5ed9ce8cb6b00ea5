#include "RoofSession.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "HostedDriver.h"
#include "PortName.h"
#include "ResultCodes.h"
#include "SessionWording.h"
#include "ShownText.h"
#include "SystemError.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

using Kind = SessionEvent::Kind;

bool wroteMove(const std::vector<std::string>& commands) {
    return std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
        const ControllerCommand named = CYORL::readCommand(command);
        return named == ControllerCommand::Open || named == ControllerCommand::Close;
    });
}

Kind stopKind(const StopReport& report) {
    return report.sent() ? Kind::StopSent : Kind::StopFailed;
}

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
    if (observer_ == nullptr) return;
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
    if (!report.linked()) {
        if (wire.failureCount() != failuresBefore) report.portFailure = wire.lastFailure();
        report.lastWords = status.reply;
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
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        linked_ = true;
        port_ = port;
        problem_.clear();
        // The link read the roof's status: it stands where that reply says.
        takeReading(status, clock_.now());
        nextPoll_ = clock_.now() + settings_.idlePollInterval;
    }
    emit(Kind::LinkMade, who, "linked to the controller on " + printableText(port), mark);
    return report;
}

std::optional<StopReport> RoofSession::unlink(const std::string& who) {
    bool moving = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (!linked_) return std::nullopt;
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
        if (stopped) afterStop();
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

MoveStart RoofSession::startMove(const RoofDirection& direction, const std::string& who,
                                 double timeoutSeconds) {
    const std::lock_guard<std::mutex> operation(operationMutex_);
    // A stop asked for before this move, and not yet seen, keeps the roof where it is.
    const bool stoppedBefore = noticeRequestedStop().has_value();
    MoveStart start;
    std::uint64_t stopsBefore = 0;
    bool stopOnItsWay = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (!linked_) {
            start.refusal = MoveStart::Refusal::NotLinked;
            start.code = ResultCode::NotLinked;
            start.reason = kNotLinkedReason;
        } else if (stoppedBefore) {
            start.refusal = MoveStart::Refusal::StopAsked;
            start.reason = kStopBeforeReason;
        }
        stopsBefore = stopCount();
        stopOnItsWay = stopsInFlight_ > 0;
    }
    WireMonitor& wire = driver_.wire();
    const std::size_t mark = wire.commandMark();
    const std::string asker = who.empty() ? std::string("the host") : who;
    emit(Kind::MoveAsked, who, asker + " asked for the roof to " + direction.command, mark);
    if (start.refusal == MoveStart::Refusal::None) {
        const std::size_t failuresBefore = wire.failureCount();
        start.code = (driver_.dome().*direction.start)();
        const std::vector<std::string> commands = wire.commandsSince(mark);
        const RoofStatus status = lastRoofStatus(wire);
        const std::string lineTrouble = lineReason(wire, failuresBefore);
        bool raced = false;
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            // A stop on its way as the move began may reach the wire before the move or after it.
            raced = stopOnItsWay || stopCount() != stopsBefore;
        }
        // A port failure after a whole reply that said safe is the move command's own: the
        // controller may have heard it.
        const bool portFailed = wire.failureCount() != failuresBefore;
        const bool moveWritten = start.code == ResultCode::Success || wroteMove(commands) ||
                                 (portFailed && !wire.awaitingReply() && status.reading.saysSafe());
        if (raced) {
            start.refusal = MoveStart::Refusal::StopAsked;
            start.reason = kStopRacedReason;
            // The stop may have reached the wire before the move did: it is sent once more,
            // after it, so that a stop always wins.
            if (moveWritten) start.stop = stopRoof(driver_.dome(), wire);
        } else if (start.code == ResultCode::Success) {
            const std::lock_guard<std::mutex> state(stateMutex_);
            // A move of the session's still under way is taken over by this one.
            if (move_) endMove();
            move_ = Move{&direction, who, clock_.now(), timeoutSeconds, MoveRule(timeoutSeconds)};
            ++moveSerial_;
            stopsSeen_ = stopper_->stopsBegun();
            problem_.clear();
            takeReading(status, clock_.now());
            betweenUntilRead_ = false;
            nextPoll_ = move_->began + settings_.movePollInterval;
            return start;
        } else if (moveWritten) {
            // The controller may have heard the command: the roof is told to stop.
            start.refusal = MoveStart::Refusal::CommandFailed;
            start.reason = "the move command failed (" + resultText(start.code) + ")" +
                           (lineTrouble.empty() ? "" : ": " + printableText(lineTrouble));
            start.stop = stopRoof(driver_.dome(), wire);
        } else if (start.code == ResultCode::NotLinked) {
            start.refusal = MoveStart::Refusal::NotLinked;
            start.reason = kNotLinkedReason;
        } else if (lineTrouble.empty() && status.reading.readable &&
                   status.reading.safety == SafetyWord::Unsafe) {
            start.refusal = MoveStart::Refusal::Unsafe;
            start.reason = unsafeReason(status);
        } else if (!lineTrouble.empty() || !status.readable()) {
            start.refusal = MoveStart::Refusal::StatusUnreadable;
            start.reason = unreadableReason(lineTrouble, status);
        } else {
            // The reply on the line says safe, yet the plug-in refused: it was no answer to the
            // query made for this move.
            start.refusal = MoveStart::Refusal::AnswersLate;
            start.reason = lateAnswersReason(status);
        }
        const std::lock_guard<std::mutex> state(stateMutex_);
        // Only a whole reply that answered this query tells where the roof stands.
        const bool answered =
            lineTrouble.empty() && (start.refusal == MoveStart::Refusal::Unsafe ||
                                    start.refusal == MoveStart::Refusal::StatusUnreadable);
        if (answered) takeReading(status, clock_.now());
        if (start.stop) {
            afterStop();
            // The move command went out: the roof may have begun to move.
            betweenUntilRead_ = true;
        }
    }
    std::string problem = std::string(direction.command) + " refused: " + start.reason;
    if (start.stop) problem += "; " + start.stop->sentence();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        problem_ = problem;
    }
    emit(Kind::MoveRefused, who, problem, mark);
    if (start.stop) emit(stopKind(*start.stop), kSessionWho, start.stop->sentence(), mark);
    return start;
}

PollReport RoofSession::poll() {
    const std::lock_guard<std::mutex> operation(operationMutex_);
    PollReport report;
    const RoofDirection* stoppedMove = nullptr;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (move_) stoppedMove = move_->direction;
    }
    report.stop = noticeRequestedStop();
    if (report.stop && stoppedMove != nullptr) {
        report.verdict = MoveVerdict::StopRequested;
        report.problem =
            moveEndProblem(*stoppedMove, MoveVerdict::StopRequested, 0, "", RoofStatus(), 0.0) +
            "; " + report.stop->sentence();
    }
    const RoofDirection* direction = nullptr;
    std::uint64_t serial = 0;
    std::uint64_t stopsBefore = 0;
    bool stopOnItsWay = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // The look after a stop is still made: it reads where the roof came to rest.
        if (!linked_) return report;
        if (move_) direction = move_->direction;
        serial = moveSerial_;
        stopsBefore = stopCount();
        stopOnItsWay = stopsInFlight_ > 0;
    }
    WireMonitor& wire = driver_.wire();
    const std::size_t mark = wire.commandMark();
    const std::size_t failuresBefore = wire.failureCount();
    DomeDriverInterface& dome = driver_.dome();
    bool complete = false;
    report.polled = true;
    // At rest the poll only reads where the roof stands.
    report.code = direction != nullptr ? (dome.*direction->isComplete)(&complete)
                                       : dome.dapiIsOpenComplete(&complete);
    const SessionClock::TimePoint now = clock_.now();
    const RoofStatus status = lastRoofStatus(wire);
    const std::string lineTrouble = lineReason(wire, failuresBefore);

    std::optional<Kind> ending;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // A stop on its way as the poll began, or a stop or another move since, has made its
        // answer moot: a poll that gave way to a stop failed only because it did, and what it
        // read may have come before the stop pair.
        if (stopOnItsWay || stopCount() != stopsBefore || moveSerial_ != serial) return report;
        if (report.code == ResultCode::Success) takeReading(status, now);
        if (direction == nullptr) {
            nextPoll_ = now + settings_.idlePollInterval;
            if (report.code == ResultCode::Success) {
                if (problem_.rfind(kUnreadablePrefix, 0) == 0) problem_.clear();
                return report;
            }
            report.problem = unreadableReason(
                lineTrouble.empty() ? resultText(report.code) : lineTrouble, status);
            problem_ = report.problem;
            ending = Kind::PollFailed;
        } else {
            // Polls keep the move's pace however long one takes, without a burst after a slow one.
            nextPoll_ = std::max(nextPoll_ + settings_.movePollInterval, now);
            MovePoll look;
            look.result = report.code;
            look.complete = complete;
            look.reading = status.reading;
            look.seconds = std::chrono::duration<double>(now - move_->began).count();
            const MoveVerdict verdict = move_->rule.judge(look);
            report.verdict = verdict;
            if (verdict == MoveVerdict::Moving) return report;
            const double timeoutSeconds = move_->timeoutSeconds;
            endMove();
            nextPoll_ = now + settings_.idlePollInterval;
            if (verdict == MoveVerdict::Reached) {
                problem_.clear();
                ending = Kind::MoveReached;
            } else {
                report.problem = moveEndProblem(*direction, verdict, report.code, lineTrouble,
                                                status, timeoutSeconds);
                ending = verdict == MoveVerdict::Unsafe         ? Kind::UnsafeDuringMove
                         : verdict == MoveVerdict::StoppedShort ? Kind::MoveStoppedShort
                         : verdict == MoveVerdict::TimedOut     ? Kind::MoveTimedOut
                                                                : Kind::PollFailed;
            }
        }
    }
    if (direction == nullptr) {
        emit(Kind::PollFailed, kSessionWho, report.problem, mark);
        return report;
    }
    if (ending == Kind::MoveReached) {
        emit(Kind::MoveReached, kSessionWho, std::string("the roof is ") + direction->reached,
             mark);
        return report;
    }
    // Whatever ended the move short, the drive may still be latched: it is released.
    report.stop = stopRoof(dome, wire);
    report.problem += "; " + report.stop->sentence();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        afterStop();
        problem_ = report.problem;
    }
    emit(*ending, kSessionWho, report.problem, mark);
    emit(stopKind(*report.stop), kSessionWho, report.stop->sentence(), mark);
    return report;
}

}  // namespace yorl
