#include "SerialDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yorl {

namespace {

std::vector<std::string> namesIn(const char* folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return names;
    // The stream is this function's own, so readdir's shared buffer is not shared here.
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool isCharacterDevice(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

#if defined(__linux__)
// The kernel makes ttyS nodes for every possible UART; only those with a port behind them
// report a type, or at least open as a terminal. The type is read from sysfs where it can be,
// since opening the device raises its modem lines, which resets some controllers.
bool uartAnswers(const std::string& name, const std::string& path) {
    std::FILE* type = std::fopen(("/sys/class/tty/" + name + "/type").c_str(), "re");
    if (type != nullptr) {
        char text[32] = {};
        const bool read = std::fgets(text, sizeof text, type) != nullptr;
        (void)std::fclose(type);
        char* end = nullptr;
        const long number = read ? std::strtol(text, &end, 10) : 0;
        if (read && end != text) return number != PORT_UNKNOWN;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    bool answers = false;
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        answers = info.type != PORT_UNKNOWN;
    } else {
        termios settings{};
        answers = ::tcgetattr(fd, &settings) == 0;
    }
    ::close(fd);
    return answers;
}
#endif

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::string();
    return buffer;
}

}  // namespace

std::vector<SerialDevice> listSerialDevices() {
    std::vector<SerialDevice> devices;
#if defined(__APPLE__)
    for (const std::string& name : namesIn("/dev")) {
        if (startsWith(name, "cu.")) devices.push_back({"/dev/" + name, "", ""});
    }
#else
    const std::string byId = "/dev/serial/by-id/";
    for (const std::string& name : namesIn(byId.c_str())) {
        const std::string target = resolved(byId + name);
        if (!target.empty()) devices.push_back({byId + name, target, ""});
    }
    for (const std::string& name : namesIn("/dev")) {
        const std::string path = "/dev/" + name;
        const bool adapter = startsWith(name, "ttyUSB") || startsWith(name, "ttyACM");
        const bool uart = startsWith(name, "ttyS");
        if (!adapter && !uart) continue;
        if (!isCharacterDevice(path)) continue;
#if defined(__linux__)
        if (uart && !uartAnswers(name, path)) continue;
#endif
        devices.push_back({path, "", ""});
    }
#endif
    return devices;
}

}  // namespace yorl
