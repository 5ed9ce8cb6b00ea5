/*
 * Carries out the command chosen in Options by calling the dome driver and printing through the
 * Console. Commands that need the controller make a LinkScope, check its result and then take the
 * controller's own words from the wire monitor, since the driver's calls give back little more
 * than result codes. Open, close and demo share moveRoof, which runs a move to its limit or to a
 * failure. Errors are thrown as Failure with an exit status, so a command that returns normally
 * has succeeded.
 */
#include "CommandRunner.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>

#include "Console.h"
#include "DeviceAccess.h"
#include "Failure.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "JsonText.h"
#include "MoveRunner.h"
#include "PlugInLibrary.h"
#include "PortName.h"
#include "PrintableText.h"
#include "ResultCodes.h"
#include "RoofStatus.h"
#include "SerialDevices.h"
#include "SystemError.h"

namespace yorl {

namespace {

// One decimal is kept: 12.34 becomes "12.3 s".
std::string seconds(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << value << " s";
    return text.str();
}

// Pads the label to 14 characters so that the values line up: "port" gets ten spaces and "flow
// control" two. A label of 14 or more would run into its value, because setw does not cut.
std::string column(const char* label, const std::string& value) {
    std::ostringstream text;
    text << std::left << std::setw(14) << label << value;
    return text.str();
}

// The words for an empty reply stand without quotation marks, which tells them apart from a
// controller that really sent that text.
std::string quoted(const std::string& reply) {
    if (reply.empty()) return "(no reply)";
    return "\"" + printableText(reply) + "\"";
}

std::string parityName(SerXInterface::Parity parity) {
    switch (parity) {
        case SerXInterface::NoParity:
            return "none";
        case SerXInterface::OddParity:
            return "odd";
        case SerXInterface::EvenParity:
            return "even";
        case SerXInterface::MarkParity:
            return "mark";
        case SerXInterface::SpaceParity:
            return "space";
    }
    // The value comes from the plug-in, so one outside the enumeration is possible; it is shown as
    // its number.
    return std::to_string(static_cast<int>(parity));
}

std::string fixedNote(bool fixed) {
    return fixed ? " (fixed)" : "";
}

// The driver's text getters fill a host string passed to them instead of returning one. This wraps
// such a call, given as a lambda, so that it can be used inside an expression.
template <typename Query>
std::string text(Query query) {
    HostString value;
    query(value);
    return value.str();
}

std::string statusLine(const RoofStatus& status) {
    return std::string("roof ") + status.roof() + ", safety " + status.safety() + ", motion " +
           status.motion() + ", controller " + quoted(status.reply);
}

// The local time of day for the terminal; the log gets the date and the zone too.
std::string wallClock(bool withDate) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[64];
    const char* format = withDate ? "%Y-%m-%dT%H:%M:%S%z" : "%H:%M:%S";
    // strftime returns 0 when the result does not fit and leaves the buffer's contents
    // unspecified, so the buffer is used only after a count above 0.
    return std::strftime(buffer, sizeof buffer, format, &local) > 0 ? buffer : "";
}

}  // namespace

// Apart from the settings path, which is owned, the members are references: options, console,
// plug-in and hosted driver must outlive the runner. dome_ is a shortcut to the driver inside
// hosted.
CommandRunner::CommandRunner(const Options& options, Console& console, const PlugInLibrary& plugIn,
                             HostedDriver& hosted, std::string settingsPath)
    : options_(options),
      console_(console),
      plugIn_(plugIn),
      hosted_(hosted),
      dome_(hosted.dome()),
      settingsPath_(std::move(settingsPath)) {}

// Does one command and returns; a failed one leaves by exception. The switch has no default, so a
// compiler that checks enumerations can point out a new command that is not handled here.
void CommandRunner::run() {
    using Command = Options::Command;
    switch (options_.command) {
        case Command::Info:
            info();
            break;
        case Command::Status:
            status();
            break;
        case Command::Open:
            moveCommand(kOpenRoof);
            break;
        case Command::Close:
            moveCommand(kCloseRoof);
            break;
        case Command::Abort:
            abort();
            break;
        case Command::Port:
            port();
            break;
        case Command::Ports:
            // Needs no driver; main lists the devices before one is made.
            break;
        case Command::Watch:
            watch();
            break;
        case Command::Demo:
            demo();
            break;
        case Command::Conform:
            // The conformance run has a driver loop of its own (Conformance).
            throw Failure(ExitStatus::kUsageOrSetup, "conform is not a command of this runner");
    }
}

