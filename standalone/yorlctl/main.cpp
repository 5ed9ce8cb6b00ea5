// yorlctl: a command-line host for the YORL plug-in. It loads the very library the astronomy
// application loads and drives it through the same interfaces.
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CommandRunner.h"
#include "Conformance.h"
#include "Console.h"
#include "ExecutableFolder.h"
#include "Failure.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "Options.h"
#include "PlugInLibrary.h"
#include "SimulatorProcess.h"

#ifndef YORL_PLUGIN_FILE_NAME
#define YORL_PLUGIN_FILE_NAME "libYORL.so"
#endif

namespace {

constexpr char kSimulatorFileName[] = "yorl-sim";

std::unique_ptr<SimulatorProcess> startSimulator(const Options& options,
                                                 const std::string& folder) {
    std::vector<std::string> arguments{"--travel", std::to_string(options.simulatorTravelSeconds)};
    arguments.insert(arguments.end(), options.simulatorArguments.begin(),
                     options.simulatorArguments.end());
    return std::make_unique<SimulatorProcess>(folder + "/" + kSimulatorFileName, arguments);
}

// Fresh simulators for the fault checks take the run's travel time but none of its --sim-arg
// faults, so that each shows its own fault alone.
void runConformance(const Options& options, Console& console, const PlugInLibrary& plugIn,
                    HostedDriver& driver, SimulatorProcess* simulator, const std::string& folder,
                    const std::string& settingsPath) {
    SimulatorLauncher launcher;
    if (simulator != nullptr) {
        launcher = [&options, folder](const std::vector<std::string>& extra) {
            Options fresh;
            fresh.simulatorTravelSeconds = options.simulatorTravelSeconds;
            fresh.simulatorArguments = extra;
            return startSimulator(fresh, folder);
        };
    }
    Conformance conformance(options, console, plugIn, driver, simulator, launcher, settingsPath);
    try {
        conformance.run();
    } catch (...) {
        driver.wire().flushTrace();
        throw;
    }
    driver.wire().flushTrace();
}

void run(const Options& options, Console& console, const char* argv0) {
    const std::string folder = executableFolder(argv0);
    // The simulator is declared first so that it outlives the driver that talks to it.
    std::unique_ptr<SimulatorProcess> simulator;
    std::optional<std::string> portOverride = options.port;
    if (options.simulate) {
        if (options.port) {
            throw Failure(ExitStatus::kUsageOrSetup,
                          "--sim and --port each name the port; give one");
        }
        simulator = startSimulator(options, folder);
        portOverride = simulator->devicePath();
    }
    const PlugInLibrary plugIn(options.plugIn.value_or(folder + "/" + YORL_PLUGIN_FILE_NAME));
    const std::string settingsPath = options.settings.value_or(IniSettingsStore::defaultPath());
    HostedDriver driver(plugIn, settingsPath, portOverride, options.trace ? &std::cerr : nullptr);
    if (options.command == Options::Command::Conform) {
        runConformance(options, console, plugIn, driver, simulator.get(), folder, settingsPath);
        return;
    }
    CommandRunner runner(options, console, plugIn, driver, settingsPath);
    try {
        runner.run();
    } catch (...) {
        driver.wire().flushTrace();
        throw;
    }
    driver.wire().flushTrace();
}

}  // namespace

int main(int argc, char** argv) {
    Console console;
    try {
        Options options;
        int exitStatus = ExitStatus::kSuccess;
        if (!CommandLine::parse(argc, argv, options, exitStatus)) return exitStatus;
        // The trace shares the terminal with the progress line, which must not overwrite it.
        console.setPlain(options.trace);
        InterruptSignal::install();
        run(options, console, argc > 0 ? argv[0] : nullptr);
        return ExitStatus::kSuccess;
    } catch (const Failure& failure) {
        console.error(failure.what());
        return failure.exitStatus();
    } catch (const std::exception& error) {
        console.error(std::string("unexpected error: ") + error.what());
        return ExitStatus::kUsageOrSetup;
    } catch (...) {
        console.error("unexpected error");
        return ExitStatus::kUsageOrSetup;
    }
}
