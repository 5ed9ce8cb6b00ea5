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

#include "CommandContext.h"
#include "CommandLine.h"
#include "CommandTable.h"
#include "CompanionFiles.h"
#include "Console.h"
#include "ExecutableFolder.h"
#include "Failure.h"
#include "HostError.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "Options.h"
#include "PlugInLibrary.h"
#include "PortName.h"
#include "ShownText.h"
#include "SimulatorProcess.h"
#include "SimulatorStart.h"
#include "SystemError.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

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

// Makes what the command needs, then hands it to the command's handler from the one table.
void run(const Options& options, Console& console, const char* argv0) {
    const CompanionFiles companions = companionFilesOf(executableFolder(argv0));
    CommandContext context{options, console, companions,
                           options.settings.value_or(yorlctlIdentity().defaultSettingsPath())};
    // install and uninstall keep no settings.
    if (options.settings && options.command != Options::Command::Install)
        checkSettingsFolder(*options.settings);
    const CommandEntry& command = commandEntry(options.command);
    if (command.needs == CommandEntry::Needs::Nothing) {
        command.run(context);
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
        (void)storedPortName(context.settingsPath);
    const PlugInLibrary plugIn(options.plugIn.value_or(companions.plugIn));
    HostedDriver driver(plugIn, yorlctlIdentity(), context.settingsPath, portOverride,
                        options.trace ? &std::cerr : nullptr);
    context.plugIn = &plugIn;
    context.hosted = &driver;
    context.simulator = simulator.get();
    // The trace shows every byte, also those of a command that failed.
    try {
        command.run(context);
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
        console.error(error.what());
        // A settings file that cannot be read fails the command; whatever else the kit could not
        // host (the plug-in, its driver, the simulator) is a bad setup, and nothing was done.
        exitStatus = error.kind() == HostError::Kind::SettingsUnreadable
                         ? ExitStatus::kOperationFailed
                         : ExitStatus::kUsageOrSetup;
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
