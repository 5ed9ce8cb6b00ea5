#pragma once

#include <optional>
#include <string>

#include "CloseGuard.h"

namespace yorl {

// The shutter states of an Alpaca dome, by their numbers on the wire.
enum class ShutterState : int { Open = 0, Closed = 1, Opening = 2, Closing = 3, Error = 4 };

// What the server's guards show, each only when it was set.
struct GuardsView {
    bool mountWatched = false;
    // The mount's AtPark as the last move read it, or why it could not be read; none before any.
    std::optional<bool> mountParked;
    std::string mountProblem;
    std::optional<double> weatherGraceSeconds;
    std::optional<double> watchdogSeconds;
    // The closing guard's own state, when the weather or the watchdog is set.
    std::optional<GuardState> guard;
};

// Everything a client may see of the roof at one moment, taken from one snapshot of the session.
struct RoofSnapshot {
    bool connected = false;
    ShutterState shutter = ShutterState::Error;
    bool slewing = false;
    // Where the roof stands: "open", "closed", "moving", "between" (at rest short of both
    // limits, or stopped and not read since), or "unknown" when no reply said so yet.
    std::string roof = "unknown";
    std::string safety = "unknown";  // "safe", "unsafe", "unknown"
    // "opening" or "closing" while a move of this server runs, "moving" when the roof moves by
    // other means, "at rest" on a limit, "stopped" short of both, "unknown" before any reply.
    std::string motion = "unknown";
    std::string reply;    // the last reply as it crossed the wire, made printable
    std::string problem;  // why the last link, move, poll or stop went wrong; empty when none did
    std::string port;     // the serial port the next link opens
    bool portForThisRunOnly = false;
    // How long the server's move in progress has run, and the time it may take; none at rest.
    std::optional<double> moveSeconds;
    double moveTimeoutSeconds = 0;
    // The roof rests at its open limit, freshly read (the SafetyMonitor's IsSafe when connected).
    bool openAtRest = false;
    // The controller's fresh safety word is "safe" (the Switch's "Roof may move").
    bool mayMove = false;
    // Why the journal's file is not being written now; empty when it is, or when there is none.
    std::string journalProblem;
    GuardsView guards;
};

}  // namespace yorl
