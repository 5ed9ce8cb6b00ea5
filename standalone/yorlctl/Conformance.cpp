/*
 * Runs a fixed table of checks against the plug-in, through the interfaces the host uses, and
 * judges both its answers and the bytes it puts on the wire. The checks share one linked driver
 * and pass on what they learn: the link check leaves the link up, the status check allows the
 * later status and move checks, and the timings of one check serve another. For that reason the
 * order of the table matters. The fault checks work on simulators and drivers of their own. An
 * interrupt during a move ends in a stop, and the checks left over are reported as skipped.
 */
#include "Conformance.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "Console.h"
#include "Failure.h"
#include "HostError.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "MoveRunner.h"
#include "PlugInEntryPoints.h"
#include "PlugInLibrary.h"
#include "PrintableText.h"
#include "ResultCodes.h"
#include "RoofStatus.h"
#include "SerialPortParams2Interface.h"
#include "SimulatorProcess.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;

// The bits a byte takes on the line: a start bit, eight data bits and a stop bit.
constexpr double kBitsPerByte = 10.0;
// A status poll may take this many times its bytes' time on the wire before it counts as slow:
// the controller needs a moment to answer, the driver should need none.
constexpr double kPollTimeRatioLimit = 3.0;
// Waiting on a blocking read should cost next to no processor time.
constexpr double kWaitCpuShareLimit = 0.05;
// "At once" for an answer that needs no controller: far below any exchange on the wire.
constexpr double kAtOnceSeconds = 0.2;
// A change of the simulator's safety input shows in the status within this time.
constexpr double kSafetyChangeSeconds = 3.0;
// A stopped roof comes to rest within this time (a real drive may coast a little).
constexpr double kComeToRestSeconds = 3.0;
// One reply time-out, and not two, is what a silent controller may cost a link.
constexpr double kReplyTimeoutSeconds = CYORL::kReplyTimeoutMs / 1000.0;
// Room above the reply time-out for opening the port and for scheduling, used as the upper bound
// in the silent controller check.
constexpr double kTimeoutSlackSeconds = 2.5;

// Measured on the steady clock, so a change of the system time during a run cannot distort a
// duration.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time used by the whole process, its other threads included. The absolute value means
// little; the callers take the difference of two readings.
double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string fixed(double value, int decimals) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string secondsText(double value) {
    return fixed(value, 2) + " s";
}

std::string codeText(int code) {
    return std::to_string(code) + " (" + resultMeaning(code) + ")";
}

// Accepts the bytes 0x20 to 0x7e, so UTF-8 text beyond ASCII fails. The cast matters where char is
// signed: 0xC3 would otherwise be negative. An empty text passes, which is why the identity check
// asks about emptiness separately.
bool printable(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) return false;
    }
    return true;
}

template <typename Query>
std::string textOf(Query query) {
    HostString value;
    query(value);
    return value.str();
}

// Turns the raw writes recorded since a mark into named commands, in the order they were written.
// The checks compare such lists with the exact sequence they expect.
std::vector<ControllerCommand> commandsSince(const WireMonitor& wire, std::size_t mark) {
    std::vector<ControllerCommand> commands;
    for (const std::string& bytes : wire.commandsSince(mark))
        commands.push_back(CYORL::readCommand(bytes));
    return commands;
}

const char* commandName(ControllerCommand command) {
    switch (command) {
        case ControllerCommand::StatusQuery:
            return "status query";
        case ControllerCommand::Open:
            return "open";
        case ControllerCommand::Close:
            return "close";
        case ControllerCommand::StopFirst:
            return "stop (first half)";
        case ControllerCommand::StopSecond:
            return "stop (second half)";
        case ControllerCommand::Other:
            // Leaves the switch for the shared text below, which also covers a value outside the
            // enumeration.
            break;
    }
    return "an unknown command";
}

std::string commandList(const std::vector<ControllerCommand>& commands) {
    if (commands.empty()) return "nothing";
    std::string text;
    for (const ControllerCommand command : commands) {
        if (!text.empty()) text += ", ";
        text += commandName(command);
    }
    return text;
}

// Counts a first half directly followed by its second half. First, second, first gives 1, because
// the last has no partner. Writing the bound as i + 1 < size keeps an empty list from wrapping
// around, as size - 1 would.
int stopPairs(const std::vector<ControllerCommand>& commands) {
    int pairs = 0;
    for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
        if (commands[i] == ControllerCommand::StopFirst &&
            commands[i + 1] == ControllerCommand::StopSecond)
            ++pairs;
    }
    return pairs;
}

// Unknown and None differ: Unknown is a word the controller did send, for a roof resting between
// its limits, while None means that no motion word was recognised.
const char* motionName(MotionWord motion) {
    switch (motion) {
        case MotionWord::AtRestOpened:
            return "at rest on the open limit";
        case MotionWord::AtRestClosed:
            return "at rest on the closed limit";
        case MotionWord::Moving:
            return "moving";
        case MotionWord::Unknown:
            return "at rest between the limits";
        case MotionWord::None:
            break;
    }
    return "no motion word";
}

const char* safetyName(SafetyWord safety) {
    switch (safety) {
        case SafetyWord::Safe:
            return "safe";
        case SafetyWord::Unsafe:
            return "unsafe";
        case SafetyWord::None:
            break;
    }
    return "no safety word";
}

// Uses the same parser as the rest of yorlctl, so a check and the status command read a reply
// alike.
StatusReading readReply(const std::string& bytes) {
    return RoofStatus::fromReply(bytes).reading;
}

// A reply as a detail shows it: long ones are cut, with their length, to keep one line readable.
std::string quotedReply(const std::string& reply) {
    constexpr std::size_t kShownBytes = 48;
    if (reply.empty()) return "(no reply)";
    // The limit counts raw bytes, before unprintable ones are rewritten. A reply of 60 bytes shows
    // its first 48 followed by "(60 bytes)"; one of exactly 48 is shown whole.
    if (reply.size() <= kShownBytes) return "\"" + printableText(reply) + "\"";
    return "\"" + printableText(reply.substr(0, kShownBytes)) + "...\" (" +
           std::to_string(reply.size()) + " bytes)";
}

// What a completion poll is expected to write when it has no move to finish: one status query and
// nothing else.
const std::vector<ControllerCommand> kStatusOnly{ControllerCommand::StatusQuery};

// The process id keeps two runs at the same time from using one path. The overload with an error
// code does not throw; if there is no temporary folder the path is empty and the name becomes
// relative to the working directory.
std::string temporaryLinkPath() {
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    return (folder / ("yorl-conform-" + std::to_string(::getpid()) + "-line")).string();
}

}  // namespace

// Gathers what differs between opening and closing, so that polls, moves and their judgement are
// written once: the words for messages, the command expected on the wire, the driver's start and
// completion methods, the motion word at the limit and the description MoveRunner works from.
const Conformance::Direction Conformance::kOpen{"open",
                                                "open",
                                                ControllerCommand::Open,
                                                &DomeDriverInterface::dapiOpen,
                                                &DomeDriverInterface::dapiIsOpenComplete,
                                                MotionWord::AtRestOpened,
                                                &kOpenRoof};
