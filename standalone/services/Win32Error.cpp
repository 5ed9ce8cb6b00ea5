/*
 * Turns a Win32 error code into the system's own message, trimmed to sit inside a longer line, or
 * into the bare number when the system has no words for it.
 */
#include "Win32Error.h"

#include <windows.h>

namespace yorl {

std::string win32ErrorText(unsigned long error) {
    char buffer[512] = {};
    // Without IGNORE_INSERTS a message that holds %1 would ask for arguments, and none are passed.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(error);
    return text;
}

}  // namespace yorl
