// watch: follows the roof and prints every change, moving nothing.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "CommandContext.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "RoofSession.h"
#include "RoofStatus.h"
#include "ShownText.h"
#include "SystemError.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

std::string statusLine(const RoofStatus& status) {
    return std::string("roof ") + status.roof() + ", safety " + status.safety() + ", motion " +
           status.motion() + ", controller " + quotedReply(status.reply);
}

// The local time of day for the terminal; the log gets the date and the zone too.
std::string wallClock(bool withDate) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[64];
    const char* format = withDate ? "%Y-%m-%dT%H:%M:%S%z" : "%H:%M:%S";
    return std::strftime(buffer, sizeof buffer, format, &local) > 0 ? buffer : "";
}

}  // namespace

void runWatch(CommandContext& context) {
    const Options& options = context.options;
    Console& console = context.console;
    std::ofstream log;
    if (options.watchLog) {
        log.open(*options.watchLog, std::ios::app);
        if (!log) {
            throw Failure(ExitStatus::kOperationFailed, "cannot write the log " +
                                                            printableText(*options.watchLog) +
                                                            ": " + systemError(errno));
        }
    }
    const std::string portName = printableText(context.driver().portName());
    // The session's polls at rest are the plug-in's status reads. The plug-in sends the stop pair
    // only after a move it commanded, and watch commands none, so watch never stops a roof that
    // another program moves; a signal only ends it.
    RoofSession& session = context.watchingSession();
    session.setIdlePollInterval(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(options.watchIntervalSeconds)));
    const LinkReport link = session.link(yorlctlIdentity().name);
    context.requireLink(link);
    console.line("watching the roof on " + portName + " every " +
                 secondsText(options.watchIntervalSeconds) + "; Ctrl-C ends");
    const auto report = [&](const std::string& what) {
        console.line(wallClock(false) + "  " + what);

        if (log.is_open()) {
            log << wallClock(true) << ' ' << what << std::endl;
            if (!log) {
                throw Failure(ExitStatus::kOperationFailed,
                              "writing the log " + printableText(*options.watchLog) + " failed");
            }
        }
    };
    std::string shown = statusLine(RoofStatus::fromReply(link.lastWords));
    report(shown);
    while (!InterruptSignal::waitFor(session.untilNextPoll())) {
        // Nobody reads a watch whose output is gone, as after "yorlctl watch | head -3".
        if (console.outputGone()) {
            throw Failure(ExitStatus::kOperationFailed, "watch ended: its output is gone");
        }
        const PollReport poll = session.poll();
        const std::string now = poll.code == 0 ? statusLine(poll.status) : poll.problem;
        if (now != shown) {
            shown = now;
            report(shown);
        }
    }
    console.line("unlinking");
}

}  // namespace yorl