// Here the verb and the state reached are different words, "close" and "closed"; for opening both
// are "open".
const Conformance::Direction Conformance::kClose{"close",
                                                 "closed",
                                                 ControllerCommand::Close,
                                                 &DomeDriverInterface::dapiClose,
                                                 &DomeDriverInterface::dapiIsCloseComplete,
                                                 MotionWord::AtRestClosed,
                                                 &kCloseRoof};

// The order is part of the design. link.cycle must precede what needs a link, status.readable what
// needs a reply, roof.open gives roof.abort its travel time on a real roof, and fault.silent takes
// the measurements that cost.reply-wait judges. The names appear in the report.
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

// A null simulator means that the main driver is on a real roof, and an empty launcher means that
// the fault checks are skipped. The options, console, plug-in and hosted driver are held by
// reference and must outlive this object.
Conformance::Conformance(const Options& options, Console& console, const PlugInLibrary& plugIn,
                         HostedDriver& hosted, SimulatorProcess* simulator,
                         SimulatorLauncher launcher, std::string settingsPath)
    : options_(options),
      console_(console),
      plugIn_(plugIn),
      hosted_(hosted),
      dome_(hosted.dome()),
      simulator_(simulator),
      launcher_(std::move(launcher)),
      settingsPath_(std::move(settingsPath)) {}

void Conformance::run() {
    // One stopper serves the whole run, so a signal finds it in place in the middle of a move as
    // well as between moves.
    stopper_ = std::make_unique<RoofStopper>(dome_, hosted_.wire(), InterruptSignal::request());
    ConformanceReport report(console_, plugIn_.path(), hosted_.portName());
    for (const Check& check : kChecks) {
        CheckRecord record;
        record.name = check.name;
        currentCheck_ = check.name;
        // Catches an interrupt that came during a check which did not itself wait for one.
        if (InterruptSignal::raised()) interrupted_ = true;
        const auto start = Clock::now();
        if (interrupted_) {
            // The loop goes on after an interrupt without running anything, so the report still
            // holds a record for every check in the table.
            record.result = CheckResult::Skip;
            record.detail = "the run was interrupted";
        } else {
            try {
                Verdict verdict = (this->*check.run)();
                record.result = verdict.result;
                record.detail = std::move(verdict.detail);
            } catch (const Interrupted& interruption) {
                // Kept apart from ordinary exceptions because its text tells how the stop went.
                // The places that throw it set interrupted_ first, so the remaining checks are
                // skipped.
                record.result = CheckResult::Fail;
                record.detail = "interrupted: " + interruption.stop +
                                "; it is left where it stopped, and nothing more moves it";
            } catch (const std::exception& error) {
                // An exception costs the check that raised it, not the run: a simulator that
                // cannot be launched, for example, becomes a failed record and the next check
                // starts.
                record.result = CheckResult::Fail;
                record.detail = error.what();
            }
        }
        record.seconds = since(start);
        report.add(std::move(record));
    }
    // link.cycle leaves the main driver linked for the checks after it, so the link is ended here,
    // once the last has run.
    if (linked_) dome_.terminateLink();
    const std::string summary = report.finish();

    if (options_.conformJson) {
        std::ofstream file(*options_.conformJson);
        report.writeJson(file);
        // Closing first forces out buffered data, so a full disk shows in the test that follows. A
        // file that could not be opened leaves the stream failed as well and is caught by the same
        // test.
        file.close();
        if (!file) {
            throw Failure(ExitStatus::kOperationFailed,
                          "cannot write the report to " + *options_.conformJson);
        }
    }
    // An interruption is named before failed checks, since it explains them. Skipped checks alone
    // do not make the run fail.
    if (interrupted_) throw Failure(ExitStatus::kOperationFailed, "conformance interrupted");
    if (report.count(CheckResult::Fail) > 0) {
        throw Failure(ExitStatus::kOperationFailed, "conformance: " + summary);
    }
}

// The plug-in: what the host sees before any link.

Conformance::Verdict Conformance::pluginLoads() {
    // The library was opened by its two entry points before the run began, or yorlctl would
    // have ended; what is left to see is that its factory makes a dome driver on every request,
    // each a driver of its own, as the application makes one per dome it runs.
    if (dome_.deviceType() != kDeviceTypeDome) {
        // The type is checked first, because the rest of the run uses the driver as a dome.
        return {CheckResult::Fail,
                "the driver is of device type " + std::to_string(dome_.deviceType())};
    }
    try {
        // The second driver gets the same port name but is not linked, so it does not compete for
        // the serial line. It lives to the end of the try block.
        HostedDriver second(plugIn_, yorlctlIdentity(), settingsPath_, hosted_.portName(), nullptr);
        // Compares addresses: two live drivers at the same address would be one object handed out
        // twice, and a second dome would share the first one's state.
        if (&second.dome() == &dome_) {
            return {CheckResult::Fail, "the factory handed out the same driver twice"};
        }
    } catch (const HostError& error) {
        return {CheckResult::Fail, std::string("a second driver: ") + error.what()};
    }
    return {CheckResult::Pass, plugIn_.path() +
                                   " loaded by its two entry points; its factory made a dome "
                                   "driver, and a second one of its own"};
}

Conformance::Verdict Conformance::pluginIdentity() {
    const auto& dome = dome_;
    // The success message below picks its texts by position, 0, 1 and 5, so a change in the order
    // of these rows must be matched there.
    const std::pair<const char*, std::string> texts[] = {
        {"the plug-in name", plugIn_.name()},
        {"the short name", textOf([&](auto& s) { dome.deviceInfoNameShort(s); })},
        {"the long name", textOf([&](auto& s) { dome.deviceInfoNameLong(s); })},
        {"the description", textOf([&](auto& s) { dome.deviceInfoDetailedDescription(s); })},
        {"the firmware text", textOf([&](auto& s) { dome_.deviceInfoFirmwareVersion(s); })},
        {"the model", textOf([&](auto& s) { dome_.deviceInfoModel(s); })},
        {"the driver information", textOf([&](auto& s) { dome.driverInfoDetailedInfo(s); })},
    };
    // Problems are collected instead of stopping at the first. The separator is added only if
    // something is there already, so two problems read "a; b" without a leading mark.
    std::string problems;
    for (const auto& [what, text] : texts) {
        if (text.empty()) {
            problems += std::string(problems.empty() ? "" : "; ") + what + " is empty";
        } else if (!printable(text)) {
            problems += std::string(problems.empty() ? "" : "; ") + what +
                        " holds unprintable bytes: " + quotedReply(text);
        }
    }
    if (!problems.empty()) return {CheckResult::Fail, problems};
    return {CheckResult::Pass, "\"" + texts[0].second + "\", short name \"" + texts[1].second +
                                   "\", model \"" + texts[5].second + "\""};
}

Conformance::Verdict Conformance::pluginVersion() {
    const double version = dome_.driverInfoVersion();
    // isfinite has to be asked separately: NaN would pass the comparison with 0, as it compares
    // false, and positive infinity is above 0.
    if (!std::isfinite(version) || version <= 0.0) {
        return {CheckResult::Fail, "the driver gives version " + fixed(version, 3)};
    }
    return {CheckResult::Pass, "version " + fixed(version, 2)};
}

