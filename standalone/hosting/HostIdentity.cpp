/*
 * Places a host's settings file by its name through IniSettingsStore.
 */
#include "HostIdentity.h"

#include "IniSettingsStore.h"

namespace yorl {

std::string HostIdentity::defaultSettingsPath() const {
    return IniSettingsStore::defaultPath(settingsFileName);
}

}  // namespace yorl
