/*
 * A device's identifier is looked up in the settings file and returned if it is well formed;
 * otherwise one is made from sixteen random bytes, written back, and only then returned.
 */
#include "StoredUniqueId.h"

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "HostServices.h"

namespace yorl {

namespace {

constexpr char kSection[] = "Alpaca";
constexpr std::size_t kIdLength = 36;

}  // namespace

std::string newUniqueId() {
    std::random_device entropy;
    std::array<unsigned char, 16> bytes{};
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(entropy() & 0xFFu);
    // These two lines set the version and variant bits and leave the others random: a byte 6 of
    // 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0Fu) | 0x40u);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3Fu) | 0x80u);
    char text[kIdLength + 1];
    (void)std::snprintf(
        text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
        bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
        bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool isUniqueId(const std::string& text) {
    // Only the length, the dashes and lower-case hex digits are checked, not the version: an
    // identifier typed in capitals fails and is replaced.
    if (text.size() != kIdLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string storedUniqueId(const std::string& settingsPath, const char* key) {
    IniSettingsStore store(settingsPath);
    char buffer[64] = {};
    const int read = store.readString(kSection, key, "", buffer, sizeof buffer);
    // ERANGE does not throw: the buffer goes on to the form check like any other value.
    if (read != 0 && read != ERANGE) {
        throw std::runtime_error("cannot read the settings file " + settingsPath + ": " +
                                 store.whyUnusable(read));
    }
    if (isUniqueId(buffer)) return buffer;
    // None yet, or one edited into something else: a new one, kept from now on.
    std::string made = newUniqueId();
    // Written before it is returned: a failed write throws rather than hand out an identifier that
    // the next start would not find.
    const int wrote = store.writeString(kSection, key, made.c_str());
    if (wrote != 0) {
        throw std::runtime_error("cannot keep the server's UniqueID in the settings file " +
                                 settingsPath + ": " + store.whyUnusable(wrote));
    }
    return made;
}

}  // namespace yorl
