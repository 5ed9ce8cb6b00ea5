#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BasicIniUtilInterface.h"
#include "CompanionFiles.h"
#include "HostIdentity.h"
#include "HostObject.h"
#include "HostedDriver.h"
#include "PlugInLibrary.h"
#include "SimulatorProcess.h"

namespace yorl {

// What a host asks of its set-up, read from its own options.
struct HostSetupRequest {
    HostIdentity host;
    const char* argv0 = nullptr;        // where the host's companion files are looked for
    std::optional<std::string> plugIn;  // another build of the plug-in (--plugin)
    std::optional<std::string> port;    // the port for this run only (--port)
    bool simulate = false;              // the roof simulator on a port of its own (--sim)
    double simulatorTravelSeconds = 5.0;
    std::vector<std::string> simulatorArguments;  // the user's own (--sim-arg)
    std::optional<std::string> settingsPath;      // another settings file (--settings)
    // A host that keeps the plug-in's settings itself (the INDI driver, in its properties) hands
    // over its store; no settings file is read then.
    HostObjectPtr<BasicIniUtilInterface> settingsStore;
    // The host shows or stores the port kept in the settings file even when this run's port is
    // another (yorlctl's port command), so that file must be readable whatever the run's port.
    bool readsStoredPort = false;
    std::ostream* trace = nullptr;  // receives every byte on the wire
};

// Makes, once for every host, what a host needs before it can link: the port of --port checked,
// the simulator of --sim started, the settings file found and guarded, the plug-in loaded and a
// driver made with real host services. Throws HostError: OptionRefused for an option that names
// no usable port, settings folder or simulator run, SettingsUnreadable for a settings file that
// exists but cannot be read (the run never falls back to the default port in silence), and the
// plug-in's and the simulator's own kinds.
class HostSetup {
public:
    explicit HostSetup(HostSetupRequest request);
    HostSetup(const HostSetup&) = delete;
    HostSetup& operator=(const HostSetup&) = delete;

    const CompanionFiles& companions() const { return companions_; }
    // The settings file in use; empty for a host that keeps its own store.
    const std::string& settingsPath() const { return settingsPath_; }
    // The simulator of --sim, or null.
    SimulatorProcess* simulator() { return simulator_.get(); }
    const PlugInLibrary& plugIn() const { return *plugIn_; }
    HostedDriver& driver() { return *driver_; }
    // The port was named for this run (--port or --sim) and the stored one stays as it is.
    bool portForThisRunOnly() const { return portForThisRunOnly_; }
    // What in the settings file could not be used (see settingsFileProblem), for the host to say
    // once; nothing for a usable file.
    const std::optional<std::string>& settingsProblem() const { return settingsProblem_; }

    // A named settings file must be in a folder that exists: a mistyped path is reported before
    // anything runs, rather than creating folders or losing the port that was set. Throws
    // HostError (OptionRefused). For a host's command that reads the file without a set-up.
    static void checkSettingsFolder(const std::string& settingsPath);

    // Starts the simulator for a host's run: the travel time, then the user's own arguments.
    // Throws HostError: OptionRefused naming the --sim-arg words that the simulator refused.
    static std::unique_ptr<SimulatorProcess> startSimulator(const std::string& program,
                                                            double travelSeconds,
                                                            const std::vector<std::string>& extra);

private:
    CompanionFiles companions_;
    std::string settingsPath_;
    bool portForThisRunOnly_ = false;
    std::optional<std::string> settingsProblem_;
    // In this order, so that the driver goes first, then the plug-in's code, then the simulator
    // that the driver talks to.
    std::unique_ptr<SimulatorProcess> simulator_;
    std::unique_ptr<PlugInLibrary> plugIn_;
    std::unique_ptr<HostedDriver> driver_;
};

}  // namespace yorl
