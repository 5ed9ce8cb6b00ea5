#pragma once

#include <string>

#include "Options.h"

class Console;
class DomeDriverInterface;
class HostedDriver;
class PlugInLibrary;

// Carries out one command of yorlctl on one driver, through the host's interfaces alone.
// Failures leave as Failure with the exit status they deserve.
class CommandRunner {
public:
    CommandRunner(const Options& options, Console& console, const PlugInLibrary& plugIn,
                  HostedDriver& hosted, std::string settingsPath);

    void run();

private:
    // One direction of roof travel, as the host's interface offers it.
    struct RoofMove {
        const char* command;  // "open"
        const char* moving;   // "opening"
        const char* reached;  // "open"
        const char* title;    // "Opening the roof"
        int (DomeDriverInterface::*start)();
        int (DomeDriverInterface::*isComplete)(bool*);
    };
    static const RoofMove kOpen;
    static const RoofMove kClose;

    static constexpr int kPollIntervalMs = 500;
    // Between the demo's steps, so that a person can follow them and the controller's answer to
    // the stop pair has arrived before the next command purges the line.
    static constexpr int kDemoPauseMs = 1000;

    void info();
    void status();
    void abort();
    void port();
    void demo();
    void moveCommand(const RoofMove& move);

    void requireLink(int linkResult);
    // "open", "closed" or "neither open nor closed", from the completion queries of a driver with
    // no move of its own pending.
    std::string roofPosition();
    // Returns the seconds the move took; on a failure, a time-out or an interrupt the roof is
    // told to stop before Failure leaves.
    double moveRoof(const RoofMove& move);
    void stopRoofAndFail(const std::string& why);
    void checkInterrupt(const char* during);
    void pause(const char* during);
    std::string lastReplyQuoted() const;
    std::string portOrigin() const;

    const Options& options_;
    Console& console_;
    const PlugInLibrary& plugIn_;
    HostedDriver& hosted_;
    DomeDriverInterface& dome_;
    std::string settingsPath_;
};