// Asks the driver and its serial settings but makes no link, so it works with no controller
// attached.
void CommandRunner::info() {
    SerialPortParams2Interface& serial = hosted_.serialParameters();
    // A const view for the getters that are asked through it; the firmware text and the model are
    // asked through dome_ itself.
    const auto& dome = dome_;
    std::ostringstream version;
    version << std::fixed << std::setprecision(2) << dome.driverInfoVersion();

    console_.line(column("plug-in", plugIn_.path()));
    console_.line(column("name", plugIn_.name()));
    console_.line(column("short name", text([&](auto& s) { dome.deviceInfoNameShort(s); })));
    console_.line(column("long name", text([&](auto& s) { dome.deviceInfoNameLong(s); })));
    console_.line(
        column("description", text([&](auto& s) { dome.deviceInfoDetailedDescription(s); })));
    console_.line(column("firmware", text([&](auto& s) { dome_.deviceInfoFirmwareVersion(s); })));
    console_.line(column("model", text([&](auto& s) { dome_.deviceInfoModel(s); })));
    console_.line(column("driver", text([&](auto& s) { dome.driverInfoDetailedInfo(s); })));
    console_.line(column("version", version.str()));
    console_.line(column("port", printableText(hosted_.portName()) + portOrigin()));
    console_.line(column("baud rate",
                         std::to_string(serial.baudRate()) + fixedNote(serial.isBaudRateFixed())));
    console_.line(
        column("parity", parityName(serial.parity()) + fixedNote(serial.isParityFixed())));
    console_.line(column("data bits",
                         std::to_string(serial.dataBits()) + fixedNote(serial.isDataBitsFixed())));
    console_.line(column("stop bits",
                         std::to_string(serial.stopBits()) + fixedNote(serial.isStopBitsFixed())));
    // Flow control is a plain number here: 0 is shown as "none", another value as it stands.
    const int flow = serial.flowControl();
    console_.line(column("flow control", (flow == 0 ? std::string("none") : std::to_string(flow)) +
                                             fixedNote(serial.isFlowControlFixed())));
    console_.line(column("settings", printableText(settingsPath_)));
}

// The two output forms treat a failed link differently. JSON is printed first and the failure
// raised afterwards, so a script gets its object in either case; the text form raises the failure
// before it prints a column.
void CommandRunner::status() {
    const std::string portName = hosted_.portName();
    LinkScope link(dome_);
    // Both the result code and the driver's own flag must agree before the output says linked.
    const bool linked = link.result() == ResultCode::Success && dome_.isLinked();
    // The link's own status query is the reading: it was made a moment ago and moves nothing.
    const RoofStatus status = lastRoofStatus(hosted_.wire());
    if (options_.json) {
        // "readable" also needs the link, so a failed link gives false even if the last reply on
        // the wire could be taken apart into fields. "result" carries the driver's raw code.
        std::ostringstream json;
        json << "{\"port\":" << jsonString(portName)
             << ",\"linked\":" << (linked ? "true" : "false") << ",\"result\":" << link.result()
             << ",\"readable\":" << (linked && status.readable() ? "true" : "false")
             << ",\"roof\":" << jsonString(status.roof())
             << ",\"safety\":" << jsonString(status.safety())
             << ",\"motion\":" << jsonString(status.motion())
             << ",\"reply\":" << jsonString(status.reply) << "}";
        console_.line(json.str());
        requireLink(link.result());
    } else {
        requireLink(link.result());
        console_.line(column("port", printableText(portName)));
        console_.line(column("link", linked ? "linked" : "not linked"));
        console_.line(column("roof", status.roof()));
        console_.line(column("safety", status.safety()));
        console_.line(column("motion", status.motion()));
        console_.line(column("controller", quoted(status.reply)));
    }
    // A link can succeed on a reply that does not read as a status. What was seen is printed by
    // now, and the exit status still tells the caller that the reading failed.
    if (!status.readable()) {
        throw Failure(ExitStatus::kOperationFailed,
                      "the controller's status could not be read: it said " + quoted(status.reply));
    }
}

