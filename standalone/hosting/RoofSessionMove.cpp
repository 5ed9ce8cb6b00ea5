// The moves of a roof session: the start with its refusals, the polls judged by the move rule,
// and the status read right after every stop that ended a move.
#include <algorithm>
#include <vector>

#include "HostedDriver.h"
#include "ResultCodes.h"
#include "ResultText.h"
#include "RoofSession.h"
#include "SessionWording.h"
#include "ShownText.h"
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

MoveStart RoofSession::startMove(const RoofDirection& direction, const std::string& who,
                                 double timeoutSeconds,
                                 std::optional<std::uint64_t> stopsWhenAsked) {
    // The gate is asked before the operation lock, so that its answer, which may take seconds,
    // holds up no poll of a move in progress; a stop asked for meanwhile keeps the roof where it
    // is all the same.
    std::optional<std::string> gateRefusal;
    std::uint64_t stopsBeforeGate = 0;
    const bool gated = !settings_.moveGates.empty() && linked();
    if (gated) {
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            stopsBeforeGate = stopCount();
        }
        for (MoveGate* gate : settings_.moveGates) {
            gateRefusal = gate->refusal(direction);
            if (gateRefusal) break;
        }
    }
    const std::lock_guard<std::mutex> operation(operationMutex_);
    // A stop asked for before this move, and not yet seen, keeps the roof where it is; so does
    // one asked for while the host held the move in its queue.
    bool stoppedBefore = noticeRequestedStop().has_value();
    MoveStart start;
    std::uint64_t stopsBefore = 0;
    bool stopOnItsWay = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (stopsWhenAsked && stopCount() != *stopsWhenAsked) stoppedBefore = true;
        if (!linked_) {
            start.refusal = MoveStart::Refusal::NotLinked;
            start.code = ResultCode::NotLinked;
            start.reason = kNotLinkedReason;
        } else if (stoppedBefore || (gated && stopCount() != stopsBeforeGate)) {
            start.refusal = MoveStart::Refusal::StopAsked;
            start.reason = kStopBeforeReason;
        } else if (gateRefusal) {
            start.refusal = MoveStart::Refusal::Gated;
            start.reason = *gateRefusal;
        }
        stopsBefore = stopCount();
        stopOnItsWay = stopsInFlight_ > 0;
    }
    WireMonitor& wire = driver_.wire();
    DomeDriverInterface& dome = driver_.dome();
    const std::size_t mark = wire.commandMark();
    const std::string asker = who.empty() ? std::string("the host") : who;
    emit(Kind::MoveAsked, who, asker + " asked for the roof to " + direction.command, mark);
    // The refusals that call nothing of the plug-in's leave nothing to stop: no port is open, or
    // the stop asked for has just gone out.
    bool stopsTheRoof = false;
    bool moveWritten = false;
    ReadingChanges beforeStop;
    if (start.refusal == MoveStart::Refusal::None) {
        const std::size_t failuresBefore = wire.failureCount();
        start.code = (dome.*direction.start)();
        const std::vector<std::string> commands = wire.commandsSince(mark);
        const RoofStatus status = lastRoofStatus(wire);
        start.status = status;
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
        moveWritten = start.code == ResultCode::Success || wroteMove(commands) ||
                      (portFailed && !wire.awaitingReply() && status.reading.saysSafe());
        stopsTheRoof = true;
        if (raced) {
            start.refusal = MoveStart::Refusal::StopAsked;
            start.reason = kStopRacedReason;
            // The stop asked for went out as the move started, perhaps before the move did: it
            // is sent once more, after it, so that a stop always wins; with no move written the
            // stop asked for is all it takes.
            stopsTheRoof = moveWritten;
        } else if (start.code == ResultCode::Success) {
            {
                const std::lock_guard<std::mutex> state(stateMutex_);
                // A move of the session's still under way is taken over by this one.
                if (move_) endMove();
                move_ =
                    Move{&direction, who, clock_.now(), timeoutSeconds, MoveRule(timeoutSeconds)};
                ++moveSerial_;
                stopsSeen_ = stopper_->stopsBegun();
                problem_.clear();
                takeReading(status, clock_.now());
                betweenUntilRead_ = false;
                nextPoll_ = move_->began + settings_.movePollInterval;
            }
            emit(Kind::MoveStarted, who,
                 std::string("the roof is ") + direction.moving +
                     ": the status read for the move said safe and the move went out",
                 mark);
            tellReadingChanges();
            return start;
        } else if (moveWritten) {
            start.refusal = MoveStart::Refusal::CommandFailed;
            start.reason = "the move command failed (" + resultText(start.code) + ")" +
                           (lineTrouble.empty() ? "" : ": " + printableText(lineTrouble));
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
        // Only a whole reply that answered this query tells where the roof stands.
        const bool answered =
            lineTrouble.empty() && (start.refusal == MoveStart::Refusal::Unsafe ||
                                    start.refusal == MoveStart::Refusal::StatusUnreadable);
        if (answered) {
            const std::lock_guard<std::mutex> state(stateMutex_);
            takeReading(status, clock_.now());
            // What the move's own status said comes before its refusal; what the read after the
            // stop says, after the stop.
            beforeStop.swap(readingChanges_);
        }
    }
    // Whatever the plug-in answered, a start it did not carry out is followed by the stop.
    if (stopsTheRoof) start.stop = stopRoof(dome, wire);
    if (start.stop) {
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            afterStop(*start.stop);
            // The move command went out: the roof may have begun to move.
            if (moveWritten) betweenUntilRead_ = true;
        }
        if (start.stop->sent()) start.afterStop = readAfterStop(direction);
    }
    start.problem = std::string(direction.command) + " refused: " + start.reason;
    if (start.stop) start.problem += "; " + start.stop->sentence();
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        problem_ = start.problem;
    }
    tellReadingChanges(beforeStop);
    emit(Kind::MoveRefused, who, start.problem, mark);
    if (start.stop) emit(stopKind(*start.stop), kSessionWho, start.stop->sentence(), mark);
    tellReadingChanges();
    return start;
}

