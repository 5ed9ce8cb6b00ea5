#pragma once

#include <string>

namespace yorl {

// The UniqueID that Alpaca clients know this server's dome by. It is made once, kept in the
// settings file, and read back on every start, so that a client's choice of device survives a
// restart. Throws std::runtime_error when the settings file can be neither read nor written.
std::string storedUniqueId(const std::string& settingsPath);

// A fresh random identifier in the usual 8-4-4-4-12 form (version 4).
std::string newUniqueId();

// Whether text has that form.
bool isUniqueId(const std::string& text);

}  // namespace yorl
