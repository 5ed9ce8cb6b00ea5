#pragma once

#include <string>

namespace yorl {

// The keys of the settings file's [Alpaca] section that hold each device's UniqueID; the dome's
// kept its name from when it was the one device.
constexpr const char* kDomeUniqueIdKey = "UniqueID";
constexpr const char* kSafetyMonitorUniqueIdKey = "SafetyMonitorUniqueID";
constexpr const char* kSwitchUniqueIdKey = "SwitchUniqueID";

// The UniqueID that Alpaca clients know one of this server's devices by. It is made once, kept
// in the settings file under key, and read back on every start, so that a client's choice of
// device survives a restart. Throws std::runtime_error when the settings file can be neither read
// nor written.
std::string storedUniqueId(const std::string& settingsPath, const char* key = kDomeUniqueIdKey);

// A fresh random identifier in the usual 8-4-4-4-12 form (version 4).
std::string newUniqueId();

// Whether text has that form.
bool isUniqueId(const std::string& text);

}  // namespace yorl
