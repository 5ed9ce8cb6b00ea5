/*
 * Turns a host error's kind into exit status 1 or 2.
 */
#include "ServerExit.h"

namespace yorl {

int serverExitStatusFor(HostError::Kind kind) {
    switch (kind) {
        case HostError::Kind::SettingsUnreadable:
            return ServerExitStatus::kCouldNotServe;
        case HostError::Kind::PlugInNotLoaded:
        case HostError::Kind::NotADomePlugIn:
        case HostError::Kind::NoDriver:
        case HostError::Kind::SimulatorNotStarted:
        case HostError::Kind::OptionRefused:
            return ServerExitStatus::kUsageOrSetup;
    }
    // Reached only by a value that no case names; it counts as wrong setup.
    return ServerExitStatus::kUsageOrSetup;
}

}  // namespace yorl
