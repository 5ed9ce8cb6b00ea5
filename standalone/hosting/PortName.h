#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace yorl {

// The plug-in keeps the port name in a buffer of 1000 bytes, NUL included.
inline constexpr std::size_t kLongestPortNameBytes = 999;

// Why a name cannot serve as the stored port name, or nothing when it can.
std::optional<std::string> portNameProblem(const std::string& name);

// The port name stored in the settings file, or nothing when none is stored. Throws HostError
// (SettingsUnreadable) when the file exists but cannot be read, so that a run never falls back
// to the default port in silence.
std::optional<std::string> storedPortName(const std::string& settingsPath);

// What in a settings file that can be read still cannot be used, in a sentence naming the file:
// lines that set nothing and are passed over, and a stored port name no device can have (the
// run would open no port). Nothing for a file without such faults, or no file at all. A host
// says it once as it starts.
std::optional<std::string> settingsFileProblem(const std::string& settingsPath);

}  // namespace yorl
