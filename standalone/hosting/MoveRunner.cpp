/*
 * Carries one roof move from its start to its end and puts the result into words. run() starts the
 * move through the member pointers of a RoofDirection, polls the completion query at a fixed
 * interval and lets MoveRule judge each look. Every end except reaching the limit goes through a
 * stop, and a stop that was sent is followed by one more query, so that the outcome tells where
 * the roof was left. explanation() builds its text later from the stored outcome alone.
 */
#include "MoveRunner.h"

#include <chrono>
#include <iomanip>
#include <sstream>
#include <utility>

#include "HostServices.h"
#include "MoveRule.h"
#include "ResultCodes.h"
#include "ShownText.h"
#include "WireMonitor.h"

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;

// Why the plug-in did not start the move, from what the controller and the port last said.
std::string refusalReason(const MoveOutcome& outcome) {
    if (!outcome.reason.empty()) return outcome.reason;
    // Unsafe is tested before readability, and a missing safety word only once the reply is known
    // to be readable, so that an unreadable reply is not blamed on the controller's wording.
    if (outcome.code == ResultCode::CommandFailed) {
        if (outcome.last.reading.safety == SafetyWord::Unsafe) {
            return "the controller reports the roof unsafe";
        }
        if (!outcome.last.reading.readable) return "the status could not be read";
        if (outcome.last.reading.safety == SafetyWord::None) {
            return "the controller's status does not say the roof is safe";
        }
        // The reply said safe, yet the plug-in refused: it could not trust that it answered the
        // move's own query.
        if (outcome.last.reading.safety == SafetyWord::Safe) {
            return "the controller's answers come late: the status read for the move may answer "
                   "an earlier query; the move waits until the controller answers in time again";
        }
    }
    return resultMeaning(outcome.code);
}

}  // namespace

// For "open" and 206 this gives "open (206): " and the code's meaning.
std::string failureText(const std::string& what, int code) {
    return what + " (" + std::to_string(code) + "): " + resultMeaning(code);
}

std::string resultText(int code) {
    return std::to_string(code) + ", " + resultMeaning(code);
}

// Finds what the line did wrong since failuresBefore was taken. With 3 failures before and 4 now,
// the newest is the reason; with 3 and 3 an old failure is not blamed, and only a reply still
// awaited counts. Empty means the line explains nothing, and callers fall back to the result code.
std::string lineReason(const WireMonitor& wire, std::size_t failuresBefore) {
    if (wire.failureCount() != failuresBefore) return wire.lastFailure();
    if (!wire.awaitingReply()) return "";
    const std::string part = wire.lastReply();
    if (!part.empty() && part.back() != WireMonitor::kReplyTerminator) {
        return "the controller's reply was cut short after \"" + printableText(part) + "\"";
    }
    return "the controller did not answer";
}

// The values are positional. Both pointers must belong to the same direction, or run() would start
// one move and wait for the other's limit.
const RoofDirection kOpenRoof{"open",
                              "opening",
                              "open",
                              "Opening the roof",
                              &DomeDriverInterface::dapiOpen,
                              &DomeDriverInterface::dapiIsOpenComplete};
const RoofDirection kCloseRoof{"close",
                               "closing",
                               "closed",
                               "Closing the roof",
                               &DomeDriverInterface::dapiClose,
                               &DomeDriverInterface::dapiIsCloseComplete};

MoveRunner::MoveRunner(DomeDriverInterface& dome, const WireMonitor& wire, RoofStopper& stopper)
    : dome_(dome), wire_(wire), stopper_(stopper) {}

