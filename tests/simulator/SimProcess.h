#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// yorl-sim started as a child with pipes on its stdin, stdout and stderr. Every wait is bounded;
// a child still running when the object goes is killed.
class SimProcess {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimProcess(const std::vector<std::string>& arguments);
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();

    // The next line on stdout, without its line end; empty when none comes in time or the
    // output has ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
    // Reads lines until one equals wanted; false when it does not come in time.
    bool waitForLine(const std::string& wanted, std::chrono::milliseconds timeout);
    // Every stdout line read so far, for failure messages.
    std::string transcript() const;

    void control(const std::string& line);  // one line on its stdin
    void closeStdin();
    void signal(int signalNumber) const;

    // The exit status once it has exited (reading the rest of stdout on the way); empty when it
    // does not exit in time, or was ended by a signal.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    std::string errorOutput();

private:
    bool fill(Clock::time_point deadline);

    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    std::string pending;
    std::vector<std::string> lines;
    bool stdoutEnded = false;
    bool reaped = false;
    std::string stderrText;
};