Conformance::Verdict Conformance::serialSettings() {
    SerialPortParams2Interface& serial = hosted_.serialParameters();
    // One row per setting, with the value found, the value wanted and whether the plug-in declares
    // it fixed. long long holds the enumeration and the integer types alike, so one loop can
    // compare them.
    struct Setting {
        const char* what;
        long long value;
        long long wanted;
        bool fixed;
    };
    const Setting settings[] = {
        {"baud rate", static_cast<long long>(serial.baudRate()),
         static_cast<long long>(CYORL::kBaudRate), serial.isBaudRateFixed()},
        {"parity", static_cast<long long>(serial.parity()),
         static_cast<long long>(SerXInterface::NoParity), serial.isParityFixed()},
        {"data bits", serial.dataBits(), 8, serial.isDataBitsFixed()},
        {"stop bits", serial.stopBits(), 1, serial.isStopBitsFixed()},
        {"flow control", serial.flowControl(), 0, serial.isFlowControlFixed()},
    };
    std::string problems;
    for (const Setting& setting : settings) {
        // The value and the fixed flag are judged independently, so one setting can add two
        // problems to the list.
        if (setting.value != setting.wanted) {
            problems += std::string(problems.empty() ? "" : "; ") + setting.what + " is " +
                        std::to_string(setting.value) + ", not " + std::to_string(setting.wanted);
        }
        if (!setting.fixed) {
            problems += std::string(problems.empty() ? "" : "; ") + setting.what +
                        " may be changed by the user";
        }
    }
    if (!problems.empty()) return {CheckResult::Fail, problems};
    return {CheckResult::Pass,
            std::to_string(CYORL::kBaudRate) +
                " baud, no parity, 8 data bits, 1 stop bit, no flow control, all fixed"};
}

Conformance::Verdict Conformance::serialInterface() {
    void* answer = nullptr;
    // The result code and the pointer must both be good; a success that leaves the pointer null
    // counts as no offer.
    const int result = dome_.queryAbstraction(kSerialPortParams2InterfaceName, &answer);
    if (result != ResultCode::Success || answer == nullptr) {
        return {CheckResult::Fail, std::string("queryAbstraction offers nothing under ") +
                                       kSerialPortParams2InterfaceName + " (result " +
                                       std::to_string(result) + ")"};
    }
    // A void pointer carries no type, so the address of the interface object itself is compared.
    // Asking twice for the same name must lead to the same object.
    if (answer != static_cast<void*>(&hosted_.serialParameters())) {
        return {CheckResult::Fail, "queryAbstraction answers differently for the same interface"};
    }
    // Starts as a pointer that is not null, so the driver has to clear it: one that merely leaves
    // the output alone for an unknown name fails the check.
    void* unknown = &answer;
    dome_.queryAbstraction("org.example.NoSuchInterface/1.0", &unknown);
    if (unknown != nullptr) {
        return {CheckResult::Fail, "queryAbstraction offers something for an unknown interface"};
    }
    const std::string port = hosted_.portName();
    if (port.empty()) return {CheckResult::Fail, "the serial settings name no port"};
    return {CheckResult::Pass, std::string("offered under ") + kSerialPortParams2InterfaceName +
                                   ", nothing for an unknown name; port " + port};
}

// The link.

Conformance::Verdict Conformance::linkCycle() {
    const WireMonitor& wire = hosted_.wire();
    // Makes one link, hands back the result code and writes the duration to took, so the first and
    // the second link are timed in the same way.
    const auto linkOnce = [&](double& took) {
        const auto start = Clock::now();
        const int result = dome_.establishLink();
        took = since(start);
        return result;
    };
    // The text of the last port failure before linking. The message below mentions a port failure
    // only if the text has changed since.
    const std::string failureBefore = wire.lastFailure();
    const auto linkFailure = [&](const char* which, int result, double took) {
        // Read before unlinking, which could record a failure of its own and hide the one that
        // matters.
        const std::string portFailure = wire.lastFailure();
        // A controller that did not identify itself leaves the port open.
        dome_.terminateLink();
        std::string text =
            std::string(which) + " failed with " + codeText(result) + " after " + secondsText(took);
        // Where the port itself did not open, nothing was asked of the controller.
        if (result != ResultCode::PortOpenFailed) {
            // Tells a silent controller from one that answered wrongly, in the same terms as the
            // command runner does.
            text += wire.bytesReceived() == 0
                        ? "; nothing came from the controller"
                        : "; the controller last said " + quotedReply(wire.lastReply());
        }
        if (portFailure != failureBefore) text += "; the port reported: " + portFailure;
        return Verdict{CheckResult::Fail, text};
    };
    double first = 0.0;
    const int linked = linkOnce(first);
    if (linked != ResultCode::Success) return linkFailure("the link", linked, first);
    if (!dome_.isLinked()) {
        // Unlinks before leaving, so that a driver whose flag contradicts its result does not keep
        // the port.
        dome_.terminateLink();
        return {CheckResult::Fail, "the link succeeded but the driver says it is not linked"};
    }
    // Unlinking must both report success and clear the driver's flag; the message says which of
    // the two went wrong.
    const int unlinked = dome_.terminateLink();
    if (unlinked != ResultCode::Success || dome_.isLinked()) {
        return {CheckResult::Fail, "unlinking gave " + std::to_string(unlinked) +
                                       (dome_.isLinked() ? " and left the driver linked" : "")};
    }
    double second = 0.0;
    // The second link shows that unlinking gave the port back and left the driver fit for use
    // again.
    const int relinked = linkOnce(second);
    if (relinked != ResultCode::Success) return linkFailure("linking again", relinked, second);
    if (!dome_.isLinked()) {
        dome_.terminateLink();
        return {CheckResult::Fail, "linking again succeeded but the driver says it is not linked"};
    }
    // Set at the very end, so that a failure on the way leaves it false and the checks that need
    // the link are skipped. The second link stays up for them.
    linked_ = true;
    return {CheckResult::Pass, "linked in " + secondsText(first) + ", unlinked, linked again in " +
                                   secondsText(second)};
}

// The status.

Conformance::Verdict Conformance::statusReadable() {
    // The pattern used by the checks that follow: a precondition returns a ready Skip verdict if
    // it is not met and nothing if it is.
    if (auto unmet = needLink()) return *unmet;
    // Either direction would do, since a completion poll is a status query; opening is picked for
    // its reply and not for its answer.
    const Poll status = poll(dome_, kOpen);
    if (status.result != ResultCode::Success) {
        return {CheckResult::Fail, "the status query failed with " + codeText(status.result) +
                                       "; the controller last said " + quotedReply(status.reply)};
    }
    // Reading the status must not disturb the roof, so anything beyond the one query, a stop pair
    // included, fails the check.
    if (status.commands != kStatusOnly) {
        return {CheckResult::Fail, "the status poll wrote " + commandList(status.commands)};
    }
    // A reply without its terminator was cut short, even if the fields that arrived could be read.
    if (status.reply.empty() || status.reply.back() != WireMonitor::kReplyTerminator) {
        return {CheckResult::Fail,
                "the reply " + quotedReply(status.reply) + " did not end with its terminator"};
    }
    if (!status.reading.readable) {
        return {CheckResult::Fail, "the reply " + quotedReply(status.reply) +
                                       " is no status reply: it has fewer than three fields"};
    }
    // Opens the way for the checks guarded by needStatus, the roof moves among them.
    statusReadable_ = true;
    return {CheckResult::Pass, "the controller said " + quotedReply(status.reply)};
}

