#include "CommandContext.h"

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "Console.h"
#include "DeviceAccess.h"
#include "Failure.h"
#include "HostSetup.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "ResultCodes.h"
#include "RoofSession.h"
#include "SessionWording.h"
#include "ShownText.h"
#include "YorlctlIdentity.h"
#if defined(YORL_WITH_ALPACA_MEMBER)
#include "AlpacaMemberFlag.h"
#endif

namespace yorl {

namespace {

// The ClientID yorlctl gives itself when it reads the mount.
[[maybe_unused]] constexpr std::uint32_t kMountClientId = 30212;

}  // namespace

CommandContext::CommandContext(const Options& options, Console& console,
                               const CompanionFiles& companions, std::string settingsPath)
    : options(options),
      console(console),
      companions(companions),
      settingsPath(std::move(settingsPath)) {}

CommandContext::~CommandContext() = default;

HostedDriver& CommandContext::driver() const {
    return setup->driver();
}

const PlugInLibrary& CommandContext::plugIn() const {
    return setup->plugIn();
}

SimulatorProcess* CommandContext::simulator() const {
    return setup->simulator();
}

RoofSession& CommandContext::movingSession() {
    return sessionOn(InterruptSignal::request(), true);
}

RoofSession& CommandContext::watchingSession() {
    return sessionOn(unraised_, false);
}

RoofSession& CommandContext::sessionOn(StopRequest& request, bool journaled) {
    // One session a run: the command that makes it says what a signal does to the roof.
    if (session_) throw std::logic_error("a yorlctl command made a second roof session");
    RoofSession::Settings settings;
    settings.host = yorlctlIdentity().name;
    settings.portForThisRunOnly = setup->portForThisRunOnly();
    // A stop ends the run, which looks at the request itself: it stays raised.
    settings.clearsAnsweredStops = false;
    // What moves or stops the roof is journaled; a look at it is not.
    if (journaled && options.journal) {
        journal_ = std::make_unique<Journal>(
            Journal::toFile(*options.journal, options.journalMaxBytes, yorlctlIdentity().name));
    }
    if (options.mountUrl) {
#if defined(YORL_WITH_ALPACA_MEMBER)
        if (const std::optional<std::string> problem = alpacaDeviceUrlProblem(*options.mountUrl)) {
            throw Failure(ExitStatus::kUsageOrSetup,
                          "--mount " + printableText(*options.mountUrl) + ": " + *problem);
        }
        mountAtPark_ =
            std::make_unique<AlpacaMemberFlag>(*options.mountUrl, "atpark", kMountClientId);
        mountGate_ = std::make_unique<MountParkGate>(*mountAtPark_);
        settings.moveGates = {mountGate_.get()};
#else
        throw Failure(ExitStatus::kUsageOrSetup,
                      "--mount needs the HTTP client, which this yorlctl was built without");
#endif
    }
    session_ =
        std::make_unique<RoofSession>(setup->driver(), request, clock_, settings, journal_.get());
    return *session_;
}

void CommandContext::requireLink(const LinkReport& link) const {
    if (link.linked()) return;
    std::string message = link.sentence;
    if (link.code == ResultCode::PortOpenFailed) {
        message += "\n" + printableText(portOpenHint(driver().portName(), link.portFailure));
    } else if (link.code == ResultCode::ControllerNotIdentified && link.lastWords.empty()) {
        message +=
            "\ncheck the controller's power, the cable and the port (--trace shows every "
            "byte)";
    }
    throw Failure(ExitStatus::kOperationFailed, message);
}

double CommandContext::moveRoof(RoofSession& session, const RoofDirection& direction) const {
    const MoveStart start =
        session.startMove(direction, yorlctlIdentity().name, options.timeoutSeconds);
    if (!start.started()) {
        std::string message = start.problem;
        if (start.stop) {
            message +=
                "\n" + placeAfterStop(start.afterStop ? &*start.afterStop : nullptr, start.status);
        }
        throw Failure(ExitStatus::kOperationFailed, message);
    }
    // A signal during the move sends the stop at once from the session's stopper, even while a
    // poll waits on the line, and ends the wait for the next poll.
    while (session.moveInProgress()) {
        (void)session.waitForNextPoll();
        const PollReport poll = session.poll();
        // A stop that came during the poll made its answer moot; the next look tells.
        if (!poll.verdict) continue;
        if (poll.polled && *poll.verdict != MoveVerdict::PollFailed) {
            console.progress(std::string(direction.moving) + "  " + secondsText(poll.moveSeconds) +
                             "  controller " + quotedReply(poll.status.reply));
        }
        if (!poll.moveEnded()) continue;
        console.endProgress();
        if (*poll.verdict == MoveVerdict::Reached) return poll.moveSeconds;
        std::string message = poll.problem;
        if (poll.stop) {
            message +=
                "\n" + placeAfterStop(poll.afterStop ? &*poll.afterStop : nullptr, poll.status);
        }
        throw Failure(ExitStatus::kOperationFailed, message);
    }
    // Only an unlink ends a move without a poll's verdict.
    console.endProgress();
    const std::string problem = session.snapshot().problem;
    throw Failure(ExitStatus::kOperationFailed,
                  std::string(direction.command) + " ended unfollowed" +
                      (problem.empty() ? std::string() : ": " + problem));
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
