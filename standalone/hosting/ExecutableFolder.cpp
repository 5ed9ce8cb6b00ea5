/*
 * Finds the running program's folder by trying /proc/self/exe, then on Apple systems the loader's
 * path, then argv0, each cut at its last slash.
 */
#include "ExecutableFolder.h"

#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <climits>
#include <cstdlib>
#include <vector>

namespace yorl {

namespace {

// "/yorlctl" gives "/", and a bare "yorlctl" gives ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string executableFolder(const char* argv0) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink writes no terminating null, so the string is built from the returned length.
    if (length > 0) return folderOf(std::string(buffer.data(), static_cast<std::size_t>(length)));
#if defined(__APPLE__)
    auto size = static_cast<uint32_t>(buffer.size());
    if (::_NSGetExecutablePath(buffer.data(), &size) == 0) argv0 = buffer.data();
#endif
    if (argv0 == nullptr) return ".";
    // Resolving symbolic links leads to the real program's folder, not the link's.
    char* resolved = ::realpath(argv0, nullptr);
    if (resolved == nullptr) return folderOf(argv0);
    std::string path(resolved);
    std::free(resolved);
    return folderOf(path);
}

}  // namespace yorl
