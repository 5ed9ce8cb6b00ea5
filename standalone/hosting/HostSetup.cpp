/*
 * Turns a host's options into a loaded plug-in and a driver. The port and the settings folder are
 * checked first, so that a refused option starts no simulator and loads no library. The
 * simulator's device then takes the place of a port named by the user, and the rest of the set-up
 * treats both alike. A step that fails throws, and the members made up to then are destroyed.
 */
#include "HostSetup.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "ExecutableFolder.h"
#include "HostError.h"
#include "PortName.h"
#include "ShownText.h"

namespace yorl {

void HostSetup::checkSettingsFolder(const std::string& settingsPath) {
    const std::filesystem::path named(settingsPath);
    // A bare file name such as my.ini has an empty parent path, which stands for the current
    // folder and has to be spelled "." for the test below.
    const std::filesystem::path folder =
        named.parent_path().empty() ? std::filesystem::path(".") : named.parent_path();
    // With an error code the test answers false instead of throwing a filesystem_error, so a
    // caller has only HostError to catch.
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    const bool present = std::filesystem::exists(folder, error);
    throw HostError(HostError::Kind::OptionRefused,
                    "--settings " + printableText(settingsPath) + ": the folder " +
                        printableText(folder.string()) +
                        (present ? " is not a folder" : " does not exist") +
                        "; create it first or name a file in another folder");
}

std::unique_ptr<SimulatorProcess> HostSetup::startSimulator(const std::string& program,
                                                            double travelSeconds,
                                                            const std::vector<std::string>& extra) {
    // Only a Refusal is reworded here; whatever else the start throws reaches the caller
    // unchanged.
    try {
        return std::make_unique<SimulatorProcess>(
            program, SimulatorProcess::arguments(travelSeconds, extra));
    } catch (const SimulatorProcess::Refusal& refusal) {
        // The host checks the travel time itself, so what the simulator refused came by --sim-arg.
        std::string typed;
        // The arguments a and b read "--sim-arg=a --sim-arg=b" in the message; with none given,
        // "the simulator" stands in their place.
        for (const std::string& argument : extra) {
            typed +=
                (typed.empty() ? "" : " ") + std::string("--sim-arg=") + printableText(argument);
        }
        throw HostError(
            HostError::Kind::OptionRefused,
            (typed.empty() ? std::string("the simulator") : typed) + ": " + refusal.what());
    }
}

HostSetup::HostSetup(HostSetupRequest request)
    : companions_(companionFilesOf(executableFolder(request.argv0))) {
    if (request.port) {
        if (const auto problem = portNameProblem(*request.port)) {
            throw HostError(HostError::Kind::OptionRefused,
                            "--port \"" + printableText(*request.port) + "\": " + *problem);
        }
        if (request.simulate) {
            throw HostError(HostError::Kind::OptionRefused,
                            "--sim and --port each name the port; give one");
        }
    }
    const bool keepsOwnStore = request.settingsStore != nullptr;
    if (!keepsOwnStore) {
        // Only a path the user named has its folder checked; the default path goes on unchecked.
        settingsPath_ = request.settingsPath.value_or(request.host.defaultSettingsPath());
        if (request.settingsPath) checkSettingsFolder(settingsPath_);
    }
    std::optional<std::string> portForRun = request.port;
    if (request.simulate) {
        simulator_ = startSimulator(companions_.simulator, request.simulatorTravelSeconds,
                                    request.simulatorArguments);
        portForRun = simulator_->devicePath();
    }
    portForThisRunOnly_ = portForRun.has_value();
    // A settings file that cannot be read must not send the roof's commands to the default port.
    if (!keepsOwnStore && (!portForRun || request.readsStoredPort)) {
        (void)storedPortName(settingsPath_);
    }
    // What this finds is kept for the host to tell and does not end the set-up.
    if (!keepsOwnStore) settingsProblem_ = settingsFileProblem(settingsPath_);
    plugIn_ = std::make_unique<PlugInLibrary>(request.plugIn.value_or(companions_.plugIn));
    if (keepsOwnStore) {
        // This constructor takes the trace before the port, while the one below takes the port
        // before the trace.
        driver_ = std::make_unique<HostedDriver>(
            *plugIn_, request.host, std::move(request.settingsStore), request.trace, portForRun);
    } else {
        driver_ = std::make_unique<HostedDriver>(*plugIn_, request.host, settingsPath_, portForRun,
                                                 request.trace);
    }
}

}  // namespace yorl
