#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"

// One line of yorlctl's wire trace: '>' sent to the controller, '<' received from it.
struct WireLine {
    char direction;
    std::string text;
};

// Whether text holds part anywhere.
bool contains(const std::string& text, const std::string& part);
// The whole of a file's bytes; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);
// The wire as lines for a failure message.
std::string shown(const std::vector<WireLine>& wire);
// How often yorlctl wrote exactly this command.
std::size_t countSent(const std::vector<WireLine>& wire, const std::string& command);
// The commands yorlctl wrote, in order.
std::vector<std::string> sentCommands(const std::vector<WireLine>& wire);
// The last commands yorlctl wrote from the last time it wrote this one on, in order; empty when
// it never wrote it.
std::vector<std::string> sentFromLast(const std::vector<WireLine>& wire,
                                      const std::string& command);

// The result of one yorlctl run that ended within its time-out.
struct CtlRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
    std::chrono::duration<double> took{};

    // The bytes on the wire as the trace printed them, in order.
    std::vector<WireLine> wire() const;
    std::vector<std::string> errLines() const { return linesOf(err); }
};

// A private folder, the real yorlctl and the real yorl-sim, for one test.
class RoofRig {
public:
    static constexpr std::chrono::seconds kStartTimeout{10};
    static constexpr std::chrono::seconds kRunTimeout{60};

    RoofRig();
    RoofRig(const RoofRig&) = delete;
    RoofRig& operator=(const RoofRig&) = delete;

    const std::string& folder() const { return folder_; }
    const std::string& settings() const { return settings_; }

    // Starts yorl-sim with these arguments and waits for the device it names; the test fails
    // (and the simulator is gone) if it names none in time.
    Simulator startSimulator(const std::vector<std::string>& arguments) const;

    // Runs yorlctl with the rig's settings file and these arguments to its end.
    CtlRun run(const std::vector<std::string>& arguments,
               std::chrono::seconds timeout = kRunTimeout) const;
    // Starts yorlctl with the rig's settings file, for a test that acts while it runs.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) const;

private:
    std::vector<std::string> ctlArgv(const std::vector<std::string>& arguments) const;

    ScratchFolder scratch_{"yorl-e2e"};
    std::string folder_ = scratch_.path().string();
    std::string settings_ = folder_ + "/config/yorlctl.ini";
};

// The processes whose parent is this one, zombies included.
std::vector<pid_t> childrenOf(pid_t parent);
