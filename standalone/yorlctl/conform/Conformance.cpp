/*
 * Runs a table of checks in order against the plug-in and the roof, and turns how each one ends
 * into one report record. Roof moves go through the session: a move is started, followed look by
 * look, and the commands each poll put on the wire are kept, so that the record can afterwards be
 * compared with the exact sequence a good move writes. Findings that later checks depend on, and
 * the interrupted flag, live in state_. An interrupt leaves a wait or a move as an exception; the
 * run records that check as failed and skips the rest.
 */
#include "Conformance.h"

#include "ConformanceSupport.h"

namespace yorl {

using namespace conformance;  // NOLINT(google-build-using-namespace): the run's own helpers

const Conformance::Direction Conformance::kOpen{&kOpenRoof, ControllerCommand::Open,
                                                MotionWord::AtRestOpened};
const Conformance::Direction Conformance::kClose{&kCloseRoof, ControllerCommand::Close,
                                                 MotionWord::AtRestClosed};

// The order is part of the design: run() walks the table from top to bottom, and needLink() and
// needStatus() skip a check when state_ does not yet hold what it needs. A check moved ahead of
// the one that provides its precondition would be skipped.
const Conformance::Check Conformance::kChecks[] = {
    {"plugin.loads", &Conformance::pluginLoads},
    {"plugin.identity", &Conformance::pluginIdentity},
    {"plugin.version", &Conformance::pluginVersion},
    {"plugin.serial-settings", &Conformance::serialSettings},
    {"plugin.serial-interface", &Conformance::serialInterface},
    {"link.cycle", &Conformance::linkCycle},
    {"status.readable", &Conformance::statusReadable},
    {"status.words", &Conformance::statusWords},
    {"status.consistent", &Conformance::statusConsistent},
    {"status.poll-time", &Conformance::statusPollTime},
    {"dome.answers-at-once", &Conformance::domeAnswers},
    {"roof.open", &Conformance::roofOpen},
    {"roof.close", &Conformance::roofClose},
    {"roof.abort", &Conformance::roofAbort},
    {"safety.interlock", &Conformance::safetyInterlock},
    {"fault.silent", &Conformance::faultSilent},
    {"fault.bad-greeting", &Conformance::faultBadGreeting},
    {"fault.hangup", &Conformance::faultHangup},
    {"fault.line-drop", &Conformance::faultLineDrop},
    {"cost.reply-wait", &Conformance::costReplyWait},
};

Conformance::Conformance(const Options& options, Console& console, const PlugInLibrary& plugIn,
                         HostedDriver& hosted, RoofSession& session, SimulatorProcess* simulator,
                         SimulatorLauncher launcher, std::string settingsPath)
    : options_(options),
      console_(console),
      plugIn_(plugIn),
      hosted_(hosted),
      dome_(hosted.dome()),
      session_(session),
      simulator_(simulator),
      launcher_(std::move(launcher)),
      settingsPath_(std::move(settingsPath)) {}

// Adds exactly one record per table entry, also after an interrupt, so the report has the same
// names in the same order each time. The failures thrown at the end come only after the unlink,
// the summary and the JSON file.
void Conformance::run() {
    ConformanceReport report(console_, plugIn_.path(), hosted_.portName());
    for (const Check& check : kChecks) {
        CheckRecord record;
        record.name = check.name;
        state_.currentCheck = check.name;
        // Catches a signal that no wait turned into an exception, such as one during settle().
        // Once set, the flag makes this and each later check a skip.
        if (InterruptSignal::raised()) state_.interrupted = true;
        const auto start = Clock::now();
        if (state_.interrupted) {
            record.result = CheckResult::Skip;
            record.detail = "the run was interrupted";
        } else {
            try {
                Verdict verdict = (this->*check.run)();
                record.result = verdict.result;
                record.detail = std::move(verdict.detail);
            } catch (const Interrupted& interruption) {
                // Interrupted does not derive from std::exception, so without this handler it
                // would leave run() before the unlink and the report. The throwing code has
                // already set state_.interrupted, which is what skips the remaining checks.
                record.result = CheckResult::Fail;
                record.detail = "interrupted: " + interruption.stop +
                                "; it is left where it stopped, and nothing more moves it";
            } catch (const std::exception& error) {
                record.result = CheckResult::Fail;
                record.detail = error.what();
            }
        }
        record.seconds = since(start);
        report.add(std::move(record));
    }
    // The result is dropped because the verdicts are already recorded. It stands ahead of the
    // throws below so that a failed run unlinks too.
    if (state_.linked) (void)session_.unlink(kConformWho);
    const std::string summary = report.finish();

    if (options_.conformJson) {
        std::ofstream file(*options_.conformJson);
        report.writeJson(file);
        // Closing first flushes the buffer, so the test below sees a write that failed late as
        // well as a file that never opened.
        file.close();
        if (!file) {
            throw Failure(ExitStatus::kOperationFailed,
                          "cannot write the report to " + *options_.conformJson);
        }
    }
    // Needed besides the tally: an interrupt between two checks leaves only skips behind, and the
    // run would otherwise end as a success.
    if (state_.interrupted) throw Failure(ExitStatus::kOperationFailed, "conformance interrupted");
    if (report.tally(CheckResult::Fail) > 0) {
        throw Failure(ExitStatus::kOperationFailed, "conformance: " + summary);
    }
}

// Asks the driver directly, not the session, whether the direction's move is complete. The mark is
// taken before the call, so commands holds only what this one query wrote; complete stays false if
// the driver does not set it.
Conformance::Poll Conformance::poll(DomeDriverInterface& dome, const Direction& direction) {
    const WireMonitor& wire = hosted_.wire();
    Poll status;
    const std::size_t mark = wire.commandMark();
    status.result = (dome.*direction.move->isComplete)(&status.complete);
    status.commands = commandsSince(wire, mark);
    status.reply = wire.lastReply();
    status.reading = readReply(status.reply);
    return status;
}

void Conformance::waitPoll() {
    if (InterruptSignal::waitFor(std::chrono::milliseconds(kPollIntervalMs))) {
        // Set before the throw because the handler in run() does not set it.
        state_.interrupted = true;
        throw stopOnInterrupt();
    }
}

Conformance::Interrupted Conformance::stopOnInterrupt() {
    // The session's stopper sent the stop at the signal; the session's look tells how it went.
    const PollReport look = session_.poll();
    return Interrupted{look.stop ? look.stop->sentence() : "no stop was sent"};
}

// The yorl:: prefix is required: inside the class the plain name finds this member, not the free
// function that takes the driver and the wire.
void Conformance::stopRoof() {
    (void)yorl::stopRoof(dome_, hosted_.wire());
    settle();
}

void Conformance::settle() {
    // The controller answers the stop pair, and the driver reads no answer to it: the next
    // command waits until that answer has passed, or it would be taken for the reply to the next
    // status query. An interrupt during this wait is seen before the next check.
    (void)InterruptSignal::waitFor(std::chrono::milliseconds(kPollIntervalMs));
}

// Makes one whole move and has three ways out: completed with an empty failure, not completed with
// the reason in failure, or Interrupted thrown when a stop was asked for. Callers test failure and
// need no handling for the interrupt.
Conformance::Travel Conformance::travel(const Direction& direction) {
    const WireMonitor& wire = hosted_.wire();
    Travel move;
    std::size_t mark = wire.commandMark();
    const MoveStart start =
        session_.startMove(*direction.move, kConformWho, options_.timeoutSeconds);
    // Read before the first poll, so that the start commands and the poll commands stay apart for
    // moveProblems().
    move.startCommands = commandsSince(wire, mark);
    if (!start.started()) {
        if (start.refusal == MoveStart::Refusal::StopAsked) {
            state_.interrupted = true;
            throw Interrupted{start.stop ? start.stop->sentence() : "the stop asked for went out"};
        }
        settle();
        move.failure = start.problem;
        if (start.stop) {
            move.failure +=
                "\n" + placeAfterStop(start.afterStop ? &*start.afterStop : nullptr, start.status);
        }
        return move;
    }
    while (session_.moveInProgress()) {
        (void)session_.waitForNextPoll();
        // A new mark for each look gives each recorded poll its own commands and no others.
        mark = wire.commandMark();
        const PollReport look = session_.poll();
        // A stop that came during the poll made its answer moot; the next look tells.
        if (!look.verdict) continue;
        if (*look.verdict == MoveVerdict::StopAsked) {
            console_.clearProgress();
            state_.interrupted = true;
            throw Interrupted{look.stop ? look.stop->sentence() : "no stop was sent"};
        }
        // Looks that did not poll, or whose poll failed, add no entry, so the number of polls in
        // the detail text counts answered ones only.
        if (look.polled && *look.verdict != MoveVerdict::PollFailed) {
            Poll poll;
            poll.commands = commandsSince(wire, mark);
            poll.reading = look.status.reading;
            poll.reply = look.status.reply + WireMonitor::kReplyTerminator;
            // A real roof takes a minute or so; on a terminal the person sees it going.
            if (console_.rewrites()) {
                console_.progress(std::string(state_.currentCheck) + ": " + direction.move->moving +
                                  " " + secondsText(look.moveSeconds, kSecondsDecimals) +
                                  ", controller " + quotedReply(poll.reply, kShownReplyBytes));
            }
            move.polls.push_back(std::move(poll));
        }
        // Tested after the poll is stored, so the poll that ended the move is the last entry,
        // where moveProblems() expects it.
        if (!look.moveEnded()) continue;
        console_.clearProgress();
        move.seconds = look.moveSeconds;
        settle();
        move.completed = *look.verdict == MoveVerdict::Reached;
        if (!move.completed) {
            // Its lines become one in the report.
            move.failure = look.problem;
            if (look.stop) {
                move.failure +=
                    "\n" + placeAfterStop(look.afterStop ? &*look.afterStop : nullptr, look.status);
            }
        }
        return move;
    }
    // Reached when the session no longer has a move in progress though no look reported its end,
    // for instance after the continue above. The text keeps failure from being empty, which
    // callers would take for success.
    console_.clearProgress();
    move.failure =
        std::string(direction.move->command) + " ended unfollowed: " + session_.snapshot().problem;
    return move;
}

// The wire of one completed move: the status query and the move command, polls of the status
// alone, the stop pair once right after the poll that saw the roof at the limit; then later
// polls that still see it there and send no second stop pair.
std::string Conformance::moveProblems(const Travel& move, const Direction& direction) {
    // Meant for a completed move with at least one recorded poll, since back() below is undefined
    // on an empty list. The comparisons are of whole lists, so a missing, extra or reordered
    // command is a problem.
    const std::vector<ControllerCommand> started{ControllerCommand::StatusQuery, direction.command};
    if (move.startCommands != started) {
        return std::string("the ") + direction.move->command + " wrote " +
               commandList(move.startCommands);
    }
    // Leaves out the last poll, which has its own rule below: of 5 polls, indexes 0 to 3 are
    // checked and named 1 to 4. Writing i + 1 on the left avoids the unsigned wrap of size() - 1.
    for (std::size_t i = 0; i + 1 < move.polls.size(); ++i) {
        if (move.polls[i].commands != kStatusOnly) {
            return "completion poll " + std::to_string(i + 1) + " wrote " +
                   commandList(move.polls[i].commands);
        }
    }
    const Poll& last = move.polls.back();
    const std::vector<ControllerCommand> finished{ControllerCommand::StatusQuery,
                                                  ControllerCommand::StopFirst,
                                                  ControllerCommand::StopSecond};
    if (last.commands != finished) {
        return "the poll that completed the move wrote " + commandList(last.commands) +
               ", not the status query and one stop pair";
    }
    // The driver's word that the move is complete is not enough; the controller's own reply must
    // say the same, AtRestOpened for an open.
    if (last.reading.motion != direction.atLimit) {
        return std::string("the move completed on ") + quotedReply(last.reply, kShownReplyBytes) +
               ", which is not " + motionPhrase(direction.atLimit);
    }
    // Three polls, each after a 250 ms wait, look at the roof for about 0.75 s more. They bypass
    // the session and may leave as Interrupted.
    for (int i = 0; i < kAfterCompletionPolls; ++i) {
        waitPoll();
        const Poll later = poll(dome_, direction);
        if (later.result != ResultCode::Success || !later.complete) {
            return "a later poll no longer saw the roof " + std::string(direction.move->reached) +
                   ": " + quotedReply(later.reply, kShownReplyBytes);
        }
        if (later.commands != kStatusOnly) {
            return "a later poll wrote " + commandList(later.commands) +
                   (stopPairs(later.commands) > 0 ? ": a second stop pair" : "");
        }
    }
    return "";
}

// The sentence claims a clean wire, so it is true only of a move for which moveProblems() returned
// an empty text.
std::string Conformance::moveDetail(const Travel& move, const Direction& direction) {
    return std::string(direction.move->reached) + " after " +
           secondsText(move.seconds, kSecondsDecimals) + " in " +
           std::to_string(move.polls.size()) + (move.polls.size() == 1 ? " poll" : " polls") +
           " of the status alone, one stop pair once " + direction.move->reached + ", " +
           std::to_string(kAfterCompletionPolls) + " later polls with no second";
}

// A query that fails counts as not closed, so closeIfNeeded() then sends a close.
bool Conformance::roofClosedNow() {
    const Poll status = poll(dome_, kClose);
    return status.result == ResultCode::Success && status.complete;
}

std::string Conformance::closeIfNeeded() {
    if (roofClosedNow()) return "";
    const Travel move = travel(kClose);
    return move.failure.empty() ? ""
                                : "the roof was not closed and closing it failed: " + move.failure;
}

// Commands the close without asking first where the roof is. Both texts begin with "; " because
// they are appended to a check's detail.
Conformance::Closing Conformance::closeAfterwards() {
    const Travel move = travel(kClose);
    if (!move.failure.empty()) {
        return {false, "; closing the roof again failed, it may be open: " + move.failure};
    }
    return {true, "; closed again in " + secondsText(move.seconds, kSecondsDecimals)};
}

std::optional<Conformance::Verdict> Conformance::needLink() const {
    if (state_.linked) return std::nullopt;
    return Verdict{CheckResult::Skip, "needs the link, which failed"};
}

std::optional<Conformance::Verdict> Conformance::needStatus() const {
    if (state_.statusReadable) return std::nullopt;
    return Verdict{CheckResult::Skip,
                   "needs a readable status reply, which the controller did "
                   "not give"};
}

std::optional<Conformance::Verdict> Conformance::needSimulator() const {
    // Tests the launcher, not simulator_, because these checks start simulators of their own.
    if (launcher_) return std::nullopt;
    return Verdict{CheckResult::Skip, "needs the simulator (--sim)"};
}

std::optional<Conformance::Verdict> Conformance::needMoves() {
    if (simulator_ != nullptr) return std::nullopt;
    // An empty optional means not decided yet, so the question is put at most once per run and a
    // no is kept as well as a yes.
    if (!state_.movesAllowed) {
        if (options_.yes) {
            state_.movesAllowed = true;
        } else if (Terminal::inputIsTerminal()) {
            console_.line("The next checks open and close the roof on " + hosted_.portName() +
                          ". Is it clear to move, and are you watching it? [y/N]");
            std::string answer;
            std::getline(std::cin, answer);
            // End of input leaves the answer empty and so refuses; "Yes" or "YES" refuses too.
            state_.movesAllowed = answer == "y" || answer == "Y" || answer == "yes";
        } else {
            state_.movesAllowed = false;
        }
    }
    if (*state_.movesAllowed) return std::nullopt;
    return Verdict{CheckResult::Skip, "moves a real roof: needs --yes, or a yes at the terminal"};
}

}  // namespace yorl