MoveOutcome MoveRunner::run(const RoofDirection& direction, double timeoutSeconds,
                            const PollObserver& onPoll) {
    // Taken before the start command, so the time that command needs counts towards the timeout
    // and the first poll is due one interval after the command began.
    const auto start = Clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    MoveOutcome outcome;
    const std::size_t failuresBefore = wire_.failureCount();
    const auto portReason = [&] { return lineReason(wire_, failuresBefore); };

    const StopRequest& stop = stopper_.request();
    // Nothing has been started here, so there is no start a stop must follow: the mark is 0 rather
    // than a count read from the stopper.
    if (stop.raised()) {
        outcome.end = MoveOutcome::End::StopRequested;
        outcome.last = lastRoofStatus(wire_);
        return stoppedOnRequest(outcome, direction, 0);
    }
    const int started = (dome_.*direction.start)();
    // Only a stop begun once the start is over surely reached the wire after it.
    const RoofStopper::StopMark startMark = stopper_.stopsBegun();
    outcome.last = lastRoofStatus(wire_);
    // A failed start still ends in a stop, since a lost answer does not prove that the command
    // never arrived.
    if (started != ResultCode::Success) {
        outcome.end = MoveOutcome::End::NotStarted;
        outcome.code = started;
        outcome.reason = portReason();
        return stopped(outcome, direction);
    }

    MoveRule rule(timeoutSeconds);
    const auto interval = std::chrono::milliseconds(kPollIntervalMs);
    auto nextPoll = start + interval;
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now());
        MovePoll poll;
        // The wait between polls is also where a stop is noticed. One found here skips the query,
        // and outcome.last keeps the status of the poll before.
        poll.stopRequested = stop.waitFor(wait);
        if (!poll.stopRequested) {
            // Counted from the planned time, not from the end of the poll, so polls do not drift:
            // with an interval of 1000 ms, a poll that takes 300 ms is followed by a wait of about
            // 700 ms.
            nextPoll += interval;
            poll.result = (dome_.*direction.isComplete)(&poll.complete);
            outcome.last = lastRoofStatus(wire_);
            poll.reading = outcome.last.reading;
            // A poll in flight gives way to a stop, so what it returned is no verdict.
            poll.stopRequested = stop.raised();
        }
        // Read after the poll, so a slow query uses up the move's time too. The timeout is judged
        // only here: with a limit of 60 s and looks at 59.5 s and 60.5 s, the move times out at
        // 60.5 s.
        outcome.seconds = elapsed();
        poll.seconds = outcome.seconds;
        const MoveVerdict verdict = rule.judge(poll);
        // A failed or abandoned poll may have left no new status to show. The observer runs on
        // this thread before the verdict is acted on, so a slow one delays even the stop after an
        // unsafe reading.
        if (verdict != MoveVerdict::StopRequested && verdict != MoveVerdict::PollFailed && onPoll) {
            onPoll(outcome.last, outcome.seconds);
        }
        switch (verdict) {
            case MoveVerdict::Moving:
                break;
            case MoveVerdict::Reached:
                return outcome;
            case MoveVerdict::PollFailed:
                outcome.end = MoveOutcome::End::PollFailed;
                outcome.code = poll.result;
                outcome.reason = portReason();
                return stopped(outcome, direction);
            case MoveVerdict::Unsafe:
                outcome.end = MoveOutcome::End::Unsafe;
                return stopped(outcome, direction);
            case MoveVerdict::StoppedShort:
                outcome.end = MoveOutcome::End::StoppedShort;
                return stopped(outcome, direction);
            case MoveVerdict::TimedOut:
                outcome.end = MoveOutcome::End::TimedOut;
                return stopped(outcome, direction);
            case MoveVerdict::StopRequested:
                outcome.end = MoveOutcome::End::StopRequested;
                return stoppedOnRequest(outcome, direction, startMark);
        }
        // A poll that took longer than the interval is followed at once, not by a burst.
        if (nextPoll < Clock::now()) nextPoll = Clock::now();
    }
}

MoveOutcome MoveRunner::stopped(MoveOutcome outcome, const RoofDirection& direction) {
    outcome.stop = stopRoof(dome_, wire_);
    return withStatusAfterStop(std::move(outcome), direction);
}

// Uses the report of a stop begun after the mark, and otherwise sends one itself. A stop begun
// before the start was over may have been overtaken by it, so it is not enough.
MoveOutcome MoveRunner::stoppedOnRequest(MoveOutcome outcome, const RoofDirection& direction,
                                         RoofStopper::StopMark mark) {
    std::optional<StopReport> sent = stopper_.stopBegunAfter(mark);
    outcome.stop = sent ? *sent : stopRoof(dome_, wire_);
    return withStatusAfterStop(std::move(outcome), direction);
}