void CommandRunner::moveCommand(const RoofDirection& direction) {
    LinkScope link(dome_);
    requireLink(link.result());
    // A Ctrl-C that arrived while linking is caught here, before the roof has been told to move.
    checkInterrupt(direction.command);
    const double took = moveRoof(direction);
    console_.line(std::string("roof ") + direction.reached + " after " + seconds(took));
}

void CommandRunner::abort() {
    // Read before the link so that both messages below name the same port.
    const std::string portName = printableText(hosted_.portName());
    LinkScope link(dome_);
    // A controller that did not identify itself still has its port open, and a stop is worth
    // sending all the same; only a port that did not open leaves no way to it.
    if (link.result() == ResultCode::PortOpenFailed) requireLink(link.result());
    if (link.result() != ResultCode::Success) {
        console_.error(failureText("link to " + portName + " failed", link.result()) +
                       "\nsending the stop all the same");
    }
    // Success of this command rests on the stop report, not on the link: with a link that failed
    // for a reason other than the port, a stop that was sent still ends the command normally.
    const StopReport stop = stopRoof(dome_, hosted_.wire());
    if (!stop.sent()) throw Failure(ExitStatus::kOperationFailed, "abort: " + stop.sentence());
    console_.line("stop sent to the controller on " + portName);
}

// Without a name this shows the port and where it came from; with one it stores the name and
// proves that it was kept. Neither way makes a link.
void CommandRunner::port() {
    if (!options_.portToStore) {
        const std::string shown = printableText(hosted_.portName());
        std::string origin = portOrigin();
        // An empty origin means neither --sim nor --port was given. If the settings file holds no
        // name either, the name shown can only be the plug-in's default, and the text says so.
        if (origin.empty() && !storedPortName(settingsPath_)) {
            origin = " (the plug-in's default: no port is stored yet; yorlctl port NAME keeps one)";
        }
        console_.line(column("port", shown + origin));
        console_.line(column("settings", printableText(settingsPath_)));
        return;
    }
    const std::string& name = *options_.portToStore;
    // --port and --sim name a port for this run alone, so combining them with a name to be stored
    // would leave unclear which one is meant.
    if (options_.port || options_.simulate) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "port NAME stores the name for later runs; it does not go with --port or "
                      "--sim");
    }
    if (const auto problem = portNameProblem(name)) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "port \"" + printableText(name) + "\": " + *problem);
    }
    // Clears what earlier writes left behind, so that the error read after setPortName belongs to
    // this write. setPortName gives no result that is used here; the settings writer is where a
    // failure shows.
    hosted_.settingsWrites().clear();
    hosted_.serialParameters().setPortName(name.c_str());
    if (const int error = hosted_.settingsWrites().lastError(); error != 0) {
        throw Failure(ExitStatus::kOperationFailed, "the port name was not kept: writing " +
                                                        printableText(settingsPath_) +
                                                        " failed: " + systemError(error));
    }
    // A write without an error is not taken as proof: the name is read back and must match
    // exactly, or the command fails and shows what came back.
    const std::string stored = hosted_.portName();
    if (stored != name) {
        throw Failure(ExitStatus::kOperationFailed,
                      "the port name was not kept: " + printableText(settingsPath_) + " gives \"" +
                          printableText(stored) + "\"");
    }
    console_.line("port set to " + printableText(name) + " in " + printableText(settingsPath_));
}

