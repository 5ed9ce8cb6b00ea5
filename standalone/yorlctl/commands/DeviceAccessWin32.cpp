// Why a COM port could not be opened, on Windows. The system answers a port another program holds
// with a refused access, and does not name the program; there are no device groups to join.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "DeviceAccess.h"
#include "SerialDevices.h"
#include "Win32Error.h"

namespace yorl {

namespace {

// An empty part counts as not found: find("") succeeds at position 0, so without the check an
// empty system text would match every reason.
bool contains(const std::string& text, const std::string& part) {
    return !part.empty() && text.find(part) != std::string::npos;
}

bool sameName(const std::string& left, const std::string& right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// "\\.\COM12" names the port COM12.
std::string portOf(const std::string& devicePath) {
    // Only a prefix at position 0 is cut. The prefix is four characters long, so substr(4) leaves
    // the bare name, and a name without it passes through unchanged.
    return devicePath.rfind("\\\\.\\", 0) == 0 ? devicePath.substr(4) : devicePath;
}

// Lists the ports anew on each call, so the answer is about the machine as it is now. Case is
// ignored, so "\\.\com3" finds COM3.
bool systemHasPort(const std::string& devicePath) {
    const std::string port = portOf(devicePath);
    for (const SerialDevice& device : listSerialDevices())
        if (sameName(device.path, port)) return true;
    return false;
}

}  // namespace

std::optional<std::string> missingDeviceGroup(const std::string& /*devicePath*/) {
    return std::nullopt;
}

std::vector<std::string> deviceHolders(const std::string& /*devicePath*/,
                                       const std::string& /*procRoot*/) {
    return {};
}

// The order decides. A reason that says the port is in use is Busy before the port list is
// consulted. After that, a port the system does not list is NoSuchDevice whatever the reason says,
// so NoPermission is given only for a port that is listed.
PortOpenCause portOpenCause(const std::string& devicePath, const std::string& reason) {
    if (contains(reason, "the port is in use")) return PortOpenCause::Busy;
    if (contains(reason, win32ErrorText(ERROR_FILE_NOT_FOUND)) ||
        contains(reason, win32ErrorText(ERROR_PATH_NOT_FOUND)) || !systemHasPort(devicePath))
        return PortOpenCause::NoSuchDevice;
    if (contains(reason, win32ErrorText(ERROR_ACCESS_DENIED))) return PortOpenCause::NoPermission;
    return PortOpenCause::Other;
}

std::string portOpenHint(const std::string& devicePath, const std::string& reason,
                         const std::string& /*procRoot*/) {
    switch (portOpenCause(devicePath, reason)) {
        case PortOpenCause::NoSuchDevice:
            return "there is no port " + devicePath +
                   ": check the port name and the cable (yorlctl ports lists the COM ports)";
        case PortOpenCause::Busy:
            return devicePath +
                   " is held by another program (the astronomy application, another yorlctl or "
                   "yorl-alpaca, a terminal program?); Windows does not say which: disconnect "
                   "the roof there and try again";
        case PortOpenCause::NoPermission:
            return "you may not open " + devicePath + ": ask the machine's administrator";
        case PortOpenCause::Other:
            // Other has no hint of its own and leaves the switch for the general one below.
            break;
    }
    return "check the port name (yorlctl ports lists the COM ports)";
}

}  // namespace yorl
