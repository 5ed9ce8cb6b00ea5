#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NumberRange.h"

namespace yorl {

// The roof simulator as a child process serving its own pseudo-terminal for this run. It ends
// with the object (SIGTERM, then SIGKILL if it lingers) and, through the parent-death signal,
// with the host itself should the host be killed.
class SimulatorProcess {
public:
    // The simulator ended at once with a usage error, in its own words.
    class Refusal : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The travel times the simulator takes, which a host checks before it starts one.
    static constexpr NumberRange kTravelSeconds{0.001, 3600.0};

    // The simulator's arguments for a host's run: the travel time the host gives, then the
    // user's own arguments.
    static std::vector<std::string> arguments(double travelSeconds,
                                              const std::vector<std::string>& extra);
    // The first of the user's arguments that gives a travel time, which the host gives itself and
    // the simulator would refuse a second time.
    static std::optional<std::string> travelIn(const std::vector<std::string>& extra);

    // Starts program with arguments and reads the device path it names on its first output
    // line. Throws Refusal when it refuses its arguments, HostError when it cannot be started
    // or names no device in time.
    SimulatorProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    // Hands the simulated box one control line ("unsafe", "safe", "jam"); false when the
    // simulator is no longer there to read it.
    bool control(const std::string& line);

private:
    static constexpr int kStartTimeoutMs = 10000;
    static constexpr int kEndTimeoutMs = 3000;
    static constexpr int kWaitStepMs = 10;

    void spawn(const std::string& program, const std::vector<std::string>& arguments);
    void readDevicePath();
    void stop() noexcept;
    std::string describeEnd();
    // What the simulator has written to its stderr so far.
    std::string readDiagnostics();
    // Output after the device line is the simulator's running commentary; reading it keeps the
    // simulator from blocking on a full pipe.
    void drainOutput();

    pid_t pid_ = -1;
    int endStatus_ = -1;  // the exit status of a simulator that has ended
    int output_ = -1;
    int input_ = -1;
    int diagnostics_ = -1;  // the simulator's stderr, passed on to the host's own
    std::string pending_;
    std::string devicePath_;
    std::atomic<bool> stopping_{false};
    std::thread drain_;
};

}  // namespace yorl