// Prints the first status and then a line whenever the status text changes, until an interrupt
// ends the loop in the ordinary way, without a Failure.
void CommandRunner::watch() {
    std::ofstream log;
    if (options_.watchLog) {
        // Append mode keeps the lines of earlier runs. The log is opened before the link, so a
        // path that cannot be written ends the command before the serial port is touched.
        log.open(*options_.watchLog, std::ios::app);
        if (!log) {
            throw Failure(ExitStatus::kOperationFailed, "cannot write the log " +
                                                            printableText(*options_.watchLog) +
                                                            ": " + systemError(errno));
        }
    }
    const std::string portName = printableText(hosted_.portName());
    LinkScope link(dome_);
    requireLink(link.result());
    console_.line("watching the roof on " + portName + " every " +
                  seconds(options_.watchIntervalSeconds) + "; Ctrl-C ends");
    // Puts one line on the console with the time of day and, if a log is open, one in the log with
    // date and zone. std::endl flushes it, so the stream test that follows sees a write error at
    // the line that caused it and the log is current while the watch runs.
    const auto report = [&](const std::string& what) {
        console_.line(wallClock(false) + "  " + what);

        if (log.is_open()) {
            log << wallClock(true) << ' ' << what << std::endl;
            if (!log) {
                throw Failure(ExitStatus::kOperationFailed,
                              "writing the log " + printableText(*options_.watchLog) + " failed");
            }
        }
    };
    // The link has just made a status query of its own, so the first line needs no further
    // exchange.
    std::string shown = statusLine(lastRoofStatus(hosted_.wire()));
    report(shown);
    // Keeps fractions of a second down to the millisecond: 0.5 becomes 500 ms, and what lies below
    // a millisecond is cut off.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(options_.watchIntervalSeconds));
    while (!InterruptSignal::waitFor(interval)) {
        // Nobody reads a watch whose output is gone, as after "yorlctl watch | head -3".
        if (console_.outputGone()) {
            throw Failure(ExitStatus::kOperationFailed, "watch ended: its output is gone");
        }
        // A completion query is the plug-in's status read. It sends the stop pair only after a
        // move this driver commanded, and watch commands none, so it never stops a roof that
        // another program moves.
        bool complete = false;
        // Marks how many failures the wire has recorded so far, so that lineReason can look for
        // one that came from this query and not from an earlier one.
        const std::size_t failuresBefore = hosted_.wire().failureCount();
        const int polled = dome_.dapiIsOpenComplete(&complete);
        std::string now;
        if (polled != ResultCode::Success) {
            const std::string reason = lineReason(hosted_.wire(), failuresBefore);
            // The port's own reason is preferred because it is more exact; the general meaning of
            // the result code stands in when the line recorded none.
            now = "status query failed (" + std::to_string(polled) +
                  "): " + (reason.empty() ? resultMeaning(polled) : reason);
        } else {
            now = statusLine(lastRoofStatus(hosted_.wire()));
        }
        // The whole text is compared, the controller's reply included. A failure that repeats
        // unchanged is therefore printed once, and the return to a good status is printed as a
        // change.
        if (now != shown) {
            shown = now;
            report(shown);
        }
    }
    console_.line("unlinking");
}

// Confirmation comes before the link, so a refusal leaves the port unopened. A failed step throws,
// which skips the rest: after an opening that did not reach its limit no closing is attempted.
void CommandRunner::demo() {
    const std::string portName = printableText(hosted_.portName());
    if (!options_.simulate) confirmDemoOnRealRoof();
    console_.line("A full roof cycle through " + plugIn_.name() + " (" + plugIn_.path() + ")");
    console_.line("Linking to the controller on " + portName + " ...");
    LinkScope link(dome_);
    requireLink(link.result());
    console_.line("Linked; the controller greeted and answered the first status query.");
    checkInterrupt("the demo");
    const RoofStatus status = lastRoofStatus(hosted_.wire());
    console_.line(std::string("The roof is ") + status.roof() + " and " + status.safety() +
                  "; the controller says " + quoted(status.reply) + ".");
    // Opens first and closes second, so a complete demo ends with the roof closed. The pause
    // stands in front of both moves, the first included.
    for (const RoofDirection* direction : {&kOpenRoof, &kCloseRoof}) {
        pause("the demo");
        console_.line(std::string(direction->title) + " ...");
        const double took = moveRoof(*direction);
        console_.line(std::string("The roof is ") + direction->reached + " after " + seconds(took) +
                      ".");
    }
    console_.line("Unlinking.");
    // Unlinks here instead of leaving it to the end of the scope, so that "Done" is printed after
    // the link has ended.
    dome_.terminateLink();
    console_.line("Done: the roof went through a full open and close cycle.");
}

