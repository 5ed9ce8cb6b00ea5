#include "CommandRunner.h"

#include <chrono>
#include <iomanip>
#include <sstream>
#include <utility>

#include "Console.h"
#include "Failure.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "PlugInLibrary.h"
#include "PrintableText.h"
#include "ResultCodes.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << value << " s";
    return text.str();
}

std::string column(const char* label, const std::string& value) {
    std::ostringstream text;
    text << std::left << std::setw(14) << label << value;
    return text.str();
}

// The serial port's own failures pass through the plug-in unchanged, in codes of their own.
std::string meaning(int code) {
    switch (code) {
        case ResultCode::Success:
        case ResultCode::NotConnected:
        case ResultCode::ReplyTimeout:
        case ResultCode::PortOpenFailed:
        case ResultCode::ControllerNotIdentified:
        case ResultCode::CommandFailed:
        case ResultCode::NotLinked:
            return ResultCode::meaning(code);
        default:
            return std::string(ResultCode::meaning(code)) + ": " + SerialPort::describe(code);
    }
}

std::string failureText(const std::string& what, int code) {
    return what + " (" + std::to_string(code) + "): " + meaning(code);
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
    return std::to_string(static_cast<int>(parity));
}

std::string fixedNote(bool fixed) {
    return fixed ? " (fixed)" : "";
}

template <typename Query>
std::string text(Query query) {
    HostString value;
    query(value);
    return value.str();
}

}  // namespace

const CommandRunner::RoofMove CommandRunner::kOpen{"open",
                                                   "opening",
                                                   "open",
                                                   "Opening the roof",
                                                   &DomeDriverInterface::dapiOpen,
                                                   &DomeDriverInterface::dapiIsOpenComplete};
const CommandRunner::RoofMove CommandRunner::kClose{"close",
                                                    "closing",
                                                    "closed",
                                                    "Closing the roof",
                                                    &DomeDriverInterface::dapiClose,
                                                    &DomeDriverInterface::dapiIsCloseComplete};

CommandRunner::CommandRunner(const Options& options, Console& console, const PlugInLibrary& plugIn,
                             HostedDriver& hosted, std::string settingsPath)
    : options_(options),
      console_(console),
      plugIn_(plugIn),
      hosted_(hosted),
      dome_(hosted.dome()),
      settingsPath_(std::move(settingsPath)) {}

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
            moveCommand(kOpen);
            break;
        case Command::Close:
            moveCommand(kClose);
            break;
        case Command::Abort:
            abort();
            break;
        case Command::Port:
            port();
            break;
        case Command::Demo:
            demo();
            break;
        case Command::Conform:
            // The conformance run has a driver loop of its own (Conformance).
            throw Failure(ExitStatus::kUsageOrSetup, "conform is not a command of this runner");
    }
}

void CommandRunner::info() {
    SerialPortParams2Interface& serial = hosted_.serialParameters();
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
    console_.line(column("port", hosted_.portName() + portOrigin()));
    console_.line(column("baud rate",
                         std::to_string(serial.baudRate()) + fixedNote(serial.isBaudRateFixed())));
    console_.line(
        column("parity", parityName(serial.parity()) + fixedNote(serial.isParityFixed())));
    console_.line(column("data bits",
                         std::to_string(serial.dataBits()) + fixedNote(serial.isDataBitsFixed())));
    console_.line(column("stop bits",
                         std::to_string(serial.stopBits()) + fixedNote(serial.isStopBitsFixed())));
    const int flow = serial.flowControl();
    console_.line(column("flow control", (flow == 0 ? std::string("none") : std::to_string(flow)) +
                                             fixedNote(serial.isFlowControlFixed())));
    console_.line(column("settings", settingsPath_));
}

void CommandRunner::status() {
    const std::string portName = hosted_.portName();
    LinkScope link(dome_);
    requireLink(link.result());
    const std::string roof = roofPosition();
    console_.line(column("port", portName));
    console_.line(column("link", dome_.isLinked() ? "linked" : "not linked"));
    console_.line(column("roof", roof));
    console_.line(column("controller", lastReplyQuoted()));
}

void CommandRunner::moveCommand(const RoofMove& move) {
    LinkScope link(dome_);
    requireLink(link.result());
    checkInterrupt(move.command);
    const double took = moveRoof(move);
    console_.line(std::string("roof ") + move.reached + " after " + seconds(took));
}

void CommandRunner::abort() {
    const std::string portName = hosted_.portName();
    LinkScope link(dome_);
    // A controller that did not identify itself still has its port open, and a stop is worth
    // sending all the same; only a port that did not open leaves no way to it.
    if (link.result() == ResultCode::PortOpenFailed) requireLink(link.result());
    if (link.result() != ResultCode::Success) {
        console_.error(failureText("link to " + portName + " failed", link.result()) +
                       "\nsending the stop all the same");
    }
    const int result = dome_.dapiAbort();
    if (result != ResultCode::Success)
        throw Failure(ExitStatus::kOperationFailed, failureText("abort failed", result));
    console_.line("stop sent to the controller on " + portName);
}

