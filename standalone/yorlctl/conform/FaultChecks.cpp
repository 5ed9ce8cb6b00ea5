// The checks of the controller's faults and of what waiting on it costs.
#include "Conformance.h"

#include "ConformanceSupport.h"

namespace yorl {

using namespace conformance;  // NOLINT(google-build-using-namespace): the run's own helpers

// Links to a simulator started with the silent fault and times that one attempt by wall clock and
// by processor time. The link has to end in ControllerNotIdentified, no earlier than 95 % of one
// reply time-out and no later than one time-out plus kTimeoutSlackSeconds. The simulator is
// declared before the driver, so the driver is destroyed first, while its line still exists.
Conformance::Verdict Conformance::faultSilent() {
    if (auto unmet = needSimulator()) return *unmet;
    const auto simulator = launcher_({"--fault", "silent"});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, simulator->devicePath(),
                        nullptr);
    // This clock counts the processor time of the whole process, so work on another thread during
    // the wait counts too.
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    const int result = driver.dome().establishLink();
    const double took = since(start);
    const double cpu = processCpuSeconds() - cpuBefore;
    driver.dome().terminateLink();
    // Stored before the verdict is formed, so that costReplyWait has its figures even when this
    // check fails; it has to run after this one.
    state_.silentWallSeconds = took;
    state_.silentCpuSeconds = cpu;
    const std::string seen =
        "the link ended (" + resultText(result) + ") after " + secondsText(took, kSecondsDecimals);
    if (result != ResultCode::ControllerNotIdentified) return {CheckResult::Fail, seen};
    if (took < kReplyTimeoutSeconds * 0.95 || took > kReplyTimeoutSeconds + kTimeoutSlackSeconds) {
        return {CheckResult::Fail, seen + ", not one reply time-out of " +
                                       secondsText(kReplyTimeoutSeconds, kSecondsDecimals)};
    }
    return {CheckResult::Pass, std::to_string(result) + " after " +
                                   secondsText(took, kSecondsDecimals) + ", one reply time-out"};
}

// Expects the same result code as faultSilent; what differs is the time. A wrong greeting can be
// refused once it has been read, so the link must end in less than half a reply time-out. A longer
// wait means that the driver went on listening after the answer had come.
Conformance::Verdict Conformance::faultBadGreeting() {
    if (auto unmet = needSimulator()) return *unmet;
    const auto simulator = launcher_({"--fault", "bad-greeting"});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, simulator->devicePath(),
                        nullptr);
    const auto start = Clock::now();
    const int result = driver.dome().establishLink();
    const double took = since(start);
    // Read before the link is ended, so that the detail shows what the link attempt received,
    // whatever unlinking does on the wire.
    const std::string greeting = driver.wire().lastReply();
    driver.dome().terminateLink();
    const std::string seen = "the link ended (" + resultText(result) + ") after " +
                             secondsText(took, kSecondsDecimals) + " on the greeting " +
                             quotedReply(greeting, kShownReplyBytes);
    if (result != ResultCode::ControllerNotIdentified) return {CheckResult::Fail, seen};
    if (took >= kReplyTimeoutSeconds * 0.5) {
        return {CheckResult::Fail, seen + ": it waited instead of refusing at once"};
    }
    return {CheckResult::Pass, std::to_string(result) + " after " +
                                   secondsText(took, kSecondsDecimals) + " on the greeting " +
                                   quotedReply(greeting, kShownReplyBytes)};
}

// Puts a simulator without a fault on the same path, then links and makes one status query with
// the driver that has just lost its line. Returns an empty string when both work, otherwise the
// problem in words. The caller's pointer owns the new simulator afterwards, and the link is ended
// on each way out.
std::string Conformance::linkOnFreshLine(HostedDriver& driver, const std::string& line,
                                         std::unique_ptr<SimulatorProcess>& simulator) {
    // Assignment alone would launch the new simulator before destroying the old one, and both
    // would be running with the same path. After faultLineDrop the pointer is already empty and
    // this does nothing.
    simulator.reset();
    simulator = launcher_({"--link", line});
    const int linked = driver.dome().establishLink();
    bool closed = false;
    // The query stands in for any status poll: only its result code counts, not whether the roof
    // is closed. When the link failed, no query is made.
    const int status =
        linked == ResultCode::Success ? driver.dome().dapiIsCloseComplete(&closed) : linked;
    driver.dome().terminateLink();
    if (linked != ResultCode::Success) return "the next link failed (" + resultText(linked) + ")";
    if (status != ResultCode::Success) {
        return "the next status query failed (" + resultText(status) + ")";
    }
    return "";
}