// Returns if the move may go ahead and throws if not. The demo calls it for a real roof only; the
// simulator needs no consent.
void CommandRunner::confirmDemoOnRealRoof() {
    if (options_.yes) return;
    const std::string portName = printableText(hosted_.portName());
    // With input from a pipe or a file no person is there to answer, so the command refuses
    // instead of reading an answer from it.
    if (::isatty(STDIN_FILENO) != 1) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "demo opens and closes the real roof on " + portName +
                          "; give --yes to run it where no one can confirm, or --sim to try it on "
                          "the simulator");
    }
    std::cout << "demo opens and closes the real roof on " << portName
              << ". Is the roof clear to move? [y/N] " << std::flush;
    std::string answer;
    // At the end of input the answer stays empty, which counts as no, as does a bare Enter.
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES" && answer != "Yes") {
        throw Failure(ExitStatus::kOperationFailed, "demo cancelled: the roof was not moved");
    }
}

// Returns on success and otherwise throws with a message built for the kind of failure: a port
// that did not open adds the port's reason and a hint, a controller that was not identified adds
// what it last said, and other codes add the port's reason if there is one.
void CommandRunner::requireLink(int linkResult) {
    if (linkResult == ResultCode::Success) return;
    const std::string portName = hosted_.portName();
    std::string message = failureText("link to " + printableText(portName) + " failed", linkResult);
    if (linkResult == ResultCode::PortOpenFailed) {
        const std::string& reason = hosted_.wire().lastFailure();
        if (!reason.empty()) message += "\nthe port reported: " + printableText(reason);
        message += "\n" + printableText(portOpenHint(portName, reason));
    } else if (linkResult == ResultCode::ControllerNotIdentified) {
        // An empty reply and a wrong one call for different remedies: silence points to power,
        // cable or port, while an unexpected answer is quoted so that the user can see who is
        // talking.
        const std::string reply = hosted_.wire().lastReply();
        message += reply.empty() ? "\nnothing came from the controller: check its power, the "
                                   "cable and the port (--trace shows every byte)"
                                 : "\nthe controller last said " + quoted(reply);
    } else {
        const std::string& reason = hosted_.wire().lastFailure();
        if (!reason.empty()) message += "\nthe port reported: " + printableText(reason);
    }
    throw Failure(ExitStatus::kOperationFailed, message);
}

double CommandRunner::moveRoof(const RoofDirection& direction) {
    // A signal during the move sends the stop at once, even while a poll waits on the line.
    RoofStopper stopper(dome_, hosted_.wire(), InterruptSignal::request());
    // The runner shares the stopper made above, so it can tell a stop caused by a signal from a
    // move that failed by itself.
    MoveRunner move(dome_, hosted_.wire(), stopper);
    const MoveOutcome outcome =
        move.run(direction, options_.timeoutSeconds, [&](const RoofStatus& status, double at) {
            console_.progress(std::string(direction.moving) + "  " + seconds(at) + "  controller " +
                              quoted(status.reply));
        });
    // Ends the progress display before a Failure can be thrown, so that the error text starts on a
    // line of its own.
    console_.endProgress();
    if (!outcome.reached()) {
        throw Failure(ExitStatus::kOperationFailed,
                      outcome.explanation(direction, options_.timeoutSeconds));
    }
    return outcome.seconds;
}

// The argument opens the message: "the demo" gives "the demo interrupted".
void CommandRunner::checkInterrupt(const char* during) {
    if (InterruptSignal::raised()) {
        throw Failure(ExitStatus::kOperationFailed, std::string(during) + " interrupted");
    }
}

// The wait returns true as soon as an interrupt arrives, and checkInterrupt then throws; otherwise
// the full pause passes.
void CommandRunner::pause(const char* during) {
    if (InterruptSignal::waitFor(std::chrono::milliseconds(kDemoPauseMs))) checkInterrupt(during);
}

// The simulator is tested first, so it is the one named if both --sim and --port were given. An
// empty result means the name came from the plug-in's settings, which port() goes on to tell apart
// from the default.
std::string CommandRunner::portOrigin() const {
    if (options_.simulate) return " (the simulator's, for this run only)";
    if (options_.port) return " (from --port, for this run only)";
    return "";
}

}  // namespace yorl
