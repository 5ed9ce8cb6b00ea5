// open, close, abort and demo: moving and stopping the roof.
#include <chrono>
#include <iostream>
#include <string>

#include "CommandContext.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "PlugInLibrary.h"
#include "RoofSession.h"
#include "RoofStatus.h"
#include "ShownText.h"
#include "StopReport.h"
#include "Terminal.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

// Between the demo's steps, so that a person can follow them and the controller's answer to the
// stop pair has arrived before the next command purges the line.
constexpr std::chrono::milliseconds kDemoPause{1000};

// Who the session's events name for what yorlctl asks.
const std::string& asker() {
    static const std::string name = yorlctlIdentity().name;
    return name;
}

void moveCommand(CommandContext& context, const RoofDirection& direction) {
    RoofSession& session = context.movingSession();
    context.requireLink(session.link(asker()));
    context.checkInterrupt(direction.command);
    const double took = context.moveRoof(session, direction);
    context.console.line(std::string("roof ") + direction.reached + " after " + secondsText(took));
}

void confirmDemoOnRealRoof(const CommandContext& context) {
    if (context.options.yes) return;
    const std::string portName = printableText(context.driver().portName());
    if (!Terminal::inputIsTerminal()) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "demo opens and closes the real roof on " + portName +
                          "; give --yes to run it where no one can confirm, or --sim to try it on "
                          "the simulator");
    }
    std::cout << "demo opens and closes the real roof on " << portName
              << ". Is the roof clear to move? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES" && answer != "Yes") {
        throw Failure(ExitStatus::kOperationFailed, "demo cancelled: the roof was not moved");
    }
}

}  // namespace

void runOpen(CommandContext& context) {
    moveCommand(context, kOpenRoof);
}

void runClose(CommandContext& context) {
    moveCommand(context, kCloseRoof);
}

void runAbort(CommandContext& context) {
    const std::string portName = printableText(context.driver().portName());
    // The stop reaches the wire whenever the port opens: a controller that did not identify
    // itself still has its port open, and a stop is worth sending all the same.
    const StopAnyway abort = context.movingSession().stopAnyway(asker());
    if (!abort.stop) context.requireLink(abort.link);
    if (!abort.link.linked()) {
        context.console.error(abort.link.sentence + "\nsending the stop all the same");
    }
    if (!abort.stop->sent()) {
        throw Failure(ExitStatus::kOperationFailed, "abort: " + abort.stop->sentence());
    }
    context.console.line("stop sent to the controller on " + portName);
}

void runDemo(CommandContext& context) {
    Console& console = context.console;
    const std::string portName = printableText(context.driver().portName());
    if (!context.options.simulate) confirmDemoOnRealRoof(context);
    console.line("A full roof cycle through " + context.plugIn().name() + " (" +
                 context.plugIn().path() + ")");
    console.line("Linking to the controller on " + portName + " ...");
    RoofSession& session = context.movingSession();
    context.requireLink(session.link(asker()));
    console.line("Linked; the controller greeted and answered the first status query.");
    context.checkInterrupt("the demo");
    const RoofStatus status = RoofStatus::fromReply(session.snapshot().reply);
    console.line(std::string("The roof is ") + status.roof() + " and " + status.safety() +
                 "; the controller says " + quotedReply(status.reply) + ".");
    for (const RoofDirection* direction : {&kOpenRoof, &kCloseRoof}) {
        if (InterruptSignal::waitFor(kDemoPause)) context.checkInterrupt("the demo");
        console.line(std::string(direction->title) + " ...");
        const double took = context.moveRoof(session, *direction);
        console.line(std::string("The roof is ") + direction->reached + " after " +
                     secondsText(took) + ".");
    }
    console.line("Unlinking.");
    (void)session.unlink(asker());
    console.line("Done: the roof went through a full open and close cycle.");
}

}  // namespace yorl
