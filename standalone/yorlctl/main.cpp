// yorlctl: a command-line host for the YORL plug-in. It loads the very library the astronomy
// application loads and drives it through the same interfaces.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "CommandContext.h"
#include "CommandLine.h"
#include "CommandTable.h"
#include "CompanionFiles.h"
#include "Console.h"
#include "ExecutableFolder.h"
#include "Failure.h"
#include "HostError.h"
#include "HostSetup.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "Options.h"
#include "SystemError.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

// What the kit makes for a command that drives the plug-in, from the run's options.
HostSetupRequest setupRequest(const Options& options, const char* argv0) {
    HostSetupRequest request;
    request.host = yorlctlIdentity();
    request.argv0 = argv0;
    request.plugIn = options.plugIn;
    request.port = options.port;
    request.simulate = options.simulate;
    request.simulatorTravelSeconds = options.simulatorTravelSeconds;
    request.simulatorArguments = options.simulatorArguments;
    request.settingsPath = options.settings;
    // port shows or stores the stored port whatever this run's port is.
    request.readsStoredPort = options.command == Options::Command::Port;
    request.trace = options.trace ? &std::cerr : nullptr;
    return request;
}

// Makes what the command needs, then hands it to the command's handler from the one table.
void run(const Options& options, Console& console, const char* argv0) {
    const CompanionFiles companions = companionFilesOf(executableFolder(argv0));
    const CommandEntry& command = commandEntry(options.command);
    // Made before the context, so that the context's session ends before the driver does.
    std::unique_ptr<HostSetup> setup;
    CommandContext context(options, console, companions,
                           options.settings.value_or(yorlctlIdentity().defaultSettingsPath()));
    if (command.needs == CommandEntry::Needs::Nothing) {
        // install and uninstall keep no settings.
        const bool keepsNoSettings = options.command == Options::Command::Install ||
                                     options.command == Options::Command::Uninstall;
        if (options.settings && !keepsNoSettings) HostSetup::checkSettingsFolder(*options.settings);
        command.run(context);
        return;
    }
    setup = std::make_unique<HostSetup>(setupRequest(options, argv0));
    context.setup = setup.get();
    if (const auto& problem = setup->settingsProblem()) console.error(*problem);
    // The trace shows every byte, also those of a command that failed.
    try {
        command.run(context);
    } catch (...) {
        setup->driver().wire().flushTrace();
        throw;
    }
    setup->driver().wire().flushTrace();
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
        // host (an option, the plug-in, its driver, the simulator) is wrong usage or a bad setup,
        // and nothing was done.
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
