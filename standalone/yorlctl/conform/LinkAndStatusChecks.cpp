// The checks of the link, the status reply and the dome requests answered at once.
#include "Conformance.h"

#include "ConformanceSupport.h"

namespace yorl {

using namespace conformance;  // NOLINT(google-build-using-namespace): the run's own helpers

// Links and unlinks through the driver itself, then links again through the roof session and
// leaves that link standing for the checks that follow. The driver's own isLinked has to agree
// with the result code after each step. state_.linked is set only at the very end, so a failure on
// the way leaves it untouched.
Conformance::Verdict Conformance::linkCycle() {
    const WireMonitor& wire = hosted_.wire();
    const auto linkOnce = [&](double& took) {
        const auto start = Clock::now();
        const int result = dome_.establishLink();
        took = since(start);
        return result;
    };
    // The baseline for both link attempts: a port failure is quoted only when its text differs
    // from this one, so that an old failure is not blamed on this check.
    const std::string failureBefore = wire.lastFailure();
    const auto linkFailure = [&](const char* which, int result, double took) {
        // Copied before terminateLink, which might replace it with a failure of its own.
        const std::string portFailure = wire.lastFailure();
        // A controller that did not identify itself leaves the port open.
        dome_.terminateLink();
        std::string text = std::string(which) + " failed (" + resultText(result) + ") after " +
                           secondsText(took, kSecondsDecimals);
        // Where the port itself did not open, nothing was asked of the controller.
        if (result != ResultCode::PortOpenFailed) {
            text += wire.bytesReceived() == 0 ? "; nothing came from the controller"
                                              : "; the controller last said " +
                                                    quotedReply(wire.lastReply(), kShownReplyBytes);
        }
        if (portFailure != failureBefore) text += "; the port reported: " + portFailure;
        return Verdict{CheckResult::Fail, text};
    };
    double first = 0.0;
    const int linked = linkOnce(first);
    if (linked != ResultCode::Success) return linkFailure("the link", linked, first);
    if (!dome_.isLinked()) {
        dome_.terminateLink();
        return {CheckResult::Fail, "the link succeeded but the driver says it is not linked"};
    }
    const int unlinked = dome_.terminateLink();
    // A good result code is not enough: a driver that still calls itself linked fails here too,
    // and the detail then says so.
    if (unlinked != ResultCode::Success || dome_.isLinked()) {
        return {CheckResult::Fail, "unlinking gave " + std::to_string(unlinked) +
                                       (dome_.isLinked() ? " and left the driver linked" : "")};
    }
    // The second link is the run's own, made through its roof session, which the moving checks
    // use.
    const auto relinkStart = Clock::now();
    const int relinked = session_.link(kConformWho).code;
    const double second = since(relinkStart);
    if (relinked != ResultCode::Success) return linkFailure("linking again", relinked, second);
    if (!dome_.isLinked()) {
        (void)session_.unlink(kConformWho);
        return {CheckResult::Fail, "linking again succeeded but the driver says it is not linked"};
    }
    state_.linked = true;
    return {CheckResult::Pass, "linked in " + secondsText(first, kSecondsDecimals) +
                                   ", unlinked, linked again in " +
                                   secondsText(second, kSecondsDecimals)};
}

// The status.

Conformance::Verdict Conformance::statusReadable() {
    // The tests run from the outside in: the call's result, what was written, the terminator, then
    // the fields. The first one that fails gives the detail, so a later test can rely on the
    // earlier ones.
    if (auto unmet = needLink()) return *unmet;
    const Poll status = poll(dome_, kOpen);
    if (status.result != ResultCode::Success) {
        return {CheckResult::Fail, "the status query failed (" + resultText(status.result) + ")" +
                                       "; the controller last said " +
                                       quotedReply(status.reply, kShownReplyBytes)};
    }
    // The list must be exactly one status query. A repeated query fails as well as a move or stop
    // command, and so does a poll that wrote nothing.
    if (status.commands != kStatusOnly) {
        return {CheckResult::Fail, "the status poll wrote " + commandList(status.commands)};
    }
    // The test for an empty reply comes first because back() on an empty string is undefined.
    if (status.reply.empty() || status.reply.back() != WireMonitor::kReplyTerminator) {
        return {CheckResult::Fail, "the reply " + quotedReply(status.reply, kShownReplyBytes) +
                                       " did not end with its terminator"};
    }
    if (!status.reading.readable) {
        return {CheckResult::Fail, "the reply " + quotedReply(status.reply, kShownReplyBytes) +
                                       " is no status reply: it has fewer than three fields"};
    }
    // Set only when all the tests above have passed.
    state_.statusReadable = true;
    return {CheckResult::Pass,
            "the controller said " + quotedReply(status.reply, kShownReplyBytes)};
}

// Takes a fresh poll and asks whether the words in it are ones the driver knows, where
// statusReadable only asked for the form of the reply. Problems are gathered and joined with
// semicolons, so one run shows every unknown word at once.
Conformance::Verdict Conformance::statusWords() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    const Poll status = poll(dome_, kOpen);
    const StatusReading& reading = status.reading;
    if (status.result != ResultCode::Success || !reading.readable) {
        return {CheckResult::Fail,
                "no readable status reply: " + quotedReply(status.reply, kShownReplyBytes)};
    }
    std::string problems;
    if (!reading.roofStated) problems += "the motion word is not one the driver knows";
    if (reading.safety == SafetyWord::None)
        problems += std::string(problems.empty() ? "" : "; ") + "the safety word is unknown";
    // The position is held against the motion word only when that word names a limit. With the
    // roof moving or resting elsewhere, an unknown position is no contradiction and passes.
    const bool atLimit =
        reading.motion == MotionWord::AtRestOpened || reading.motion == MotionWord::AtRestClosed;
    if (atLimit && reading.roof == RoofState::Unknown) {
        problems += std::string(problems.empty() ? "" : "; ") +
                    "the position word does not agree with the limit the motion word names";
    }
    if (!problems.empty())
        return {CheckResult::Fail, problems + ": " + quotedReply(status.reply, kShownReplyBytes)};
    return {CheckResult::Pass, std::string("roof ") + motionPhrase(reading.motion) + ", input " +
                                   safetyPhrase(reading.safety) + ": " +
                                   quotedReply(status.reply, kShownReplyBytes)};
}