Conformance::Verdict Conformance::statusWords() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    // A fresh poll, so the words judged are current. The last check asked whether the reply has
    // the form of a status; this one asks whether its words are known and agree.
    const Poll status = poll(dome_, kOpen);
    const StatusReading& reading = status.reading;
    if (status.result != ResultCode::Success || !reading.readable) {
        return {CheckResult::Fail, "no readable status reply: " + quotedReply(status.reply)};
    }
    std::string problems;
    if (!reading.roofStated) problems += "the motion word is not one the driver knows";
    if (reading.safety == SafetyWord::None)
        problems += std::string(problems.empty() ? "" : "; ") + "the safety word is unknown";
    // At a limit the position word must confirm the motion word; if the two disagree the parsed
    // roof state is Unknown. Away from the limits an Unknown roof is normal and is not held
    // against the controller.
    const bool atLimit =
        reading.motion == MotionWord::AtRestOpened || reading.motion == MotionWord::AtRestClosed;
    if (atLimit && reading.roof == RoofState::Unknown) {
        problems += std::string(problems.empty() ? "" : "; ") +
                    "the position word does not agree with the limit the motion word names";
    }
    if (!problems.empty()) return {CheckResult::Fail, problems + ": " + quotedReply(status.reply)};
    return {CheckResult::Pass, std::string("roof ") + motionName(reading.motion) + ", input " +
                                   safetyName(reading.safety) + ": " + quotedReply(status.reply)};
}

Conformance::Verdict Conformance::statusConsistent() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    std::optional<Poll> firstOpen;
    std::optional<Poll> firstClose;
    // A round asks through both completion methods. The roof is at rest, so all the answers must
    // agree, within a round and between rounds.
    for (int i = 0; i < kConsistencyPolls; ++i) {
        const Poll open = poll(dome_, kOpen);
        const Poll close = poll(dome_, kClose);
        for (const Poll* status : {&open, &close}) {
            if (status->result != ResultCode::Success || !status->reading.readable ||
                status->commands != kStatusOnly) {
                return {CheckResult::Fail, "poll " + std::to_string(i + 1) + " failed (" +
                                               std::to_string(status->result) + ") or wrote " +
                                               commandList(status->commands) + ": " +
                                               quotedReply(status->reply)};
            }
        }
        // The first round becomes the reference for the later ones. It is also where the
        // contradiction is looked for: later rounds must equal it, so they cannot be both open and
        // closed if it was not.
        if (!firstOpen) {
            firstOpen = open;
            firstClose = close;
            if (open.complete && close.complete)
                return {CheckResult::Fail, "the roof is reported both open and closed"};
            continue;
        }
        // Compares the answer and the parsed words, not the raw reply, so a difference in the text
        // that does not change the meaning is no fault.
        const auto same = [](const Poll& a, const Poll& b) {
            return a.complete == b.complete && a.reading.roof == b.reading.roof &&
                   a.reading.safety == b.reading.safety && a.reading.motion == b.reading.motion;
        };
        if (!same(open, *firstOpen) || !same(close, *firstClose)) {
            return {CheckResult::Fail, "the roof at rest was reported as " +
                                           quotedReply(firstOpen->reply) + " and then as " +
                                           quotedReply(open.reply) + " / " +
                                           quotedReply(close.reply)};
        }
    }
    // Neither is a valid outcome: a roof resting between its limits passes, as long as it is
    // reported the same way throughout.
    const char* position = firstOpen->complete    ? "open"
                           : firstClose->complete ? "closed"
                                                  : "neither open nor closed";
    return {CheckResult::Pass, std::to_string(2 * kConsistencyPolls) +
                                   " polls agree: the roof is " + position + ", " +
                                   quotedReply(firstOpen->reply)};
}

