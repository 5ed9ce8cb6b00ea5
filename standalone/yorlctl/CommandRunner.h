#pragma once

#include <string>

#include "Options.h"

class DomeDriverInterface;

namespace yorl {

class Console;
class HostedDriver;
class PlugInLibrary;
struct RoofDirection;
struct RoofStatus;

// Carries out one command of yorlctl on one driver, through the host's interfaces alone.
// Failures leave as Failure with the exit status they deserve.
class CommandRunner {
public:
    CommandRunner(const Options& options, Console& console, const PlugInLibrary& plugIn,
                  HostedDriver& hosted, std::string settingsPath);

    void run();

private:
    // Between the demo's steps, so that a person can follow them and the controller's answer to
    // the stop pair has arrived before the next command purges the line.
    static constexpr int kDemoPauseMs = 1000;

    void info();
    void status();
    void abort();
    void port();
    void watch();
    void demo();
    void moveCommand(const RoofDirection& direction);

    void requireLink(int linkResult);
    // Returns the seconds the move took; a move that did not reach its limit leaves as Failure,
    // the roof told to stop.
    double moveRoof(const RoofDirection& direction);
    void confirmDemoOnRealRoof();
    void checkInterrupt(const char* during);
    void pause(const char* during);
    std::string portOrigin() const;

    const Options& options_;
    Console& console_;
    const PlugInLibrary& plugIn_;
    HostedDriver& hosted_;
    DomeDriverInterface& dome_;
    std::string settingsPath_;
};

}  // namespace yorl