// Polls in rounds, asking in each whether the roof is open and whether it is closed, and compares
// each later round with the first. It sends no move and takes the roof to be at rest; a roof set
// moving by other means during the check would fail it.
Conformance::Verdict Conformance::statusConsistent() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    std::optional<Poll> firstOpen;
    std::optional<Poll> firstClose;
    for (int i = 0; i < kConsistencyPolls; ++i) {
        const Poll open = poll(dome_, kOpen);
        const Poll close = poll(dome_, kClose);
        // Pointers spare a copy of both polls; they are used only within this round, while the
        // polls exist.
        for (const Poll* status : {&open, &close}) {
            if (status->result != ResultCode::Success || !status->reading.readable ||
                status->commands != kStatusOnly) {
                return {CheckResult::Fail, "poll " + std::to_string(i + 1) + " failed (" +
                                               std::to_string(status->result) + ") or wrote " +
                                               commandList(status->commands) + ": " +
                                               quotedReply(status->reply, kShownReplyBytes)};
            }
        }
        if (!firstOpen) {
            firstOpen = open;
            firstClose = close;
            // Testing this in the first round is enough: later rounds must match the first, so
            // they cannot claim both either.
            if (open.complete && close.complete)
                return {CheckResult::Fail, "the roof is reported both open and closed"};
            continue;
        }
        // Compares the driver's answer and the decoded words, not the raw bytes, so replies that
        // differ only in other text still agree. Open polls are compared with open polls and close
        // polls with close polls, since their complete flags normally differ.
        const auto same = [](const Poll& a, const Poll& b) {
            return a.complete == b.complete && a.reading.roof == b.reading.roof &&
                   a.reading.safety == b.reading.safety && a.reading.motion == b.reading.motion;
        };
        if (!same(open, *firstOpen) || !same(close, *firstClose)) {
            return {CheckResult::Fail, "the roof at rest was reported as " +
                                           quotedReply(firstOpen->reply, kShownReplyBytes) +
                                           " and then as " +
                                           quotedReply(open.reply, kShownReplyBytes) + " / " +
                                           quotedReply(close.reply, kShownReplyBytes)};
        }
    }
    // Relies on kConsistencyPolls being at least 1; with no round, firstOpen would be empty here.
    const char* position = firstOpen->complete    ? "open"
                           : firstClose->complete ? "closed"
                                                  : "neither open nor closed";
    return {CheckResult::Pass, std::to_string(2 * kConsistencyPolls) +
                                   " polls agree: the roof is " + position + ", " +
                                   quotedReply(firstOpen->reply, kShownReplyBytes)};
}