Conformance::Verdict Conformance::statusPollTime() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    const WireMonitor& wire = hosted_.wire();
    double pollSeconds = 0.0;
    std::uint64_t bytes = 0;
    for (int i = 0; i < kTimingPolls; ++i) {
        // The counters run on for the life of the wire, so the bytes of one poll are the
        // difference across the call.
        const std::uint64_t before = wire.bytesSent() + wire.bytesReceived();
        const auto start = Clock::now();
        bool complete = false;
        const int result = dome_.dapiIsOpenComplete(&complete);
        pollSeconds += since(start);
        bytes += wire.bytesSent() + wire.bytesReceived() - before;
        if (result != ResultCode::Success) {
            return {CheckResult::Fail,
                    "poll " + std::to_string(i + 1) + " failed with " + codeText(result)};
        }
    }
    // Without traffic the time on the wire would be 0 and the ratio below a division by zero.
    if (bytes == 0) return {CheckResult::Fail, "the polls put nothing on the wire"};
    const double wireSeconds =
        static_cast<double>(bytes) * kBitsPerByte / static_cast<double>(CYORL::kBaudRate);
    // How much longer the polls took than their bytes need on the line. A poll of 30 ms whose
    // bytes take 10 ms has a ratio of 3.0 and just passes, because the test below asks for more
    // than the limit.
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
    if (auto unmet = needLink()) return *unmet;
    const WireMonitor& wire = hosted_.wire();
    // Distinctive values, so that a fixed or default position is unlikely to match them. All three
    // have exact binary forms, which makes the plain comparison in readBack sound.
    constexpr double kGotoAzimuth = 123.5;
    constexpr double kSyncAzimuth = 210.25;
    constexpr double kSyncElevation = 30.5;
    // An operation is an action, its completion query if it has one, and a test to run afterwards
    // if there is something to see. An empty function marks the part that does not apply.
    struct Operation {
        const char* what;
        std::function<int()> act;
        std::function<int(bool*)> complete;  // null: the action answers alone
        std::function<std::string()> afterwards;
    };
    // Reads the position back and returns a problem, or an empty text if it matches. Without an
    // elevation only the azimuth is compared, as after the go-to; the sync passes both.
    const auto readBack = [this](double azimuth, std::optional<double> elevation) {
        // Values that differ from those expected, so a read that reports success without filling
        // its outputs is noticed.
        double az = -1.0;
        double el = -1.0;
        const int result = dome_.dapiGetAzEl(&az, &el);
        if (result != ResultCode::Success) return "the azimuth read gave " + codeText(result);
        if (az != azimuth || (elevation && el != *elevation)) {
            return "the azimuth read gave " + fixed(az, 2) + ", " + fixed(el, 2);
        }
        return std::string();
    };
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
        // Starts true so that an operation without a completion query passes the test below.
        bool done = true;
        const int completion = operation.complete ? operation.complete(&done) : 0;
        // The time covers the action and its completion query together. The read-back that may
        // follow is left out of it.
        const double took = since(start);
        slowest = std::max(slowest, took);
        const std::string what = operation.what;
        if (result != ResultCode::Success)
            return {CheckResult::Fail, what + " gave " + codeText(result)};
        if (completion != ResultCode::Success || !done) {
            return {CheckResult::Fail,
                    what + " is not complete at once (" + std::to_string(completion) + ")"};
        }
        // A roll-off roof has no azimuth to drive to, so these calls are to be answered by the
        // driver alone; a single byte sent fails the check.
        if (wire.bytesSent() != sentBefore) {
            return {CheckResult::Fail, what + " put " +
                                           std::to_string(wire.bytesSent() - sentBefore) +
                                           " bytes on the wire"};
        }
        if (took > kAtOnceSeconds) return {CheckResult::Fail, what + " took " + secondsText(took)};
        if (operation.afterwards) {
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

// Roof moves.

Conformance::Poll Conformance::poll(DomeDriverInterface& dome, const Direction& direction) {
    // Takes one completion query and everything seen with it. The bytes and the reply come from
    // hosted_, so dome must be that driver and not one of the fault checks' own.
    const WireMonitor& wire = hosted_.wire();
    Poll status;
    // The mark is set before the call, so that the commands collected afterwards are those of this
    // query, the stop pair included if it completes a move.
    const std::size_t mark = wire.commandMark();
    status.result = (dome.*direction.isComplete)(&status.complete);
    status.commands = commandsSince(wire, mark);
    // A failed query may bring no new reply, so callers look at result before they rely on the
    // reading.
    status.reply = wire.lastReply();
    status.reading = readReply(status.reply);
    return status;
}

void Conformance::waitPoll() {
    // The pause between polls. An interrupt during it leaves by exception, which unwinds the check
    // straight to run().
    if (InterruptSignal::waitFor(std::chrono::milliseconds(kPollIntervalMs))) {
        interrupted_ = true;
        throw interruption();
    }
}

Conformance::Interrupted Conformance::interruption() {
    // If the stopper has begun a stop already, its report is used; otherwise the stop is sent now.
    // Either way the roof has been told to stop by the time the exception is thrown.
    const std::optional<StopReport> sent = stopper_->stopBegunAfter(0);
    return Interrupted{(sent ? *sent : yorl::stopRoof(dome_, hosted_.wire())).sentence()};
}

// For paths on which the roof may be moving although the check is over. The report is dropped
// because the check has a failure of its own to tell. The namespace must be written out: the plain
// name would find this method and call it again.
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

// Runs one whole move and sorts the commands written into those of the start and those of each
// poll, which is what moveProblems judges. A move that fails comes back with failure filled; an
// interrupted one throws.
Conformance::Travel Conformance::travel(const Direction& direction) {
    const WireMonitor& wire = hosted_.wire();
    Travel move;
    std::size_t mark = wire.commandMark();
    // Each completion poll writes the status query first; what came before the first poll's
    // query was the start's.
    const auto onPoll = [&](const RoofStatus& status, double seconds) {
        // Takes the commands since the last mark and moves the mark up at once, so that no command
        // is counted for two polls.
        std::vector<ControllerCommand> written = commandsSince(wire, mark);
        mark = wire.commandMark();
        if (move.polls.empty()) {
            // The first poll's share still includes the start, so it is split at the last status
            // query. From query, open, query the first two go to the start and the last stays with
            // the poll; a stop pair after that query stays with the poll too.
            const auto query =
                std::find(written.rbegin(), written.rend(), ControllerCommand::StatusQuery);
            // Turns the reverse iterator into a forward one at the same element. base() alone
            // points one element further, so the step by one brings it back. With no query found,
            // nothing is given to the start.
            const auto split = query == written.rend() ? written.begin() : (query + 1).base();
            move.startCommands.assign(written.begin(), split);
            written.erase(written.begin(), split);
        }
        // A real roof takes a minute or so; on a terminal the person sees it going.
        if (console_.rewrites()) {
            console_.progress(std::string(currentCheck_) + ": " + direction.move->moving + " " +
                              secondsText(seconds) + ", controller " +
                              quotedReply(status.reply + WireMonitor::kReplyTerminator));
        }
        Poll poll;
        poll.commands = std::move(written);
        poll.reading = status.reading;
        // The terminator is put back so that this reply has the same form as one taken by poll()
        // from the wire. Only the commands, the reading and the reply are filled, which is what
        // moveProblems uses of these polls.
        poll.reply = status.reply + WireMonitor::kReplyTerminator;
        move.polls.push_back(std::move(poll));
    };
    MoveRunner roof(dome_, wire, *stopper_);
    const MoveOutcome outcome = roof.run(*direction.move, options_.timeoutSeconds, onPoll);
    // Clears the display before a verdict or an exception can lead to a line in the report.
    console_.clearProgress();
    move.seconds = outcome.seconds;
    // A requested stop is an interrupt and not a failed move, so it ends the run's movements
    // instead of producing a Travel that a caller might answer with a closing move.
    if (outcome.end == MoveOutcome::End::StopRequested) {
        interrupted_ = true;
        throw Interrupted{outcome.stop ? outcome.stop->sentence() : "no stop was sent"};
    }
    // The move may have ended with a stop pair, whose answer must pass before the caller sends
    // anything else.
    settle();
    // With no poll to split at, what was written since the mark is what the start wrote.
    if (outcome.end == MoveOutcome::End::NotStarted) move.startCommands = commandsSince(wire, mark);
    move.completed = outcome.reached();
    if (!move.completed) {
        // Its lines become one in the report.
        move.failure = outcome.explanation(*direction.move, options_.timeoutSeconds);
    }
    return move;
}

// The wire of one completed move: the status query and the move command, polls of the status
// alone, the stop pair once right after the poll that saw the roof at the limit; then later
// polls that still see it there and send no second stop pair.
std::string Conformance::moveProblems(const Travel& move, const Direction& direction) {
    // Returns the first departure found, or an empty text if the wire was as expected. The start
    // must read the status before it sends the move command, and must send nothing beside them.
    const std::vector<ControllerCommand> started{ControllerCommand::StatusQuery, direction.command};
    if (move.startCommands != started) {
        return std::string("the ") + direction.verb + " wrote " + commandList(move.startCommands);
    }
    // Stops short of the last poll, which is judged on its own below because it is the one that
    // may write more.
    for (std::size_t i = 0; i + 1 < move.polls.size(); ++i) {
        if (move.polls[i].commands != kStatusOnly) {
            return "completion poll " + std::to_string(i + 1) + " wrote " +
                   commandList(move.polls[i].commands);
        }
    }
    // back() needs at least one poll, so this is to be called for a move without a failure, as
    // roofOpen and roofClose do.
    const Poll& last = move.polls.back();
    const std::vector<ControllerCommand> finished{ControllerCommand::StatusQuery,
                                                  ControllerCommand::StopFirst,
                                                  ControllerCommand::StopSecond};
    // The lists are compared whole: a missing stop pair, a second one or another order all fail.
    if (last.commands != finished) {
        return "the poll that completed the move wrote " + commandList(last.commands) +
               ", not the status query and one stop pair";
    }
    // The driver called the move complete; this asks whether the controller's own motion word
    // names the limit of that direction.
    if (last.reading.motion != direction.atLimit) {
        return std::string("the move completed on ") + quotedReply(last.reply) + ", which is not " +
               motionName(direction.atLimit);
    }
    // A driver that forgot it had already sent the stop would send it again at the next completion
    // query, so the host's further polling is imitated here.
    for (int i = 0; i < kAfterCompletionPolls; ++i) {
        waitPoll();
        const Poll later = poll(dome_, direction);
        if (later.result != ResultCode::Success || !later.complete) {
            return "a later poll no longer saw the roof " + std::string(direction.reached) + ": " +
                   quotedReply(later.reply);
        }
        if (later.commands != kStatusOnly) {
            return "a later poll wrote " + commandList(later.commands) +
                   (stopPairs(later.commands) > 0 ? ": a second stop pair" : "");
        }
    }
    return "";
}

std::string Conformance::moveDetail(const Travel& move, const Direction& direction) {
    // The text states that one stop pair was sent and no second, so it is true only after
    // moveProblems has come back empty.
    return std::string(direction.reached) + " after " + secondsText(move.seconds) + " in " +
           std::to_string(move.polls.size()) + (move.polls.size() == 1 ? " poll" : " polls") +
           " of the status alone, one stop pair once " + direction.reached + ", " +
           std::to_string(kAfterCompletionPolls) + " later polls with no second";
}

bool Conformance::roofClosedNow() {
    // A query that failed counts as not closed, which makes closeIfNeeded try to close rather than
    // assume that the roof is shut.
    const Poll status = poll(dome_, kClose);
    return status.result == ResultCode::Success && status.complete;
}

std::string Conformance::closeIfNeeded() {
    // An empty result means that the roof is closed now, whether it was so before or has just been
    // moved. The move checks begin with this so that they start from a known position.
    if (roofClosedNow()) return "";
    const Travel move = travel(kClose);
    return move.failure.empty() ? ""
                                : "the roof was not closed and closing it failed: " + move.failure;
}

Conformance::Closing Conformance::closeAfterwards() {
    // Returns a text that starts with a semicolon, ready to be added to the verdict of the check,
    // and whether the roof did close.
    const Travel move = travel(kClose);
    if (!move.failure.empty()) {
        return {false, "; closing the roof again failed, it may be open: " + move.failure};
    }
    return {true, "; closed again in " + secondsText(move.seconds)};
}

Conformance::Verdict Conformance::roofOpen() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    if (auto unmet = needMoves()) return *unmet;
    const std::string before = closeIfNeeded();
    if (!before.empty()) return {CheckResult::Fail, before};
    const Travel move = travel(kOpen);
    // The wire of the opening is judged before the roof is closed again, since the later polls in
    // moveProblems need it still open.
    std::string problem = move.failure.empty() ? moveProblems(move, kOpen) : move.failure;
    // Kept even if the wire showed a problem: the travel time is good as soon as the limit was
    // reached, and roofAbort uses it.
    if (move.completed) openSeconds_ = move.seconds;
    // Done after a failed opening too, so that the check tries to leave the roof closed. The
    // failure of the opening is reported first, with the outcome of the closing added.
    const Closing closing = closeAfterwards();
    if (!problem.empty()) return {CheckResult::Fail, problem + closing.detail};
    if (!closing.closed) return {CheckResult::Fail, moveDetail(move, kOpen) + closing.detail};
    return {CheckResult::Pass, moveDetail(move, kOpen) + closing.detail};
}

