#pragma once

#include <string>

namespace yorl {

// text as a JSON string, quotes included; bytes that are not valid in a JSON string (control
// bytes, and bytes above 127, which the controller never sends as UTF-8) are escaped as \u00XX.
std::string jsonString(const std::string& text);

}  // namespace yorl
