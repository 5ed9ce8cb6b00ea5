// The running program's folder on Windows, as the system names the program's file.
#include <windows.h>

#include "ExecutableFolder.h"

namespace yorl {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    // A program at a drive's root ("C:\yorlctl.exe") keeps the root's separator.
    if (separator == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, separator);
}

}  // namespace

std::string executableFolder(const char* argv0) {
    char buffer[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (length > 0 && length < sizeof buffer) return folderOf(std::string(buffer, length));
    return argv0 != nullptr ? folderOf(argv0) : ".";
}

}  // namespace yorl
