// The checks that move the roof: open, close, abort, and the safety interlock.
#include "Conformance.h"

#include "ConformanceSupport.h"

namespace yorl {

using namespace conformance;  // NOLINT(google-build-using-namespace): the run's own helpers

// The three guards hand back a ready verdict when the link, the status or the permission to move
// is lacking, so nothing is sent to the roof until all three are met. closeIfNeeded then gives an
// empty string or the reason the roof could not be brought to its starting position, closed.
Conformance::Verdict Conformance::roofOpen() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    if (auto unmet = needMoves()) return *unmet;
    const std::string before = closeIfNeeded();
    if (!before.empty()) return {CheckResult::Fail, before};
    const Travel move = travel(kOpen);
    // A travel that failed outright has its own message; moveProblems judges a move only when
    // there is none.
    std::string problem = move.failure.empty() ? moveProblems(move, kOpen) : move.failure;
    // Kept for a completed move even when moveProblems found fault with it, since roofAbort takes
    // a third of this time to choose its moment on a real roof.
    if (move.completed) state_.openSeconds = move.seconds;
    // Closing comes before any verdict on the opening, so that a failed check does not return with
    // the roof left open. Its detail is added to each of the three results below.
    const Closing closing = closeAfterwards();
    if (!problem.empty()) return {CheckResult::Fail, problem + closing.detail};
    // A faultless opening still fails the check when the roof could not be closed after it.
    if (!closing.closed) return {CheckResult::Fail, moveDetail(move, kOpen) + closing.detail};
    return {CheckResult::Pass, moveDetail(move, kOpen) + closing.detail};
}

// Closing can only be judged from an open roof, so the check closes if needed, opens, then times
// the close. The opening is preparation: only an outright failure of it counts here, and what
// moveProblems would say of it is left to roofOpen.
Conformance::Verdict Conformance::roofClose() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    if (auto unmet = needMoves()) return *unmet;
    const std::string before = closeIfNeeded();
    if (!before.empty()) return {CheckResult::Fail, before};
    const Travel opening = travel(kOpen);
    if (!opening.failure.empty()) {
        // A failed opening may have left the roof part of the way, so it is closed before the
        // verdict is given.
        const Closing closing = closeAfterwards();
        return {CheckResult::Fail,
                "opening the roof to close it failed: " + opening.failure + closing.detail};
    }
    const Travel move = travel(kClose);
    // There is no closeAfterwards on this path: the move that failed was itself the closing, so
    // the message warns that the roof may be open.
    if (!move.failure.empty()) {
        return {CheckResult::Fail, move.failure + "; the roof may be open"};
    }
    const std::string problem = moveProblems(move, kClose);
    if (!problem.empty()) return {CheckResult::Fail, problem};
    return {CheckResult::Pass, moveDetail(move, kClose)};
}

// Starts an opening, stops it about a third of the way, watches the roof come to rest and closes
// it again. To pass, the stop must succeed with one stop pair and nothing else written, the roof
// must rest short of the open limit, and the closing must work.
Conformance::Verdict Conformance::roofAbort() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    if (auto unmet = needMoves()) return *unmet;
    const std::string before = closeIfNeeded();
    if (!before.empty()) return {CheckResult::Fail, before};
    const WireMonitor& wire = hosted_.wire();
    // A third of the way: the simulator's travel is known, a real roof's as the open check timed
    // it (to within a poll).
    const double travelSeconds =
        simulator_ != nullptr ? options_.simulatorTravelSeconds : state_.openSeconds;
    // An opening timed at 30 s is stopped after 10 s; with no positive time to go by, the stop
    // comes after 1 s.
    const double moment = travelSeconds > 0.0 ? travelSeconds / 3.0 : 1.0;
    // The opening is the session's, which stops the roof after a start that failed.
    const MoveStart start = session_.startMove(kOpenRoof, kConformWho, options_.timeoutSeconds);
    if (!start.started()) {
        settle();
        return {CheckResult::Fail, start.problem};
    }
    // A true result means an interrupt came during the wait, and the check leaves by exception
    // with the flag already set. The cast drops part milliseconds: 10 s of travel gives 3333 ms.
    if (InterruptSignal::waitFor(std::chrono::milliseconds(static_cast<int>(moment * 1000.0)))) {
        state_.interrupted = true;
        throw stopOnInterrupt();
    }
    // The stop is the plug-in's own dapiAbort, whose result and single stop pair this check
    // judges; the closing after it takes the roof over in the session.
    const std::size_t mark = wire.commandMark();
    const StopReport report = yorl::stopRoof(dome_, wire);
    const int aborted = report.code;
    const std::vector<ControllerCommand> stop = commandsSince(wire, mark);
    // Both counts are needed: one pair alone would let a further command pass unnoticed, and two
    // commands alone need not be a stop pair.
    if (aborted != ResultCode::Success || stopPairs(stop) != 1 || stop.size() != 2) {
        // The roof may still be opening after a stop that went wrong, so it is stopped again
        // before it is closed.
        stopRoof();
        const Closing closing = closeAfterwards();
        return {CheckResult::Fail, report.sentence() + "; the abort gave " +
                                       std::to_string(aborted) + " and wrote " + commandList(stop) +
                                       closing.detail};
    }
    // The roof may coast a moment; it must come to rest short of the open limit.
    const auto stopped = Clock::now();
    Poll status;
    for (;;) {
        // Waiting first gives the roof one poll interval to settle, and the loop takes at least
        // one status before it can end.
        waitPoll();
        // Polled in the open direction, so that complete means the open limit was reached, which
        // after a stop is a failure.
        status = poll(dome_, kOpen);
        // The loop goes on only while good replies say Moving and the time allowed for coasting
        // has not run out. Whatever status ended it is the one judged below.
        if (status.result != ResultCode::Success || status.complete ||
            status.reading.motion != MotionWord::Moving || since(stopped) > kComeToRestSeconds)
            break;
    }
    std::string problem;
    if (status.result != ResultCode::Success) {
        problem = "the status after the stop failed (" + resultText(status.result) + ")";
    } else if (status.complete) {
        // The order matters: a failed status has no reading to judge, and a roof at the open limit
        // gets its own message. Of the remaining motions only Unknown passes, so a roof still
        // Moving when the time ran out is reported here too.
        problem = "the roof went on to the open limit after the stop";
    } else if (status.reading.motion != MotionWord::Unknown) {
        problem = std::string("after the stop the roof is ") + motionPhrase(status.reading.motion) +
                  ": " + quotedReply(status.reply, kShownReplyBytes);
    }
    const Closing closing = closeAfterwards();
    if (!problem.empty()) return {CheckResult::Fail, problem + closing.detail};
    const std::string detail = "stopped " + secondsText(moment, kSecondsDecimals) +
                               " into the opening with one stop pair, at rest short of the "
                               "limit: " +
                               quotedReply(status.reply, kShownReplyBytes) + closing.detail;
    // The same detail serves both results; a closing that failed turns a good stop into a failed
    // check.
    return {closing.closed ? CheckResult::Pass : CheckResult::Fail, detail};
}

