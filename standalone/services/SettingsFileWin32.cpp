// The settings store's file on Windows: read and replaced through the Win32 file functions.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "SettingsFile.h"

namespace yorl {

namespace {

// A temporary file left by a writer that was killed is removed once it is this old and no
// writer holds it open; a younger one may belong to a writer that has just made it.
constexpr ULONGLONG kStaleTemporaryAgeMs = 2000;
constexpr std::size_t kTemporarySuffixBytes = 6;
constexpr int kMostTemporaryNamesTried = 100;
// A replace refused because another program (a virus scanner, an editor) holds the old file
// for a moment is tried again this many times, this far apart.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplaceRetryMs = 20;

// The errno value that says the same as a Win32 error, so that every system's store answers
// alike.
int errnoFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
            return EINVAL;
        default:
            return EIO;
    }
}

int lastErrno() {
    return errnoFor(GetLastError());
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// INVALID_FILE_ATTRIBUTES when nothing is there (or it cannot be seen).
DWORD attributesOf(const std::string& path) {
    return GetFileAttributesA(path.c_str());
}

bool isFolder(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isNotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Creates the folder and those above it that are missing; a drive or share root is taken as
// there.
int makeFolders(const std::string& folder) {
    if (isFolder(folder)) return 0;
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at < folder.size() && !isSeparator(folder[at])) continue;
        const std::string part = folder.substr(0, at);
        if (part.empty() || (part.size() == 2 && part[1] == ':') || isFolder(part)) continue;
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            // The first parts of a share's name (\\server\share) are no folders to make.
            if (part.rfind("\\\\", 0) == 0 && GetLastError() == ERROR_INVALID_NAME) continue;
            return lastErrno();
        }
    }
    return isFolder(folder) ? 0 : ENOTDIR;
}

// Closes a handle on every way out.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    ~HandleGuard() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    HANDLE get() const { return handle_; }
    // Closes it now; false when the system reports a failure.
    bool close() {
        HANDLE closing = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return closing == INVALID_HANDLE_VALUE || CloseHandle(closing) != 0;
    }

private:
    HANDLE handle_;
};

int writeAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t left = text.size() - done;
        const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(file, text.data() + done, chunk, &put, nullptr)) return lastErrno();
        if (put == 0) return EIO;
        done += put;
    }
    return 0;
}

// Removes the temporary files of writers that died before they could rename or remove them: a
// living writer holds its file open without sharing its deletion, so the removal fails for it.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime{};
    GetSystemTimeAsFileTime(&nowTime);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    constexpr ULONGLONG kTicksPerMs = 10000;
    do {
        const std::string name = found.cFileName;
        if (name.size() != prefix.size() + kTemporarySuffixBytes) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const ULONGLONG written = ticks(found.ftLastWriteTime);
        const ULONGLONG now = ticks(nowTime);
        if (now < written || (now - written) / kTicksPerMs < kStaleTemporaryAgeMs) continue;
        (void)DeleteFileA((folder + "\\" + name).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// A new file of a name no other file has: the prefix and six letters drawn from the clock, the
// process and a count.
HANDLE createTemporary(const std::string& folder, const std::string& prefix, std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static LONG drawn = 0;
    for (int attempt = 0; attempt < kMostTemporaryNamesTried; ++attempt) {
        ULONGLONG seed = GetTickCount64() * 2654435761ULL + GetCurrentProcessId() * 40503ULL +
                         static_cast<ULONGLONG>(InterlockedIncrement(&drawn)) * 2246822519ULL;
        std::string suffix;
        for (std::size_t i = 0; i < kTemporarySuffixBytes; ++i) {
            suffix += kLetters[seed % (sizeof kLetters - 1)];
            seed /= sizeof kLetters - 1;
        }
        path = folder;
        path += "\\";
        path += prefix;
        path += suffix;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

std::string baseName(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string SettingsFile::folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        // "C:name" lies in the drive's current folder.
        if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
        return ".";
    }
    // The root of a drive ("C:\") or of the current drive ("\") keeps its separator.
    if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
    return path.substr(0, separator);
}

int SettingsFile::readText(const std::string& path, std::string& text) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return isNotThere(error) ? 0 : errnoFor(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EINVAL;
    // Others may read it, write it or replace it meanwhile, as another process's store does.
    HandleGuard file(CreateFileA(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return isNotThere(error) ? 0 : errnoFor(error);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return EINVAL;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return lastErrno();
        if (got == 0) break;
        text.append(buffer, got);
    }
    return 0;
}

std::optional<std::string> SettingsFile::notARegularFile(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    const bool linked = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const char* kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder"
                       : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? "a device"
                                                                    : nullptr;
    if (kind == nullptr) return std::nullopt;
    return std::string(linked ? "a link to " : "") + kind;
}

int SettingsFile::resolveLinks(const std::string& path, std::string& target) {
    target = path;
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return 0;
    // The system follows every link to the end when the file is opened, and names where it got.
    HandleGuard file(CreateFileA(path.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A link that leads nowhere yet: the write makes the file where it points, as on POSIX.
        return isNotThere(error) ? 0 : errnoFor(error);
    }
    char finalPath[MAX_PATH * 4] = {};
    const DWORD length =
        GetFinalPathNameByHandleA(file.get(), finalPath, sizeof finalPath, FILE_NAME_NORMALIZED);
    if (length == 0) return lastErrno();
    if (length >= sizeof finalPath) return ENAMETOOLONG;
    std::string resolved(finalPath, length);
    // "\\?\C:\..." is the long form of a plain drive path.
    if (resolved.rfind("\\\\?\\", 0) == 0 && resolved.size() > 6 && resolved[5] == ':')
        resolved.erase(0, 4);
    target = resolved;
    return 0;
}

int SettingsFile::checkWritable(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return isNotThere(error) ? 0 : errnoFor(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EINVAL;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    return 0;
}

int SettingsFile::replaceText(const std::string& path, const std::string& text,
                              bool mayCreateFolder) {
    const std::string folder = folderOf(path);
    if (mayCreateFolder) {
        if (const int made = makeFolders(folder); made != 0) return made;
    } else if (!isFolder(folder)) {
        return attributesOf(folder) != INVALID_FILE_ATTRIBUTES ? ENOTDIR : ENOENT;
    }

    const std::string prefix = "." + baseName(path) + ".";
    removeStaleTemporaries(folder, prefix);
    std::string temporary;
    HandleGuard file(createTemporary(folder, prefix, temporary));
    if (file.get() == INVALID_HANDLE_VALUE) return lastErrno();

    int error = writeAll(file.get(), text);
    if (error == 0 && !FlushFileBuffers(file.get())) error = lastErrno();
    // Closed before the rename, which a file still open here would refuse.
    if (!file.close() && error == 0) error = lastErrno();
    if (error == 0) {
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExA(temporary.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                break;
            const DWORD refusal = GetLastError();
            const bool held = refusal == ERROR_SHARING_VIOLATION || refusal == ERROR_ACCESS_DENIED;
            if (!held || attempt + 1 >= kReplaceAttempts) {
                error = errnoFor(refusal);
                break;
            }
            Sleep(kReplaceRetryMs);
        }
    }
    if (error != 0) (void)DeleteFileA(temporary.c_str());
    return error;
}

std::string SettingsFile::defaultPath(const std::string& fileName) {
    std::string base = environment("APPDATA");
    if (base.empty()) {
        const std::string profile = environment("USERPROFILE");
        base = profile.empty() ? std::string(".") : profile + "\\AppData\\Roaming";
    }
    return base + "\\yorl\\" + fileName;
}

}  // namespace yorl
