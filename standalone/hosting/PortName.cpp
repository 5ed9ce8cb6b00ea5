#include "PortName.h"

#include <vector>

#include "HostError.h"
#include "HostServices.h"
#include "PortOverrideStore.h"
#include "ShownText.h"

namespace yorl {

std::optional<std::string> portNameProblem(const std::string& name) {
    if (name.empty()) return std::string("the port name is empty");
    if (name.size() > kLongestPortNameBytes) {
        return "the port name is " + std::to_string(name.size()) +
               " bytes long; the plug-in keeps at most " + std::to_string(kLongestPortNameBytes);
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return std::string(
                "the port name holds a control character (a line end, tab or "
                "escape byte); no device is named so");
        }
    }
    return std::nullopt;
}

std::optional<std::string> storedPortName(const std::string& settingsPath) {
    IniSettingsStore store(settingsPath);
    std::vector<char> buffer(kLongestPortNameBytes + 2);
    const int result =
        store.readString(PortOverrideStore::kSection, PortOverrideStore::kPortNameKey, "",
                         buffer.data(), static_cast<int>(buffer.size()));
    if (result != 0 && result != ERANGE) {
        throw HostError(HostError::Kind::SettingsUnreadable, "cannot read the settings file " +
                                                                 printableText(settingsPath) +
                                                                 ": " + store.whyUnusable(result));
    }
    if (buffer[0] == '\0') return std::nullopt;
    return std::string(buffer.data());
}

}  // namespace yorl
