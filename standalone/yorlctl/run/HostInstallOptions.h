#pragma once

#include <optional>
#include <string>

namespace yorl {

// The options of yorlctl install and yorlctl uninstall: the plug-in into the astronomy
// application's folder and out again. They need no driver, so they run before any plug-in is
// loaded.
struct HostInstallOptions {
    std::optional<std::string> hostFolder;  // --host-dir: the folder that holds Resources
    bool dryRun = false;
    bool force = false;
};

}  // namespace yorl