Conformance::Verdict Conformance::roofClose() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    if (auto unmet = needMoves()) return *unmet;
    const std::string before = closeIfNeeded();
    if (!before.empty()) return {CheckResult::Fail, before};
    // A closing can be watched only from an open roof. This opening is preparation, so its wire is
    // not judged; roofOpen does that.
    const Travel opening = travel(kOpen);
    if (!opening.failure.empty()) {
        const Closing closing = closeAfterwards();
        return {CheckResult::Fail,
                "opening the roof to close it failed: " + opening.failure + closing.detail};
    }
    const Travel move = travel(kClose);
    if (!move.failure.empty()) {
        // No second attempt is made to close: the closing is what has just failed, and the message
        // warns that the roof may be standing open.
        return {CheckResult::Fail, move.failure + "; the roof may be open"};
    }
    const std::string problem = moveProblems(move, kClose);
    if (!problem.empty()) return {CheckResult::Fail, problem};
    return {CheckResult::Pass, moveDetail(move, kClose)};
}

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
        simulator_ != nullptr ? options_.simulatorTravelSeconds : openSeconds_;
    // Stops well before the limit: a travel of 12 s is interrupted after 4 s. If no time is known,
    // as when the open check did not complete, one second is taken.
    const double moment = travelSeconds > 0.0 ? travelSeconds / 3.0 : 1.0;
    // Starts the move directly and not through travel(), which would run it to the limit.
    const int started = dome_.dapiOpen();
    if (started != ResultCode::Success) {
        // The controller may have heard a command whose write failed.
        stopRoof();
        return {CheckResult::Fail, "open was refused with " + codeText(started)};
    }
    // The wait stands for the time the roof is moving. An interrupt in it goes the same way as in
    // waitPoll: the stop is sent and the exception leaves the check.
    if (InterruptSignal::waitFor(std::chrono::milliseconds(static_cast<int>(moment * 1000.0)))) {
        interrupted_ = true;
        throw interruption();
    }
    // Set right before the stop, so the list below holds the commands of the abort and not those
    // of the opening.
    const std::size_t mark = wire.commandMark();
    const StopReport report = yorl::stopRoof(dome_, wire);
    const int aborted = report.code;
    const std::vector<ControllerCommand> stop = commandsSince(wire, mark);
    // Both counts are needed: one pair shows that the stop was whole and in order, and a size of
    // two shows that nothing else went with it.
    if (aborted != ResultCode::Success || stopPairs(stop) != 1 || stop.size() != 2) {
        // The first stop cannot be relied on, so another is sent before the roof is asked to
        // close.
        stopRoof();
        const Closing closing = closeAfterwards();
        return {CheckResult::Fail, report.sentence() + "; the abort gave " +
                                       std::to_string(aborted) + " and wrote " + commandList(stop) +
                                       closing.detail};
    }
    // The roof may coast a moment; it must come to rest short of the open limit.
    const auto stopped = Clock::now();
    // Polls until the roof is no longer moving, with a limit on the time. A failed query and a
    // roof that reached the open limit end the loop as well; the lines after it tell the cases
    // apart.
    Poll status;
    for (;;) {
        waitPoll();
        status = poll(dome_, kOpen);
        if (status.result != ResultCode::Success || status.complete ||
            status.reading.motion != MotionWord::Moving || since(stopped) > kComeToRestSeconds)
            break;
    }
    std::string problem;
    if (status.result != ResultCode::Success) {
        problem = "the status after the stop failed with " + codeText(status.result);
    } else if (status.complete) {
        problem = "the roof went on to the open limit after the stop";
    } else if (status.reading.motion != MotionWord::Unknown) {
        problem = std::string("after the stop the roof is ") + motionName(status.reading.motion) +
                  ": " + quotedReply(status.reply);
    }
    const Closing closing = closeAfterwards();
    if (!problem.empty()) return {CheckResult::Fail, problem + closing.detail};
    const std::string detail = "stopped " + secondsText(moment) +
                               " into the opening with one stop pair, at rest short of the "
                               "limit: " +
                               quotedReply(status.reply) + closing.detail;
    // A stop that worked does not pass the check if the roof could not be closed afterwards.
    return {closing.closed ? CheckResult::Pass : CheckResult::Fail, detail};
}

// The safety interlock.

