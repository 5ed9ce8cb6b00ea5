#pragma once

#include <optional>
#include <string>

namespace yorl {

// yorlctl install and yorlctl uninstall: the plug-in into the astronomy application's folder and
// out again. They need no driver, so they run before any plug-in is loaded.
struct HostInstallOptions {
    enum class Action { None, Install, Uninstall };

    Action action = Action::None;
    std::optional<std::string> hostFolder;  // --host-dir: the folder that holds Resources
    bool dryRun = false;
    bool force = false;
};

}  // namespace yorl
