#pragma once

#include <memory>
#include <string>

#include "AlpacaFlagSource.h"
#include "Journal.h"
#include "MountParkGate.h"
#include "Options.h"
#include "SessionClock.h"
#include "StopRequest.h"

namespace yorl {

class Console;
class HostSetup;
class HostedDriver;
class PlugInLibrary;
class RoofSession;
class SimulatorProcess;
struct CompanionFiles;
struct LinkReport;
struct RoofDirection;

// What every command of yorlctl works with: the run's options, the console, the companion files
// and the settings file; for a command that drives the plug-in, also the host set-up (the plug-in,
// its driver and the simulator behind the port, if any) and the roof's session over it. Failures
// leave as Failure with their exit status.
class CommandContext {
public:
    CommandContext(const Options& options, Console& console, const CompanionFiles& companions,
                   std::string settingsPath);
    // Ends the session, and with it the link, before the set-up goes.
    ~CommandContext();
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    const Options& options;
    Console& console;
    const CompanionFiles& companions;
    const std::string settingsPath;
    // Set for a command that drives the plug-in; it outlives this context.
    HostSetup* setup = nullptr;

    HostedDriver& driver() const;
    const PlugInLibrary& plugIn() const;
    SimulatorProcess* simulator() const;

    // The roof's session for a command that moves or stops the roof: a signal stops the roof at
    // once (the process's stop request), and ends the command once it is out.
    RoofSession& movingSession();
    // The session for a command that only reads the roof (status, watch): a signal ends the
    // command and never stops a roof that another program may be moving.
    RoofSession& watchingSession();

    // Leaves as Failure(1) with what went wrong and what to check, unless the link was made.
    void requireLink(const LinkReport& link) const;
    // Moves the roof through the session, with a progress line per poll, and returns the seconds
    // the move took; a move that did not reach its limit leaves as Failure(1), the roof told to
    // stop, saying where the stop left it.
    double moveRoof(RoofSession& session, const RoofDirection& direction) const;
    // Leaves as Failure(1) when a signal asked yorlctl to stop.
    void checkInterrupt(const char* during) const;
    // Where the port name comes from when it is not the stored one: " (from --port, ...)".
    std::string portOrigin() const;

private:
    RoofSession& sessionOn(StopRequest& request, bool journaled);

    SystemSessionClock clock_;
    // Made before the session and so ended after it, with the events of its last unlink.
    std::unique_ptr<Journal> journal_;
    // Raised by nothing: the watching session's stopper never sends a stop of its own.
    StopRequest unraised_;
    // The mount that open and close ask first with --mount, before the session that asks it.
    std::unique_ptr<AlpacaFlagSource> mountAtPark_;
    std::unique_ptr<MountParkGate> mountGate_;
    std::unique_ptr<RoofSession> session_;
};

// "label         value": one line of a command's table.
std::string column(const char* label, const std::string& value);

}  // namespace yorl