std::string Conformance::safetyFromSimulator(const char* word, SafetyWord wanted) {
    // Asks the simulator to change its safety input and waits until the controller's status shows
    // it; returns an empty text on success. It must not be called without a simulator, since the
    // pointer is used unchecked.
    if (!simulator_->control(word)) return "the simulator took no control line";
    const auto start = Clock::now();
    for (;;) {
        // The status is polled before the time is looked at, so a change that is there at once is
        // seen without a wait.
        const Poll status = poll(dome_, kClose);
        if (status.result == ResultCode::Success && status.reading.safety == wanted) return "";
        if (since(start) > kSafetyChangeSeconds) {
            return std::string("the status did not turn ") + word + " within " +
                   secondsText(kSafetyChangeSeconds) + ": " + quotedReply(status.reply);
        }
        waitPoll();
    }
}

Conformance::Verdict Conformance::safetyInterlock() {
    if (auto unmet = needLink()) return *unmet;
    if (auto unmet = needStatus()) return *unmet;
    // There are two ways to an unsafe input: on a real roof the owner arranges it and says so with
    // --unsafe-now, on the simulator the check sets it. The test of the refusals that follows is
    // the same for both.
    if (simulator_ == nullptr) {
        if (!options_.conformUnsafeNow) {
            return {CheckResult::Skip,
                    "on a real roof: make the safety input read unsafe and run with --unsafe-now"};
        }
        // Should the interlock be broken the roof would move, so the owner's consent is needed.
        if (auto unmet = needMoves()) return *unmet;
        const Poll status = poll(dome_, kClose);
        // The controller itself must confirm the unsafe input before a move is tried, because on a
        // safe one the command would move the real roof.
        if (status.reading.safety != SafetyWord::Unsafe) {
            return {CheckResult::Fail,
                    "--unsafe-now was given but the controller says " + quotedReply(status.reply)};
        }
    } else {
        const std::string problem = safetyFromSimulator("unsafe", SafetyWord::Unsafe);
        if (!problem.empty()) return {CheckResult::Fail, problem};
    }
    // Copied now, because the queries made by the attempts below replace the last reply on the
    // wire.
    const std::string unsafeReply = hosted_.wire().lastReply();
    const WireMonitor& wire = hosted_.wire();
    std::string problem;
    for (const Direction* direction : {&kOpen, &kClose}) {
        const std::size_t mark = wire.commandMark();
        const int result = (dome_.*direction->start)();
        const std::vector<ControllerCommand> written = commandsSince(wire, mark);
        // If the driver took the command the roof may be moving, so it is stopped before anything
        // else. Leaving the loop keeps the other direction from being tried as well.
        if (result == ResultCode::Success) {
            stopRoof();
            problem = std::string(direction->verb) +
                      " was accepted with the input unsafe; the roof was told to stop";
            break;
        }
        // A failure is not enough; it has to be the code for a refused command. A lost line, for
        // example, would also fail, but would say nothing about the interlock.
        if (result != ResultCode::CommandFailed) {
            problem = std::string(direction->verb) + " failed with " + codeText(result) +
                      ", not the refusal " + std::to_string(ResultCode::CommandFailed);
            break;
        }
        // The refusal must come from reading the status. If the move command went out as well, the
        // driver left the decision to the controller.
        if (written != kStatusOnly) {
            problem = std::string(direction->verb) + " wrote " + commandList(written);
            break;
        }
    }
    // The simulator is set back to safe even after a problem, so that it does not stay unsafe. A
    // problem found earlier is kept in preference to one in restoring.
    if (simulator_ != nullptr) {
        const std::string restored = safetyFromSimulator("safe", SafetyWord::Safe);
        if (problem.empty() && !restored.empty()) problem = restored;
    }
    if (!problem.empty()) return {CheckResult::Fail, problem};
    return {CheckResult::Pass, "with the input unsafe (" + quotedReply(unsafeReply) +
                                   ") open and close were refused with " +
                                   std::to_string(ResultCode::CommandFailed) +
                                   " and only the status query went out"};
}

// Faults, each on a simulator of its own.

Conformance::Verdict Conformance::faultSilent() {
    if (auto unmet = needSimulator()) return *unmet;
    // The simulator is declared before the driver, so it is destroyed after it and the line
    // outlives the driver that uses it.
    const auto simulator = launcher_({"--fault", "silent"});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, simulator->devicePath(),
                        nullptr);
    // Processor time and wall time are read around the same call; their ratio is what
    // costReplyWait judges.
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    const int result = driver.dome().establishLink();
    const double took = since(start);
    const double cpu = processCpuSeconds() - cpuBefore;
    driver.dome().terminateLink();
    // Stored before the verdict, so that the cost can be judged even if the result or the duration
    // is wrong here.
    silentWallSeconds_ = took;
    silentCpuSeconds_ = cpu;
    const std::string seen = "the link gave " + codeText(result) + " after " + secondsText(took);
    if (result != ResultCode::ControllerNotIdentified) return {CheckResult::Fail, seen};
    // The wait must last about one time-out. Were the time-out 10 s, 9.5 s to 12.5 s would pass; a
    // link that gave up early, or waited a second time for 20 s, would not.
    if (took < kReplyTimeoutSeconds * 0.95 || took > kReplyTimeoutSeconds + kTimeoutSlackSeconds) {
        return {CheckResult::Fail,
                seen + ", not one reply time-out of " + secondsText(kReplyTimeoutSeconds)};
    }
    return {CheckResult::Pass,
            std::to_string(result) + " after " + secondsText(took) + ", one reply time-out"};
}

Conformance::Verdict Conformance::faultBadGreeting() {
    if (auto unmet = needSimulator()) return *unmet;
    const auto simulator = launcher_({"--fault", "bad-greeting"});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, simulator->devicePath(),
                        nullptr);
    const auto start = Clock::now();
    const int result = driver.dome().establishLink();
    const double took = since(start);
    // Taken before unlinking, while the greeting is still the last thing the controller said.
    const std::string greeting = driver.wire().lastReply();
    driver.dome().terminateLink();
    const std::string seen = "the link gave " + codeText(result) + " after " + secondsText(took) +
                             " on the greeting " + quotedReply(greeting);
    if (result != ResultCode::ControllerNotIdentified) return {CheckResult::Fail, seen};
    // The result code is the same as for a silent controller, so the time tells them apart: a
    // wrong greeting that has arrived must be refused without waiting for more. Half the time-out
    // separates the two clearly.
    if (took >= kReplyTimeoutSeconds * 0.5) {
        return {CheckResult::Fail, seen + ": it waited instead of refusing at once"};
    }
    return {CheckResult::Pass, std::to_string(result) + " after " + secondsText(took) +
                                   " on the greeting " + quotedReply(greeting)};
}

std::string Conformance::linkOnFreshLine(HostedDriver& driver, const std::string& line,
                                         std::unique_ptr<SimulatorProcess>& simulator) {
    // The old simulator must be gone before the new one is launched, since both serve the same
    // path. Assigning directly would start the new one first and destroy the old one afterwards.
    simulator.reset();
    simulator = launcher_({"--link", line});
    const int linked = driver.dome().establishLink();
    bool closed = false;
    // The query is made only on a good link; otherwise the link's code is carried along. Whether
    // the roof is closed does not matter here, just that the query works.
    const int status =
        linked == ResultCode::Success ? driver.dome().dapiIsCloseComplete(&closed) : linked;
    // Unlinks before either failure is reported, so the driver is left unlinked on each way out.
    driver.dome().terminateLink();
    if (linked != ResultCode::Success) return "the next link failed with " + codeText(linked);
    if (status != ResultCode::Success) {
        return "the next status query failed with " + codeText(status);
    }
    return "";
}

