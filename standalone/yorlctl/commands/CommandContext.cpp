/*
 * Shared steps for command handlers that work through the driver behind hosted. Link results and
 * move outcomes that fall short become Failure exceptions with an exit status and advice, so a
 * handler just carries on after a call that returns. The functions that reach the roof dereference
 * hosted unchecked, so it must be set first.
 */
#include "CommandContext.h"

#include <iomanip>
#include <sstream>

#include "Console.h"
#include "DeviceAccess.h"
#include "Failure.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "MoveRunner.h"
#include "ResultCodes.h"
#include "RoofStopper.h"
#include "ShownText.h"

namespace yorl {

DomeDriverInterface& CommandContext::dome() const {
    return hosted->dome();
}

void CommandContext::requireLink(int linkResult) const {
    if (linkResult == ResultCode::Success) return;
    const std::string portName = hosted->portName();
    std::string message = failureText("link to " + printableText(portName) + " failed", linkResult);
    if (linkResult == ResultCode::PortOpenFailed) {
        // The raw reason goes to portOpenHint, which searches it for system error texts;
        // printableText is applied only to what is shown.
        const std::string reason = hosted->wire().lastFailure();
        if (!reason.empty()) message += "\nthe port reported: " + printableText(reason);
        message += "\n" + printableText(portOpenHint(portName, reason));
    } else if (linkResult == ResultCode::ControllerNotIdentified) {
        // An empty reply means silence, which points to power or cabling; otherwise the quoted
        // reply shows that something answered.
        const std::string reply = hosted->wire().lastReply();
        message += reply.empty() ? "\nnothing came from the controller: check its power, the "
                                   "cable and the port (--trace shows every byte)"
                                 : "\nthe controller last said " + quotedReply(reply);
    } else {
        const std::string reason = hosted->wire().lastFailure();
        if (!reason.empty()) message += "\nthe port reported: " + printableText(reason);
    }
    throw Failure(ExitStatus::kOperationFailed, message);
}

double CommandContext::moveRoof(const RoofDirection& direction) const {
    // A signal during the move sends the stop at once, even while a poll waits on the line.
    RoofStopper stopper(dome(), hosted->wire(), InterruptSignal::request());
    MoveRunner move(dome(), hosted->wire(), stopper);
    const MoveOutcome outcome =
        move.run(direction, options.timeoutSeconds, [&](const RoofStatus& status, double at) {
            console.progress(std::string(direction.moving) + "  " + secondsText(at) +
                             "  controller " + quotedReply(status.reply));
        });
    // Progress is ended before the outcome is judged, so it is closed on success and before the
    // Failure alike.
    console.endProgress();
    if (!outcome.reached()) {
        throw Failure(ExitStatus::kOperationFailed,
                      outcome.explanation(direction, options.timeoutSeconds));
    }
    return outcome.seconds;
}

void CommandContext::checkInterrupt(const char* during) const {
    if (InterruptSignal::raised()) {
        throw Failure(ExitStatus::kOperationFailed, std::string(during) + " interrupted");
    }
}

std::string CommandContext::portOrigin() const {
    // The simulator is tested first, so it wins when both options are set.
    if (options.simulate) return " (the simulator's, for this run only)";
    if (options.port) return " (from --port, for this run only)";
    return "";
}

std::string column(const char* label, const std::string& value) {
    std::ostringstream text;
    // setw holds for the label alone: "port" gets ten spaces, while a label of 14 or more
    // characters touches the value.
    text << std::left << std::setw(14) << label << value;
    return text.str();
}

}  // namespace yorl