void CommandRunner::port() {
    if (!options_.portToStore) {
        console_.line(column("port", hosted_.portName() + portOrigin()));
        console_.line(column("settings", settingsPath_));
        return;
    }
    const std::string& name = *options_.portToStore;
    if (options_.port || options_.simulate) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "port NAME stores the name for later runs; it does not go with --port or "
                      "--sim");
    }
    if (name.empty()) throw Failure(ExitStatus::kUsageOrSetup, "the port name is empty");
    hosted_.serialParameters().setPortName(name.c_str());
    const std::string stored = hosted_.portName();
    if (stored != name) {
        throw Failure(ExitStatus::kOperationFailed, "the port name was not kept: " + settingsPath_ +
                                                        " gives \"" + printableText(stored) + "\"");
    }
    console_.line("port set to " + name + " in " + settingsPath_);
}

void CommandRunner::demo() {
    const std::string portName = hosted_.portName();
    console_.line("A full roof cycle through " + plugIn_.name() + " (" + plugIn_.path() + ")");
    console_.line("Linking to the controller on " + portName + " ...");
    LinkScope link(dome_);
    requireLink(link.result());
    console_.line("Linked; the controller greeted and answered the first status query.");
    checkInterrupt("the demo");
    console_.line("The roof is " + roofPosition() + "; the controller says " + lastReplyQuoted() +
                  ".");
    for (const RoofMove* move : {&kOpen, &kClose}) {
        pause("the demo");
        console_.line(std::string(move->title) + " ...");
        const double took = moveRoof(*move);
        console_.line(std::string("The roof is ") + move->reached + " after " + seconds(took) +
                      ".");
    }
    console_.line("Unlinking.");
    dome_.terminateLink();
    console_.line("Done: the roof went through a full open and close cycle.");
}

void CommandRunner::requireLink(int linkResult) {
    if (linkResult == ResultCode::Success) return;
    std::string message = failureText("link to " + hosted_.portName() + " failed", linkResult);
    if (linkResult == ResultCode::PortOpenFailed) {
        const std::string& event = hosted_.wire().lastEvent();
        if (!event.empty()) message += "\nthe port reported: " + event;
        message +=
            "\ncheck the port name (yorlctl port NAME) and that you may use the device (on "
            "Linux, membership of the dialout group)";
    } else if (linkResult == ResultCode::ControllerNotIdentified) {
        const std::string reply = hosted_.wire().lastReply();
        message += reply.empty() ? "\nnothing came from the controller: check its power, the "
                                   "cable and the port (--trace shows every byte)"
                                 : "\nthe controller last said " + lastReplyQuoted();
    }
    throw Failure(ExitStatus::kOperationFailed, message);
}

std::string CommandRunner::roofPosition() {
    bool open = false;
    int result = dome_.dapiIsOpenComplete(&open);
    if (result != ResultCode::Success) {
        throw Failure(ExitStatus::kOperationFailed, failureText("status query failed", result));
    }
    bool closed = false;
    result = dome_.dapiIsCloseComplete(&closed);
    if (result != ResultCode::Success) {
        throw Failure(ExitStatus::kOperationFailed, failureText("status query failed", result));
    }
    if (open && !closed) return "open";
    if (closed && !open) return "closed";
    return "neither open nor closed";
}

double CommandRunner::moveRoof(const RoofMove& move) {
    const auto start = Clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const int result = (dome_.*move.start)();
    if (result == ResultCode::CommandFailed) {
        throw Failure(
            ExitStatus::kOperationFailed,
            failureText(std::string(move.command) + " refused by the controller", result));
    }
    if (result != ResultCode::Success) {
        throw Failure(ExitStatus::kOperationFailed,
                      failureText(std::string(move.command) + " failed", result));
    }
    const auto interval = std::chrono::milliseconds(kPollIntervalMs);
    auto nextPoll = start + interval;
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now());
        if (InterruptSignal::waitFor(wait)) {
            stopRoofAndFail(std::string(move.command) + " interrupted");
        }
        nextPoll += interval;
        bool complete = false;
        const int polled = (dome_.*move.isComplete)(&complete);
        if (polled != ResultCode::Success) {
            stopRoofAndFail(
                failureText(std::string(move.command) + ": the completion query failed", polled));
        }
        console_.progress(std::string(move.moving) + "  " + seconds(elapsed()) + "  controller " +
                          lastReplyQuoted());
        if (complete) {
            console_.endProgress();
            return elapsed();
        }
        if (elapsed() >= options_.timeoutSeconds) {
            stopRoofAndFail(std::string(move.command) + " did not complete within " +
                            seconds(options_.timeoutSeconds));
        }
        // A poll that took longer than the interval is followed at once, not by a burst.
        if (nextPoll < Clock::now()) nextPoll = Clock::now();
    }
}

void CommandRunner::stopRoofAndFail(const std::string& why) {
    console_.endProgress();
    dome_.dapiAbort();
    throw Failure(ExitStatus::kOperationFailed, why + "; the roof was told to stop");
}

void CommandRunner::checkInterrupt(const char* during) {
    if (InterruptSignal::raised()) {
        throw Failure(ExitStatus::kOperationFailed, std::string(during) + " interrupted");
    }
}

void CommandRunner::pause(const char* during) {
    if (InterruptSignal::waitFor(std::chrono::milliseconds(kDemoPauseMs))) checkInterrupt(during);
}

std::string CommandRunner::lastReplyQuoted() const {
    const std::string reply = hosted_.wire().lastReply();
    if (reply.empty()) return "(no reply)";
    return "\"" + printableText(reply) + "\"";
}

std::string CommandRunner::portOrigin() const {
    if (options_.simulate) return " (the simulator's, for this run only)";
    if (options_.port) return " (from --port, for this run only)";
    return "";
}
