#pragma once

#include <string>

#include "Options.h"

class DomeDriverInterface;

namespace yorl {

class Console;
class HostedDriver;
class PlugInLibrary;
class SimulatorProcess;
struct CompanionFiles;
struct RoofDirection;

// What every command of yorlctl works with: the run's options, the console, the companion files
// and the settings file; for a command that drives the roof, also the plug-in, its driver and
// the simulator behind the port, if any. Failures leave as Failure with their exit status.
struct CommandContext {
    const Options& options;
    Console& console;
    const CompanionFiles& companions;
    std::string settingsPath;
    const PlugInLibrary* plugIn = nullptr;
    HostedDriver* hosted = nullptr;
    SimulatorProcess* simulator = nullptr;

    DomeDriverInterface& dome() const;

    // Leaves as Failure(1) with what went wrong and what to check, unless the link succeeded.
    void requireLink(int linkResult) const;
    // Returns the seconds the move took; a move that did not reach its limit leaves as
    // Failure(1), the roof told to stop.
    double moveRoof(const RoofDirection& direction) const;
    // Leaves as Failure(1) when a signal asked yorlctl to stop.
    void checkInterrupt(const char* during) const;
    // Where the port name comes from when it is not the stored one: " (from --port, ...)".
    std::string portOrigin() const;
};

// "label         value": one line of a command's table.
std::string column(const char* label, const std::string& value);

}  // namespace yorl