// The safety interlock.

std::string Conformance::safetyFromSimulator(const char* word, SafetyWord wanted) {
    // Returns an empty string once the controller's status shows the wanted word, else the reason
    // it did not. The simulator is used without a null check, so callers must test simulator_
    // first. The two arguments must name the same state: one is sent, the other is compared with
    // the reading.
    if (!simulator_->control(word)) return "the simulator took no control line";
    const auto start = Clock::now();
    for (;;) {
        const Poll status = poll(dome_, kClose);
        // A failed status does not end the wait; it is polled again until the time is up.
        if (status.result == ResultCode::Success && status.reading.safety == wanted) return "";
        if (since(start) > kSafetyChangeSeconds) {
            return std::string("the status did not turn ") + word + " within " +
                   secondsText(kSafetyChangeSeconds, kSecondsDecimals) + ": " +
                   quotedReply(status.reply, kShownReplyBytes);
        }
        waitPoll();
    }
}

// Brings about an unsafe input, then asks for both moves and expects each to be refused with
// CommandFailed after nothing but a status query. With a simulator the check sets the input
// itself; on a real roof the owner must have done so and said so.
Conformance::Verdict Conformance::safetyInterlock() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    if (simulator_ == nullptr) {
        if (!options_.conformUnsafeNow) {
            return {CheckResult::Skip,
                    "on a real roof: make the safety input read unsafe and run with --unsafe-now"};
        }
        // Should the interlock be broken the roof would move, so the owner's consent is needed.
        if (auto unmet = needMoves()) return *unmet;
        const Poll status = poll(dome_, kClose);
        if (status.reading.safety != SafetyWord::Unsafe) {
            return {CheckResult::Fail, "--unsafe-now was given but the controller says " +
                                           quotedReply(status.reply, kShownReplyBytes)};
        }
    } else {
        const std::string problem = safetyFromSimulator("unsafe", SafetyWord::Unsafe);
        if (!problem.empty()) return {CheckResult::Fail, problem};
    }
    // Copied before the moves are tried, because their own traffic goes over the same wire and the
    // report should quote the reply that showed the unsafe input.
    const std::string unsafeReply = hosted_.wire().lastReply();
    const WireMonitor& wire = hosted_.wire();
    std::string problem;
    for (const Direction* direction : {&kOpen, &kClose}) {
        const std::size_t mark = wire.commandMark();
        // The start is called on the plug-in directly, through the direction's member pointer, so
        // that the result and the commands judged are the plug-in's own.
        const int result = (dome_.*direction->move->start)();
        const std::vector<ControllerCommand> written = commandsSince(wire, mark);
        if (result == ResultCode::Success) {
            // An accepted move may already have the roof in motion, so the stop goes out before
            // the message is put together. The other direction is then not tried.
            stopRoof();
            problem = std::string(direction->move->command) +
                      " was accepted with the input unsafe; the roof was told to stop";
            break;
        }
        if (result != ResultCode::CommandFailed) {
            problem = std::string(direction->move->command) + " failed (" + resultText(result) +
                      "), not the refusal " + std::to_string(ResultCode::CommandFailed);
            break;
        }
        // The right code is not enough: a refusal that wrote anything other than the status query
        // still fails.
        if (written != kStatusOnly) {
            problem = std::string(direction->move->command) + " wrote " + commandList(written);
            break;
        }
    }
    if (simulator_ != nullptr) {
        // The input is made safe again even after a failed try, so that the simulator is not left
        // unsafe for what follows. Trouble in restoring it is reported only when there is no
        // earlier problem to hide.
        const std::string restored = safetyFromSimulator("safe", SafetyWord::Safe);
        if (problem.empty() && !restored.empty()) problem = restored;
    }
    if (!problem.empty()) return {CheckResult::Fail, problem};
    return {CheckResult::Pass,
            "with the input unsafe (" + quotedReply(unsafeReply, kShownReplyBytes) +
                ") open and close were refused with " + std::to_string(ResultCode::CommandFailed) +
                " and only the status query went out"};
}

}  // namespace yorl
