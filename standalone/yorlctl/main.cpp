// yorlctl: a command-line host for the YORL plug-in. It loads the very library the astronomy
// application loads and drives it through the same interfaces.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "CommandLine.h"
#include "CommandRunner.h"
#include "CompanionFiles.h"
#include "Conformance.h"
#include "Console.h"
#include "ExecutableFolder.h"
#include "Failure.h"
#include "HostError.h"
#include "HostInstallCommand.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "Options.h"
#include "PlugInLibrary.h"
#include "PortName.h"
#include "PrintableText.h"
#include "SerialDevices.h"
#include "SimulatorProcess.h"
#include "SystemError.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

std::unique_ptr<SimulatorProcess> startSimulator(const Options& options,
                                                 const std::string& program) {
    std::vector<std::string> arguments{"--travel", std::to_string(options.simulatorTravelSeconds)};
    arguments.insert(arguments.end(), options.simulatorArguments.begin(),
                     options.simulatorArguments.end());
    try {
        return std::make_unique<SimulatorProcess>(program, arguments);
    } catch (const SimulatorProcess::Refusal& refusal) {
        // yorlctl checks its own --sim-travel, so what the simulator refused came by --sim-arg.
        std::string typed;
        for (const std::string& argument : options.simulatorArguments) {
            typed += (typed.empty() ? "" : " ") + std::string("--sim-arg=") + argument;
        }
        throw Failure(
            ExitStatus::kUsageOrSetup,
            (typed.empty() ? std::string("the simulator") : typed) + ": " + refusal.what());
    }
}

// A named settings file must be in a folder that exists: a mistyped path is reported before the
// command runs, rather than creating folders or losing the port that was set.
void checkSettingsFolder(const std::string& settingsPath) {
    const std::filesystem::path folder = std::filesystem::path(settingsPath).parent_path().empty()
                                             ? std::filesystem::path(".")
                                             : std::filesystem::path(settingsPath).parent_path();
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    const bool present = std::filesystem::exists(folder, error);
    throw Failure(ExitStatus::kUsageOrSetup,
                  "--settings " + printableText(settingsPath) + ": the folder " +
                      printableText(folder.string()) +
                      (present ? " is not a folder" : " does not exist") +
                      "; create it first or name a file in another folder");
}

void listPorts(const std::string& settingsPath, Console& console) {
    const std::optional<std::string> stored = storedPortName(settingsPath);
    const std::vector<SerialDevice> devices = listSerialDevices();
    if (devices.empty()) console.line("no serial devices found");
    for (const SerialDevice& device : devices) {
        const bool chosen = stored && (*stored == device.path ||
                                       (!device.target.empty() && *stored == device.target));
        std::string line = (chosen ? "* " : "  ") + printableText(device.path);
        if (!device.target.empty()) line += " -> " + printableText(device.target);
        console.line(line);
    }
    if (stored) {
        console.line("stored port: " + printableText(*stored));
    } else {
        console.line("no port stored yet (yorlctl port NAME keeps one)");
    }
}

// Fresh simulators for the fault checks take the run's travel time but none of its --sim-arg
// faults, so that each shows its own fault alone.
void runConformance(const Options& options, Console& console, const PlugInLibrary& plugIn,
                    HostedDriver& driver, SimulatorProcess* simulator,
                    const std::string& simulatorProgram, const std::string& settingsPath) {
    SimulatorLauncher launcher;
    if (simulator != nullptr) {
        launcher = [&options, simulatorProgram](const std::vector<std::string>& extra) {
            Options fresh;
            fresh.simulatorTravelSeconds = options.simulatorTravelSeconds;
            fresh.simulatorArguments = extra;
            return startSimulator(fresh, simulatorProgram);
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
    const CompanionFiles companions = companionFilesOf(executableFolder(argv0));
    if (options.hostInstall.action != HostInstallOptions::Action::None) {
        HostInstallCommand::run(options.hostInstall, companions, console);
        return;
    }
    const std::string settingsPath =
        options.settings.value_or(yorlctlIdentity().defaultSettingsPath());
    if (options.settings) checkSettingsFolder(*options.settings);
    if (options.command == Options::Command::Ports) {
        listPorts(settingsPath, console);
        return;
    }
    // The simulator is declared first so that it outlives the driver that talks to it.
    std::unique_ptr<SimulatorProcess> simulator;
    std::optional<std::string> portOverride = options.port;
    if (options.port) {
        if (const auto problem = portNameProblem(*options.port)) {
            throw Failure(ExitStatus::kUsageOrSetup,
                          "--port \"" + printableText(*options.port) + "\": " + *problem);
        }
    }
    if (options.simulate) {
        if (options.port) {
            throw Failure(ExitStatus::kUsageOrSetup,
                          "--sim and --port each name the port; give one");
        }
        simulator = startSimulator(options, companions.simulator);
        portOverride = simulator->devicePath();
    }
    // A settings file that cannot be read must not send the roof's commands to the default port.
    if (!portOverride || options.command == Options::Command::Port)
        (void)storedPortName(settingsPath);
    const PlugInLibrary plugIn(options.plugIn.value_or(companions.plugIn));
    HostedDriver driver(plugIn, yorlctlIdentity(), settingsPath, portOverride,
                        options.trace ? &std::cerr : nullptr);
    if (options.command == Options::Command::Conform) {
        runConformance(options, console, plugIn, driver, simulator.get(), companions.simulator,
                       settingsPath);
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

// Output that did not reach its file is a failure a script must see.
int checkedOutput(int exitStatus, Console& console) {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0;
    if (!failed) return exitStatus;
    const int error = console.outputError() != 0 ? console.outputError() : errno;
    console.error("writing the output failed" +
                  (error != 0 ? ": " + systemError(error) : std::string()));
    return exitStatus == ExitStatus::kSuccess ? ExitStatus::kOperationFailed : exitStatus;
}

}  // namespace

// The program, inside the project's namespace; main only hands over to it.
int runYorlctl(int argc, char** argv) {
    Console console;
    int exitStatus = ExitStatus::kSuccess;
    try {
        Options options;
        if (!CommandLine::parse(argc, argv, options, exitStatus)) {
            return checkedOutput(exitStatus, console);
        }
        // The trace shares the terminal with the progress line, which must not overwrite it.
        console.setPlain(options.trace);
        InterruptSignal::install();
        run(options, console, argc > 0 ? argv[0] : nullptr);
    } catch (const Failure& failure) {
        console.error(failure.what());
        exitStatus = failure.exitStatus();
    } catch (const HostError& error) {
        // The plug-in could not be hosted: nothing was done, as with a bad setup.
        console.error(error.what());
        exitStatus = ExitStatus::kUsageOrSetup;
    } catch (const std::exception& error) {
        console.error(std::string("unexpected error: ") + error.what());
        exitStatus = ExitStatus::kUsageOrSetup;
    } catch (...) {
        console.error("unexpected error");
        exitStatus = ExitStatus::kUsageOrSetup;
    }
    return checkedOutput(exitStatus, console);
}

}  // namespace yorl

int main(int argc, char** argv) {
    return yorl::runYorlctl(argc, argv);
}
