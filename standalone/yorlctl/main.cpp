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
#include "CompanionFiles.h"
#include "Console.h"
#include "ExecutableFolder.h"
#include "Failure.h"
#include "HostInstallCommand.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "Options.h"
#include "PlugInLibrary.h"
#include "SimulatorProcess.h"

namespace {

std::unique_ptr<SimulatorProcess> startSimulator(const Options& options,
                                                 const std::string& program) {
    std::vector<std::string> arguments{"--travel", std::to_string(options.simulatorTravelSeconds)};
    arguments.insert(arguments.end(), options.simulatorArguments.begin(),
                     options.simulatorArguments.end());
    return std::make_unique<SimulatorProcess>(program, arguments);
}

void run(const Options& options, Console& console, const char* argv0) {
    const CompanionFiles companions = companionFilesOf(executableFolder(argv0));
    if (options.hostInstall.action != HostInstallOptions::Action::None) {
        HostInstallCommand::run(options.hostInstall, companions, console);
        return;
    }
    // The simulator is declared first so that it outlives the driver that talks to it.
    std::unique_ptr<SimulatorProcess> simulator;
    std::optional<std::string> portOverride = options.port;
    if (options.simulate) {
        if (options.port) {
            throw Failure(ExitStatus::kUsageOrSetup,
                          "--sim and --port each name the port; give one");
        }
        simulator = startSimulator(options, companions.simulator);
        portOverride = simulator->devicePath();
    }
    const PlugInLibrary plugIn(options.plugIn.value_or(companions.plugIn));
    const std::string settingsPath = options.settings.value_or(IniSettingsStore::defaultPath());
    HostedDriver driver(plugIn, settingsPath, portOverride, options.trace ? &std::cerr : nullptr);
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