PollReport RoofSession::poll() {
    PollReport report = pollOnce();
    // A look at rest tells no event of its own, only what its reading changed.
    tellReadingChanges();
    return report;
}

PollReport RoofSession::pollOnce() {
    const std::lock_guard<std::mutex> operation(operationMutex_);
    PollReport report;
    const RoofDirection* stoppedMove = nullptr;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        if (move_) stoppedMove = move_->direction;
    }
    report.stop = noticeRequestedStop();
    if (report.stop && stoppedMove != nullptr) {
        report.verdict = MoveVerdict::StopAsked;
        report.problem = moveEndProblem(*stoppedMove, MoveVerdict::StopAsked, 0, "", 0.0) + "; " +
                         report.stop->sentence();
        bool linked = false;
        {
            const std::lock_guard<std::mutex> state(stateMutex_);
            linked = linked_;
            // No poll came between the move's last look and the stop: that look read last.
            report.status = RoofStatus::fromReply(reply_);
        }
        // A line that could not carry the stop has nothing more to say about the roof.
        if (linked && report.stop->sent()) report.afterStop = readAfterStop(*stoppedMove);
        return report;
    }
    const RoofDirection* direction = nullptr;
    std::uint64_t serial = 0;
    std::uint64_t stopsBefore = 0;
    bool stopOnItsWay = false;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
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
    report.status = status;
    const std::string lineTrouble = lineReason(wire, failuresBefore);

    std::optional<Kind> ending;
    ReadingChanges beforeStop;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        // A stop on its way as the poll began, or a stop or another move since, has made its
        // answer moot: a poll that gave way to a stop failed only because it did, and what it
        // read may have come before the stop pair.
        if (stopOnItsWay || stopCount() != stopsBefore || moveSerial_ != serial) return report;
        if (report.code == ResultCode::Success) {
            takeReading(status, now);
            failedPolls_ = 0;
            moveInFailedPolls_ = false;
        } else {
            lookFailed_ = true;
            ++failedPolls_;
            if (direction != nullptr) moveInFailedPolls_ = true;
            // A port that failed has to be opened afresh; a controller that stopped answering is
            // given a few polls before the link is taken for lost.
            const int allowed = settings_.failedPollsForLinkLost;
            report.linkLost =
                allowed > 0 && (wire.failureCount() != failuresBefore || failedPolls_ >= allowed);
        }
        if (direction == nullptr) {
            // Looks at rest keep their period however long one takes, without a burst after a
            // slow one.
            nextPoll_ = std::max(nextPoll_ + settings_.idlePollInterval, now);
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
            report.moveSeconds = look.seconds;
            const MoveVerdict verdict = move_->rule.judge(look);
            report.verdict = verdict;
            if (verdict == MoveVerdict::Moving) return report;
            const double timeoutSeconds = move_->timeoutSeconds;
            endMove();
            // What this poll read comes before the verdict; what the read after the stop says,
            // after the stop.
            beforeStop.swap(readingChanges_);
            nextPoll_ = now + settings_.idlePollInterval;
            if (verdict == MoveVerdict::Reached) {
                problem_.clear();
                ending = Kind::MoveReached;
            } else {
                report.problem =
                    moveEndProblem(*direction, verdict, report.code, lineTrouble, timeoutSeconds);
                ending = verdict == MoveVerdict::Unsafe         ? Kind::UnsafeDuringMove
                         : verdict == MoveVerdict::StoppedShort ? Kind::MoveStoppedShort
                         : verdict == MoveVerdict::TimedOut     ? Kind::MoveTimedOut
                                                                : Kind::PollFailed;
            }
        }
    }
    if (direction == nullptr) {
        emit(Kind::PollFailed, kSessionWho, report.problem, mark);
        if (report.linkLost) loseLink(report.problem, mark);
        return report;
    }
    tellReadingChanges(beforeStop);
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
        afterStop(*report.stop);
        problem_ = report.problem;
    }
    if (report.stop->sent()) report.afterStop = readAfterStop(*direction);
    // A status read after the stop shows the line well after all.
    if (report.afterStop && report.afterStop->read()) report.linkLost = false;
    emit(*ending, kSessionWho, report.problem, mark);
    emit(stopKind(*report.stop), kSessionWho, report.stop->sentence(), mark);
    if (report.linkLost) loseLink(report.problem, mark);
    return report;
}

