#include "JournalFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "SystemError.h"

namespace yorl {

namespace {

// The few calls on a file descriptor that Windows' runtime names apart.
#if defined(_WIN32)
using FileStat = struct _stat64;
int openForAppend(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
}
long long writeBytes(int fd, const char* bytes, std::size_t count) {
    return ::_write(fd, bytes, static_cast<unsigned>(count));
}
int statOf(int fd, FileStat& info) {
    return ::_fstat64(fd, &info);
}
void closeFd(int fd) {
    (void)::_close(fd);
}
void syncFd(int fd) {
    (void)::_commit(fd);
}
bool isRegular(const FileStat& info) {
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}
// Windows' runtime gives no inode: a rotation by another process is seen by the size alone.
bool stillNamed(const std::string&, const FileStat&) {
    return true;
}
#else
using FileStat = struct stat;
int openForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
long long writeBytes(int fd, const char* bytes, std::size_t count) {
    long long put = 0;
    do {
        put = ::write(fd, bytes, count);
    } while (put < 0 && errno == EINTR);
    return put;
}
int statOf(int fd, FileStat& info) {
    return ::fstat(fd, &info);
}
void closeFd(int fd) {
    (void)::close(fd);
}
void syncFd(int fd) {
    // A line written just before a power cut is the one an owner looks for in the morning.
    (void)::fdatasync(fd);
}
bool isRegular(const FileStat& info) {
    return S_ISREG(info.st_mode);
}
// Whether the path still names the open file, or another process has rotated it away.
bool stillNamed(const std::string& path, const FileStat& open) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}
#endif

}  // namespace

JournalFile::JournalFile(std::string path, std::uint64_t maxBytes, int keptFiles)
    : path_(std::move(path)), maxBytes_(maxBytes), keptFiles_(keptFiles < 0 ? 0 : keptFiles) {}

JournalFile::~JournalFile() {
    closeFile();
}

std::string JournalFile::rotatedName(const std::string& path, int n) {
    return n == 0 ? path : path + "." + std::to_string(n);
}

bool JournalFile::openFile(std::string& failure) {
    if (fd_ >= 0) return true;
    fd_ = openForAppend(path_);
    if (fd_ < 0) {
        failure = "open failed: " + systemError(errno);
        return false;
    }
    return true;
}

void JournalFile::closeFile() {
    if (fd_ >= 0) closeFd(fd_);
    fd_ = -1;
}

std::string JournalFile::rotate() {
    closeFile();
    namespace fs = std::filesystem;
    std::error_code error;
    if (keptFiles_ == 0) {
        fs::remove(path_, error);
        return error ? "remove failed: " + error.message() : std::string();
    }
    fs::remove(rotatedName(path_, keptFiles_), error);
    for (int n = keptFiles_ - 1; n >= 0; --n) {
        const std::string from = rotatedName(path_, n);
        std::error_code missing;
        if (!fs::exists(from, missing)) continue;
        fs::rename(from, rotatedName(path_, n + 1), error);
        if (error) return "rename of " + from + " failed: " + error.message();
    }
    return "";
}

JournalFile::Appended JournalFile::append(const std::string& line) {
    Appended result;
    if (!openFile(result.failure)) return result;
    FileStat info{};
    if (statOf(fd_, info) == 0 && isRegular(info) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) + line.size() > maxBytes_) {
        // Another process appending to the same journal may have rotated it already.
        if (!stillNamed(path_, info)) {
            closeFile();
            if (!openFile(result.failure)) return result;
            if (statOf(fd_, info) != 0 || !isRegular(info) ||
                static_cast<std::uint64_t>(info.st_size) + line.size() <= maxBytes_) {
                info.st_size = 0;
            }
        }
        if (info.st_size > 0) {
            result.rotationFailure = rotate();
            if (!openFile(result.failure)) return result;
        }
    }
    const long long put = writeBytes(fd_, line.data(), line.size());
    if (put < 0) {
        result.failure = "write failed: " + systemError(errno);
        // The next try opens the file afresh, in case it was taken away meanwhile.
        closeFile();
        return result;
    }
    result.bytesWritten = static_cast<std::size_t>(put);
    if (result.bytesWritten < line.size()) {
        // A short write leaves the reason to a second try, which reports it.
        const long long more =
            writeBytes(fd_, line.data() + result.bytesWritten, line.size() - result.bytesWritten);
        if (more < 0) {
            result.failure = "write failed: " + systemError(errno);
            return result;
        }
        result.bytesWritten += static_cast<std::size_t>(more);
        if (result.bytesWritten < line.size()) {
            result.failure = "write failed: the file took only part of a line";
            return result;
        }
    }
    syncFd(fd_);
    return result;
}

bool JournalFile::endCutLine() {
    std::string failure;
    if (!openFile(failure)) return false;
    return writeBytes(fd_, "\n", 1) == 1;
}

}  // namespace yorl
