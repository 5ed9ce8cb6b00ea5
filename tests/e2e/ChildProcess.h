#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The command line that starts a program built with the tests: in a cross build they run under
// the emulator the build names, and so must the programs they start. builtProgramInShell is the
// same as words to put before the program in a command for /bin/sh.
std::vector<std::string> builtProgram(const std::string& path);
std::string builtProgramInShell();

// A program run by a test, its stdout and stderr gathered as they come. Every wait is bounded
// by the caller's time-out; the process is killed if it is still running when the object ends.
class ChildProcess {
public:
    using Milliseconds = std::chrono::milliseconds;

    // argv[0] is the program's path; environment holds "NAME=value" entries added to the test's.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The first complete stdout line, counting from line `from`, that contains `needle`.
    std::optional<std::string> waitForLine(const std::string& needle, Milliseconds timeout,
                                           std::size_t from = 0);
    // The exit status, or 128 + the signal that ended it; empty when it still runs.
    std::optional<int> waitForExit(Milliseconds timeout);

    std::string out() const;
    std::string err() const;
    std::vector<std::string> outLines() const;

    void signal(int number) const;
    void writeInput(const std::string& text) const;

private:
    void gather();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::optional<int> exit_;
    bool stopping_ = false;
    std::thread gatherer_;
};

// A roof simulator started for one test, with the device it serves.
struct Simulator {
    std::unique_ptr<ChildProcess> process;
    std::string device;
};

// Starts the yorl-sim at path with these arguments and waits up to timeout for the device it
// names on its first stdout line; throws std::runtime_error (the simulator gone) if it names
// none in time.
Simulator startSimulator(const std::string& path, const std::vector<std::string>& arguments,
                         ChildProcess::Milliseconds timeout);

// Splits text into its complete lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
