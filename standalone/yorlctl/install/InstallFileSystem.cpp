/*
 * Reads whole files, writes new ones and tells what stands at a path, reporting failures through
 * return values. On POSIX a write goes through a descriptor opened exclusively, so that each
 * step's error can be caught and a half-written file removed; on Windows it goes through a stream.
 */
#include "InstallFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace yorl::HostInstall {

namespace fs = std::filesystem;

std::optional<std::string> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// NOLINTBEGIN(concurrency-mt-unsafe): yorlctl installs on one thread.
std::string writeNewFile(const fs::path& path, const std::string& bytes, unsigned mode) {
#if defined(_WIN32)
    std::error_code error;
    fs::remove(path, error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // One test covers the open and the write as well, since a stream that failed earlier stays
    // failed through flush().
    if (!out.flush()) return "cannot write " + path.string();
    (void)mode;
    return "";
#else
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
    if (fd < 0 && errno == EEXIST) {
        // O_EXCL refuses any name already taken, a dangling link included. The name is cleared and
        // tried once more; a directory cannot be unlinked and is reported.
        if (::unlink(path.c_str()) != 0) return path.string() + ": " + std::strerror(errno);
        fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
    }
    if (fd < 0) return path.string() + ": " + std::strerror(errno);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        // write() may take only part: with 10 bytes and 6 taken, the next round offers the last 4.
        done += static_cast<std::size_t>(put);
    }
    // The umask may have narrowed the mode; the copy keeps the source's.
    if (error == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) error = errno;
    // Brings the bytes to the disk before the caller renames the file into place.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed in any case, but an earlier error is kept as the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        (void)::unlink(path.c_str());
        return path.string() + ": " + std::strerror(error);
    }
    return "";
#endif
}
// NOLINTEND(concurrency-mt-unsafe)

bool isPresent(const fs::path& path) {
    // A status that cannot be read counts as absent.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

}  // namespace yorl::HostInstall