MoveOutcome MoveRunner::withStatusAfterStop(MoveOutcome outcome, const RoofDirection& direction) {
    // A line that could not carry the stop has nothing more to say about the roof.
    if (!outcome.stop || !outcome.stop->sent()) return outcome;
    // A fresh count, so that the failure that ended the move is not given as the reason this query
    // failed.
    const std::size_t failuresBefore = wire_.failureCount();
    const RoofStopper::StopMark stopsBefore = stopper_.stopsBegun();
    StatusAfterStop after;
    bool complete = false;
    // Asked for the status reply it brings; whether the move is complete no longer matters and is
    // dropped.
    after.code = (dome_.*direction.isComplete)(&complete);
    if (after.read()) {
        after.status = lastRoofStatus(wire_);
    } else if (stopper_.stopsBegun() != stopsBefore) {
        // A second stop asked for meanwhile (a second Ctrl-C) makes the query give way to it.
        after.reason = "it gave way to another stop";
    } else {
        after.reason = lineReason(wire_, failuresBefore);
    }
    outcome.afterStop = std::move(after);
    return outcome;
}

namespace {

// A status reply with what each of its fields says.
std::string statusWords(const RoofStatus& status) {
    return quotedReply(status.reply) + " (roof " + status.roof() + ", safety " + status.safety() +
           ", motion " + status.motion() + ")";
}

// Where the roof is once a move ended short: from the status read after the stop, or, when none
// could be read, the last status before the stop, said to be that.
std::string placeAfterStop(const MoveOutcome& outcome) {
    const std::optional<StatusAfterStop>& after = outcome.afterStop;
    if (after && after->read()) {
        const RoofStatus& now = after->status;
        if (now.reading.readable && now.reading.roofStated) {
            return std::string("after the stop the controller says the roof is ") +
                   motionPhrase(now.reading.motion) + ": " + statusWords(now);
        }
        return "after the stop the controller's status does not say where the roof is: " +
               statusWords(now);
    }
    // Stays empty when no query followed the stop; the last status before it then stands alone.
    std::string text;
    if (after) {
        text = "where the roof is after the stop is not known: the status read after it failed (" +
               std::to_string(after->code) +
               "): " + (after->reason.empty() ? resultMeaning(after->code) : after->reason) + "\n";
    }
    return text + "the last status read before the stop: " + statusWords(outcome.last);
}

}  // namespace

// Reaching the limit gives a single line; every other end adds the stop's sentence, if there is
// one, and a second part saying where the roof is. timeoutSeconds is only quoted, so it must be
// the value run() was given.
std::string MoveOutcome::explanation(const RoofDirection& direction, double timeoutSeconds) const {
    const std::string command = direction.command;
    std::string text;
    switch (end) {
        case End::Reached:
            return std::string("the roof is ") + direction.reached;
        case End::NotStarted:
            // The plug-in refuses with 206 and no port failure; anything else is a failure.
            text = command +
                   (code == ResultCode::CommandFailed && reason.empty() ? " refused by the plug-in"
                                                                        : " failed") +
                   " (" + std::to_string(code) + "): " + refusalReason(*this);
            break;
        case End::PollFailed:
            text = command + ": the completion query failed (" + std::to_string(code) +
                   "): " + (reason.empty() ? resultMeaning(code) : reason);
            break;
        case End::Unsafe:
            text = command + " stopped: the controller reports the roof unsafe";
            break;
        case End::StoppedShort:
            text = command + " stopped: the roof stopped short of the limit";
            break;
        case End::TimedOut:
            text = command + " did not complete within " + secondsText(timeoutSeconds);
            break;
        case End::StopRequested:
            text = command + " interrupted";
            break;
    }
    if (stop) text += "; " + stop->sentence();
    return text + "\n" + placeAfterStop(*this);
}

}  // namespace yorl