StatusAfterStop RoofSession::readAfterStop(const RoofDirection& direction) {
    WireMonitor& wire = driver_.wire();
    std::uint64_t stopsBefore = 0;
    {
        const std::lock_guard<std::mutex> state(stateMutex_);
        stopsBefore = stopCount();
    }
    const std::size_t failuresBefore = wire.failureCount();
    StatusAfterStop after;
    bool complete = false;
    // The completion query of the move the stop ended: should the roof have reached the limit
    // meanwhile, the plug-in releases the drive as at the end of any move.
    after.code = (driver_.dome().*direction.isComplete)(&complete);
    const SessionClock::TimePoint now = clock_.now();
    const RoofStatus status = lastRoofStatus(wire);
    const std::lock_guard<std::mutex> state(stateMutex_);
    // A second stop asked for meanwhile (a second Ctrl-C) makes the query give way to it, and
    // whatever the query read came before that stop.
    const bool anotherStop = stopCount() != stopsBefore;
    if (after.read()) {
        after.status = status;
        if (!anotherStop) {
            takeReading(status, now);
            nextPoll_ = now + settings_.idlePollInterval;
        }
    } else {
        after.reason =
            anotherStop ? std::string(kGaveWayToAnotherStop) : lineReason(wire, failuresBefore);
    }
    return after;
}

}  // namespace yorl