// Compares the time the driver takes for its polls with the time their bytes need on the line.
// Time and bytes are summed over all the polls, so one slow poll is evened out by the others. At
// 50 ms a poll against 20 ms on the wire the ratio is 2.5 and passes; at 70 ms it is 3.5 and fails
// against the limit of 3.0.
Conformance::Verdict Conformance::statusPollTime() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    const WireMonitor& wire = hosted_.wire();
    double pollSeconds = 0.0;
    std::uint64_t bytes = 0;
    for (int i = 0; i < kTimingPolls; ++i) {
        // The counters are running totals, so a poll's share is the difference. Both directions
        // are added because the reply follows the query, and their times on the line add up.
        const std::uint64_t before = wire.bytesSent() + wire.bytesReceived();
        const auto start = Clock::now();
        bool complete = false;
        // Called directly and not through poll, so that the timed span holds the driver's call and
        // none of the work of collecting commands and reading the reply.
        const int result = dome_.dapiIsOpenComplete(&complete);
        pollSeconds += since(start);
        bytes += wire.bytesSent() + wire.bytesReceived() - before;
        if (result != ResultCode::Success) {
            return {CheckResult::Fail,
                    "poll " + std::to_string(i + 1) + " failed (" + resultText(result) + ")"};
        }
    }
    // Catches polls answered without asking the controller, and keeps the division below from
    // having a zero divisor.
    if (bytes == 0) return {CheckResult::Fail, "the polls put nothing on the wire"};
    // Each byte costs ten bits on the line: 40 bytes are 400 bits, and dividing by the baud rate
    // gives seconds.
    const double wireSeconds =
        static_cast<double>(bytes) * kBitsPerByte / static_cast<double>(CYORL::kBaudRate);
    const double ratio = pollSeconds / wireSeconds;
    const std::string figures =
        std::to_string(kTimingPolls) + " polls of " +
        fixed(static_cast<double>(bytes) / kTimingPolls, 1) +
        " bytes both ways: " + fixed(pollSeconds * 1000.0 / kTimingPolls, 1) + " ms each against " +
        fixed(wireSeconds * 1000.0 / kTimingPolls, 1) + " ms on the wire at " +
        std::to_string(CYORL::kBaudRate) + " baud, ratio " + fixed(ratio, 2);
    if (ratio > kPollTimeRatioLimit) {
        return {CheckResult::Fail, figures + ", above " + fixed(kPollTimeRatioLimit, 1)};
    }
    return {CheckResult::Pass, figures};
}

// What a roll-off roof answers itself.

