#include "SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace yorl {

namespace {

constexpr mode_t kFolderMode = 0700;
// Symbolic links followed from the settings path to the file itself, as the system's own limit.
constexpr int kMostLinksFollowed = 40;
// A temporary file left by a writer that was killed is removed once it is this old and no
// writer holds its lock; a younger one may belong to a writer that has just made it.
constexpr auto kStaleTemporaryAge = std::chrono::seconds(2);
constexpr std::size_t kTemporarySuffixBytes = 6;  // mkostemp's XXXXXX

// What a settings path that is not a regular file gives: EISDIR for a folder, EINVAL for
// anything else (a FIFO, a device, a socket); 0 for a regular file.
int regularFileResult(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

const char* fileKindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int makeFolders(const std::string& folder) {
    if (isFolder(folder)) return 0;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
    }
    return isFolder(folder) ? 0 : ENOTDIR;
}

int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// A rename is durable only once the folder that holds the name is on disk.
int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Some file systems cannot sync a folder and say so with EINVAL; nothing more can be done.
    const int result = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
    ::close(fd);
    return result;
}

// Removes the temporary files of writers that died before they could rename or remove them: a
// living writer holds a lock on its file for as long as the file exists under that name.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const auto now = std::chrono::system_clock::now();
    // The stream is this function's own, so readdir's shared buffer is not shared here.
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTemporarySuffixBytes || name.rfind(prefix, 0) != 0) {
            continue;
        }
        std::string path = folder;
        path += '/';
        path += name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat status {};
        const bool old =
            fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            now - std::chrono::system_clock::from_time_t(status.st_mtime) >= kStaleTemporaryAge;
        if (old && flock(fd, LOCK_EX | LOCK_NB) == 0) (void)::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only use
    if (home != nullptr && *home != '\0') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return ".";
}

}  // namespace

std::string SettingsFile::folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int SettingsFile::readText(const std::string& path, std::string& text) {
    // What stands at the path is judged before it is opened: opening a FIFO waits for a writer
    // that may never come, and opening a serial device raises its modem lines, which resets many
    // controllers.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (const int kind = regularFileResult(status.st_mode); kind != 0) return kind;
    // Something else may take the name between that look and the open, so the open cannot wait
    // either, and what it opened is looked at again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    int error = fstat(fd, &status) != 0 ? errno : regularFileResult(status.st_mode);
    if (error == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    char buffer[4096];
    while (error == 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

// The file a write must replace: a settings path that is a symbolic link keeps the link, and
// the file it leads to gets the new text.
int SettingsFile::resolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < kMostLinksFollowed; ++hops) {
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(status.st_mode)) return 0;
        std::vector<char> buffer(static_cast<std::size_t>(status.st_size) + 2);
        const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) >= buffer.size()) return ENAMETOOLONG;
        const std::string link(buffer.data(), static_cast<std::size_t>(length));
        if (link[0] == '/') {
            target = link;
        } else {
            std::string folder = folderOf(target);
            folder += '/';
            folder += link;
            target = std::move(folder);
        }
    }
    return ELOOP;
}

// A file its owner made read-only is kept as it is, even for a process that could replace it.
int SettingsFile::checkWritable(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (const int kind = regularFileResult(status.st_mode); kind != 0) return kind;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (::access(path.c_str(), W_OK) != 0) return errno;
    return 0;
}

int SettingsFile::replaceText(const std::string& path, const std::string& text,
                              bool mayCreateFolder) {
    const std::string folder = folderOf(path);
    if (mayCreateFolder) {
        if (const int made = makeFolders(folder); made != 0) return made;
    } else if (!isFolder(folder)) {
        struct stat status {};
        return stat(folder.c_str(), &status) == 0 ? ENOTDIR : errno;
    }

    const std::size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = "." + base + ".";
    removeStaleTemporaries(folder, prefix);
    std::string name = folder + "/" + prefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // Held until the file is renamed or removed, so that no other writer takes it for stale.
    (void)flock(fd, LOCK_EX);

    int error = 0;
    struct stat old {};
    if (stat(path.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    if (error == 0) error = writeAll(fd, text);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0 && std::rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(name.c_str());
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return error;
    return syncFolder(folder);
}

std::optional<std::string> SettingsFile::notARegularFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
    struct stat link {};
    const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return std::string(linked ? "a symbolic link to " : "") + fileKindName(status.st_mode);
}

std::string SettingsFile::defaultPath(const std::string& fileName) {
    const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    // A relative value is to be ignored, as the XDG base-directory rules ask.
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    return base + "/yorl/" + fileName;
}

}  // namespace yorl