Conformance::Verdict Conformance::faultHangup() {
    if (auto unmet = needSimulator()) return *unmet;
    // Both simulators serve the same path in turn, as a controller plugged back in would.
    const std::string line = temporaryLinkPath();
    auto simulator = launcher_({"--fault", "hangup", "--link", line});
    // The driver is given the path and not the simulator's own device, so that its port name stays
    // good when another simulator takes over the path.
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, line, nullptr);
    const int dropped = driver.dome().establishLink();
    // Taken before unlinking, which could leave a failure of its own. It only adds to the detail;
    // the verdict rests on the result code.
    const std::string reason = driver.wire().lastFailure();
    driver.dome().terminateLink();
    if (dropped == ResultCode::Success) {
        return {CheckResult::Fail, "the link succeeded over a line that hung up mid-reply"};
    }
    const std::string reported = "the hang-up mid-reply failed the link (" + resultText(dropped) +
                                 ")" +
                                 (reason.empty() ? "" : " (the port reported: " + reason + ")");
    const std::string again = linkOnFreshLine(driver, line, simulator);
    if (!again.empty()) return {CheckResult::Fail, reported + "; " + again};
    return {CheckResult::Pass, reported + "; the next link and status query worked"};
}

// Drops the line in the middle of a move. The next poll must fail, and the driver must then link
// and answer again on a fresh line. Whether the stop went out is reported but does not decide the
// verdict.
Conformance::Verdict Conformance::faultLineDrop() {
    if (auto unmet = needSimulator()) return *unmet;
    const std::string line = temporaryLinkPath();
    auto simulator = launcher_({"--link", line});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, line, nullptr);
    std::string reported;
    {
        // A session of its own over this driver, which moves, polls and stops the roof as every
        // host does; it ends the link as it ends.
        SystemSessionClock clock;
        // Nothing here raises this request, so it never interrupts the session.
        StopRequest unraised;
        RoofSession::Settings settings;
        settings.host = yorlctlIdentity().name;
        RoofSession session(driver, unraised, clock, settings);
        const LinkReport link = session.link(kConformWho);
        if (!link.linked()) {
            return {CheckResult::Fail,
                    "the link to a healthy simulator failed (" + resultText(link.code) + ")"};
        }
        const MoveStart start = session.startMove(kOpenRoof, kConformWho, options_.timeoutSeconds);
        if (!start.started()) {
            return {CheckResult::Fail, "open was refused (" + resultText(start.code) + ")"};
        }
        // The controller goes away while its roof moves: the line hangs up under the driver.
        simulator.reset();
        // The monitor keeps its last failure, so the text is compared with the one from before the
        // poll; an unchanged text is left out of the detail.
        const std::string failureBefore = driver.wire().lastFailure();
        const PollReport look = session.poll();
        const std::string reason =
            driver.wire().lastFailure() != failureBefore ? driver.wire().lastFailure() : "";
        // With the controller gone, success could only rest on something other than a fresh reply.
        // The verdict may be absent, which is worded as still opening.
        if (look.code == ResultCode::Success) {
            const bool complete = look.verdict && *look.verdict == MoveVerdict::Reached;
            return {CheckResult::Fail, std::string("the poll after the line dropped mid-move "
                                                   "succeeded and said the roof is ") +
                                           (complete ? "open" : "still opening")};
        }
        const bool stopSent = look.stop && look.stop->sent();
        reported = "the poll after the line dropped mid-move failed (" + resultText(look.code) +
                   ")" + (reason.empty() ? "" : " (the port reported: " + reason + ")") +
                   "; the stop " + (stopSent ? "went out" : "was reported not sent");
    }
    // Comes after the inner block, so the session has already ended its link and does not share
    // the driver with this one.
    const std::string again = linkOnFreshLine(driver, line, simulator);
    if (!again.empty()) return {CheckResult::Fail, reported + "; " + again};
    return {CheckResult::Pass, reported + "; the next link and status query worked"};
}

// Cost.

Conformance::Verdict Conformance::costReplyWait() {
    // Makes no measurement of its own. The test for a wall time above zero also protects the
    // division below.
    if (!state_.silentWallSeconds || !state_.silentCpuSeconds || *state_.silentWallSeconds <= 0.0) {
        return {CheckResult::Skip,
                "measured on the silent controller of fault.silent, which did "
                "not run"};
    }
    // For example, 0.3 s of processor time in 5 s of waiting is a share of 0.06, shown as 6.00 %,
    // which is above the limit of 0.05.
    const double share = *state_.silentCpuSeconds / *state_.silentWallSeconds;
    const std::string figures = fixed(*state_.silentCpuSeconds * 1000.0, 1) + " ms of CPU in " +
                                secondsText(*state_.silentWallSeconds, kSecondsDecimals) +
                                " of waiting for a reply: " + fixed(share * 100.0, 2) + " %";
    if (share > kWaitCpuShareLimit) {
        return {CheckResult::Fail,
                figures + ", above " + fixed(kWaitCpuShareLimit * 100.0, 0) + " %: the wait spins"};
    }
    return {CheckResult::Pass, figures};
}

}  // namespace yorl
