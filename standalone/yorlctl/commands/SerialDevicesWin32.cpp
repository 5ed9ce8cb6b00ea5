// The COM ports of a Windows machine: the registry's hardware map names them, the device
// manager's set of ports gives their friendly names.
#include <windows.h>
// setupapi.h needs windows.h first.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "SerialDevices.h"

namespace yorl {

namespace {

// The device class of serial and parallel ports, {4d36e978-e325-11ce-bfc1-08002be10318}.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Every COM port the system has, as SERIALCOMM lists it: a value per port whose data is its name.
std::vector<std::string> comPortNames() {
    std::vector<std::string> names;
    HKEY map = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char valueName[256] = {};
        DWORD valueNameLength = sizeof valueName;
        BYTE data[256] = {};
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(map, index, valueName, &valueNameLength, nullptr, &type,
                                          data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        std::string name(reinterpret_cast<const char*>(data), dataLength);
        while (!name.empty() && name.back() == '\0') name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    RegCloseKey(map);
    return names;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The device manager's name of each port that has one, by port name ("COM3").
std::map<std::string, std::string> friendlyNames() {
    std::map<std::string, std::string> names;
    HDEVINFO ports = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (ports == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(ports, index, &device); ++index) {
        HKEY settings =
            SetupDiOpenDevRegKey(ports, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (settings == INVALID_HANDLE_VALUE) continue;
        char portName[256] = {};
        DWORD portNameLength = sizeof portName - 1;
        DWORD type = 0;
        const bool named =
            RegQueryValueExA(settings, "PortName", nullptr, &type,
                             reinterpret_cast<BYTE*>(portName), &portNameLength) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(settings);
        if (!named) continue;
        char friendly[512] = {};
        if (SetupDiGetDeviceRegistryPropertyA(ports, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - 1, nullptr) &&
            friendly[0] != '\0') {
            names[upper(portName)] = friendly;
        }
    }
    SetupDiDestroyDeviceInfoList(ports);
    return names;
}

// COM2 before COM10; names that are not COMn after them, by name.
bool comesBefore(const std::string& left, const std::string& right) {
    const auto number = [](const std::string& name) -> long {
        const std::string text = upper(name);
        if (text.rfind("COM", 0) != 0 || text.size() == 3) return -1;
        char* end = nullptr;
        const long value = std::strtol(text.c_str() + 3, &end, 10);
        return *end == '\0' ? value : -1;
    };
    const long a = number(left);
    const long b = number(right);
    if (a >= 0 && b >= 0 && a != b) return a < b;
    if ((a >= 0) != (b >= 0)) return a >= 0;
    return left < right;
}

}  // namespace

std::vector<SerialDevice> listSerialDevices() {
    std::vector<std::string> names = comPortNames();
    std::sort(names.begin(), names.end(), comesBefore);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const std::map<std::string, std::string> described = friendlyNames();
    std::vector<SerialDevice> devices;
    for (const std::string& name : names) {
        const auto found = described.find(upper(name));
        devices.push_back({name, "", found != described.end() ? found->second : ""});
    }
    return devices;
}

}  // namespace yorl
