#pragma once

#include <string>

namespace yorl {

// Who hosts the plug-in: the name the host gives itself to the plug-in's factory, and the name
// of its own settings file, so that two hosts on one machine never share a file by accident.
struct HostIdentity {
    std::string name;              // "yorlctl"
    std::string settingsFileName;  // "yorlctl.ini"; empty for a host that keeps no file

    // The settings file in the user's configuration folder (see IniSettingsStore::defaultPath).
    std::string defaultSettingsPath() const;
};

}  // namespace yorl