Conformance::Verdict Conformance::domeAnswers() {
    // Runs a table of requests through the same tests: each must succeed, be complete at once,
    // send nothing and take no more than kAtOnceSeconds. Go to and sync must also leave the
    // position they were given.
    if (auto unmet = needLink()) return *unmet;
    const WireMonitor& wire = hosted_.wire();
    // These three values have exact binary forms, so a driver that keeps them unchanged passes the
    // exact comparison in readBack.
    constexpr double kGotoAzimuth = 123.5;
    constexpr double kSyncAzimuth = 210.25;
    constexpr double kSyncElevation = 30.5;
    struct Operation {
        const char* what;
        std::function<int()> act;
        std::function<int(bool*)> complete;  // null: the action answers alone
        // Returns an empty string when all is well, otherwise the problem; null where there is
        // nothing to look at afterwards.
        std::function<std::string()> afterwards;
    };
    const auto readBack = [this](double azimuth, std::optional<double> elevation) {
        // Starting at -1 exposes a read that reports success without writing its results: the
        // azimuth would then not match. The elevation is compared only where one is given, so go
        // to is judged by azimuth alone.
        double az = -1.0;
        double el = -1.0;
        const int result = dome_.dapiGetAzEl(&az, &el);
        if (result != ResultCode::Success)
            return "the azimuth read failed (" + resultText(result) + ")";
        if (az != azimuth || (elevation && el != *elevation)) {
            return "the azimuth read gave " + fixed(az, 2) + ", " + fixed(el, 2);
        }
        return std::string();
    };
    // Each request's afterwards runs before the next request starts, so go to is read back before
    // sync sets another azimuth.
    const Operation operations[] = {
        {"park", [this] { return dome_.dapiPark(); },
         [this](bool* done) { return dome_.dapiIsParkComplete(done); }, nullptr},
        {"unpark", [this] { return dome_.dapiUnpark(); },
         [this](bool* done) { return dome_.dapiIsUnparkComplete(done); }, nullptr},
        {"find home", [this] { return dome_.dapiFindHome(); },
         [this](bool* done) { return dome_.dapiIsFindHomeComplete(done); }, nullptr},
        {"go to an azimuth", [this] { return dome_.dapiGotoAzEl(kGotoAzimuth, 0.0); },
         [this](bool* done) { return dome_.dapiIsGotoComplete(done); },
         [&] { return readBack(kGotoAzimuth, std::nullopt); }},
        {"sync", [this] { return dome_.dapiSync(kSyncAzimuth, kSyncElevation); }, nullptr,
         [&] { return readBack(kSyncAzimuth, kSyncElevation); }},
        {"the azimuth read",
         [this] {
             double az = 0.0;
             double el = 0.0;
             return dome_.dapiGetAzEl(&az, &el);
         },
         nullptr, nullptr},
    };
    double slowest = 0.0;
    for (const Operation& operation : operations) {
        const std::uint64_t sentBefore = wire.bytesSent();
        const auto start = Clock::now();
        const int result = operation.act();
        // Stays true for a request without a completion call, which then passes the completion
        // test on its action's result alone.
        bool done = true;
        const int completion = operation.complete ? operation.complete(&done) : 0;
        // Covers the action and its completion call together: 0.15 s and 0.1 s would make 0.25 s,
        // over the limit of 0.2 s.
        const double took = since(start);
        slowest = std::max(slowest, took);
        const std::string what = operation.what;
        if (result != ResultCode::Success)
            return {CheckResult::Fail, what + " failed (" + resultText(result) + ")"};
        if (completion != ResultCode::Success || !done) {
            return {CheckResult::Fail,
                    what + " is not complete at once (" + std::to_string(completion) + ")"};
        }
        // Tested before the time, so a request that is slow because it talked to the controller is
        // reported for its traffic. Only sent bytes count; received ones are not looked at.
        if (wire.bytesSent() != sentBefore) {
            return {CheckResult::Fail, what + " put " +
                                           std::to_string(wire.bytesSent() - sentBefore) +
                                           " bytes on the wire"};
        }
        if (took > kAtOnceSeconds)
            return {CheckResult::Fail, what + " took " + secondsText(took, kSecondsDecimals)};
        if (operation.afterwards) {
            // Runs after the time and the byte count have been judged, so its own azimuth read is
            // not charged to the request.
            const std::string problem = operation.afterwards();
            if (!problem.empty()) {
                std::string detail = what + ": ";
                detail += problem;
                return {CheckResult::Fail, detail};
            }
        }
    }
    return {CheckResult::Pass,
            "park, unpark, find home, go to, sync and the azimuth read answered at once (slowest " +
                fixed(slowest * 1000.0, 2) + " ms) with nothing on the wire"};
}

}  // namespace yorl