Conformance::Verdict Conformance::faultHangup() {
    if (auto unmet = needSimulator()) return *unmet;
    // Both simulators serve the same path in turn, as a controller plugged back in would.
    const std::string line = temporaryLinkPath();
    auto simulator = launcher_({"--fault", "hangup", "--link", line});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, line, nullptr);
    // The same driver is used for the failed link and for the one on the fresh line, so the check
    // also shows that it recovers without being made anew.
    const int dropped = driver.dome().establishLink();
    // Read before the driver is unlinked and used again, so that it is the reason for this
    // failure.
    const std::string reason = driver.wire().lastFailure();
    driver.dome().terminateLink();
    // Any failing code is accepted: the check asks that the loss is noticed, not how it is
    // classed, and reports the code.
    if (dropped == ResultCode::Success) {
        return {CheckResult::Fail, "the link succeeded over a line that hung up mid-reply"};
    }
    const std::string reported = "the hang-up mid-reply failed the link with " + codeText(dropped) +
                                 (reason.empty() ? "" : " (the port reported: " + reason + ")");
    const std::string again = linkOnFreshLine(driver, line, simulator);
    if (!again.empty()) return {CheckResult::Fail, reported + "; " + again};
    return {CheckResult::Pass, reported + "; the next link and status query worked"};
}

Conformance::Verdict Conformance::faultLineDrop() {
    if (auto unmet = needSimulator()) return *unmet;
    const std::string line = temporaryLinkPath();
    auto simulator = launcher_({"--link", line});
    HostedDriver driver(plugIn_, yorlctlIdentity(), settingsPath_, line, nullptr);
    DomeDriverInterface& dome = driver.dome();
    const int linked = dome.establishLink();
    if (linked != ResultCode::Success) {
        dome.terminateLink();
        return {CheckResult::Fail,
                "the link to a healthy simulator failed with " + codeText(linked)};
    }
    // The move is started so that the line drops while the driver has a move under way, the harder
    // case for it than an idle link.
    const int started = dome.dapiOpen();
    if (started != ResultCode::Success) {
        dome.terminateLink();
        return {CheckResult::Fail, "open was refused with " + codeText(started)};
    }
    // The controller goes away while its roof moves: the line hangs up under the driver.
    simulator.reset();
    // Taken just before the poll, so that a reason is reported only if the text of the last
    // failure changed during it.
    const std::string failureBefore = driver.wire().lastFailure();
    bool complete = false;
    const int polled = dome.dapiIsOpenComplete(&complete);
    const std::string reason =
        driver.wire().lastFailure() != failureBefore ? driver.wire().lastFailure() : "";
    // The stop is tried over the dead line, as a host would do. Its outcome goes into the text and
    // does not decide the verdict.
    const StopReport stop = yorl::stopRoof(dome, driver.wire());
    dome.terminateLink();
    // Success is wrong whichever position it gives: with the controller gone, the answer cannot
    // come from it.
    if (polled == ResultCode::Success) {
        return {CheckResult::Fail, std::string("the poll after the line dropped mid-move "
                                               "succeeded and said the roof is ") +
                                       (complete ? "open" : "still opening")};
    }
    std::string reported = "the poll after the line dropped mid-move failed with " +
                           codeText(polled) +
                           (reason.empty() ? "" : " (the port reported: " + reason + ")") +
                           "; the stop " + (stop.sent() ? "went out" : "was reported not sent");
    const std::string again = linkOnFreshLine(driver, line, simulator);
    if (!again.empty()) return {CheckResult::Fail, reported + "; " + again};
    return {CheckResult::Pass, reported + "; the next link and status query worked"};
}

// Cost.

Conformance::Verdict Conformance::costReplyWait() {
    // Both figures come from faultSilent and stay unset if it did not get as far as its link. The
    // test for a time above 0 also keeps the division below sound.
    if (!silentWallSeconds_ || !silentCpuSeconds_ || *silentWallSeconds_ <= 0.0) {
        return {CheckResult::Skip,
                "measured on the silent controller of fault.silent, which did "
                "not run"};
    }
    // The part of the waiting time spent computing: 50 ms of processor time in a wait of 5 s is
    // 0.01, or 1 %. A loop that polls without sleeping would come near 100 %.
    const double share = *silentCpuSeconds_ / *silentWallSeconds_;
    const std::string figures = fixed(*silentCpuSeconds_ * 1000.0, 1) + " ms of CPU in " +
                                secondsText(*silentWallSeconds_) +
                                " of waiting for a reply: " + fixed(share * 100.0, 2) + " %";
    if (share > kWaitCpuShareLimit) {
        return {CheckResult::Fail,
                figures + ", above " + fixed(kWaitCpuShareLimit * 100.0, 0) + " %: the wait spins"};
    }
    return {CheckResult::Pass, figures};
}

// Preconditions.

std::optional<Conformance::Verdict> Conformance::needLink() const {
    // Tells whether link.cycle got through to its end, not whether the line is good at this
    // moment.
    if (linked_) return std::nullopt;
    return Verdict{CheckResult::Skip, "needs the link, which failed"};
}

std::optional<Conformance::Verdict> Conformance::needStatus() const {
    // Stands for a reply that had the form of a status once; the checks still test the replies
    // they get themselves.
    if (statusReadable_) return std::nullopt;
    return Verdict{CheckResult::Skip,
                   "needs a readable status reply, which the controller did "
                   "not give"};
}

std::optional<Conformance::Verdict> Conformance::needSimulator() const {
    // Without --sim the launcher is an empty function, which tests false.
    if (launcher_) return std::nullopt;
    return Verdict{CheckResult::Skip, "needs the simulator (--sim)"};
}

std::optional<Conformance::Verdict> Conformance::needMoves() {
    // The simulator moves without consent. For a real roof the answer is kept in movesAllowed_, so
    // the person is asked once and the later checks follow the same decision.
    if (simulator_ != nullptr) return std::nullopt;
    if (!movesAllowed_) {
        if (options_.yes) {
            movesAllowed_ = true;
        } else if (::isatty(STDIN_FILENO) != 0) {
            // The question is asked when the first check that moves a real roof is reached, after
            // the link and status checks, and not at the start of the run.
            console_.line("The next checks open and close the roof on " + hosted_.portName() +
                          ". Is it clear to move, and are you watching it? [y/N]");
            std::string answer;
            // At the end of input the answer is empty and counts as no, so the roof stays where it
            // is.
            std::getline(std::cin, answer);
            movesAllowed_ = answer == "y" || answer == "Y" || answer == "yes";
        } else {
            movesAllowed_ = false;
        }
    }
    if (*movesAllowed_) return std::nullopt;
    return Verdict{CheckResult::Skip, "moves a real roof: needs --yes, or a yes at the terminal"};
}

}  // namespace yorl
