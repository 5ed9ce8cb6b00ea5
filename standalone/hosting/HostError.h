#pragma once

#include <stdexcept>
#include <string>

namespace yorl {

// Why the kit could not host the plug-in. The kit has no say in what a host shows for it: each
// host turns it into its own report (an exit status, a property in Alert, an HTTP answer).
class HostError : public std::runtime_error {
public:
    enum class Kind {
        PlugInNotLoaded,      // the file is missing, is not a file, or is no loadable library
        NotADomePlugIn,       // it lacks one of the two exports, or its driver is no dome
        NoDriver,             // the factory made no driver, or the driver offers no serial settings
        SimulatorNotStarted,  // the roof simulator could not be started or named no device
        SettingsUnreadable,   // the settings file exists but cannot be read
        OptionRefused,        // an option names no usable port, settings folder or simulator run
    };

    HostError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace yorl
