/*
 * Explains why a serial port would not open and words the advice for it. portOpenHint takes the
 * cause from portOpenCause, then asks missingDeviceGroup about a refused permission or
 * deviceHolders about a busy port. The answers come from the file system, the group database and
 * the /proc tree as they are at the time of the call, so they can differ from what the failed open
 * met. Lookups that fail mostly shorten the advice instead of raising an error.
 */
#include "DeviceAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace yorl {

std::optional<std::string> missingDeviceGroup(const std::string& devicePath) {
    // stat follows links, so a by-id name is judged by the device it leads to.
    struct stat device {};
    if (::stat(devicePath.c_str(), &device) != 0) return std::nullopt;
    if (!S_ISCHR(device.st_mode)) return std::nullopt;
    // Membership would help only when the group may read and write and the user is no owner.
    if ((device.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return std::nullopt;
    // Root passes the permission bits, and an owner is judged by the owner bits alone, so joining
    // the group would change nothing for either.
    if (::geteuid() == 0 || ::geteuid() == device.st_uid) return std::nullopt;
    // The effective group is compared separately because getgroups need not include it in its
    // list.
    if (::getegid() == device.st_gid) return std::nullopt;
    // A size of zero asks only for the number of supplementary groups, which then sizes the
    // vector.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        // On failure got is -1, the loop does not run, and the user counts as outside the group.
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i) {
            if (groups[static_cast<std::size_t>(i)] == device.st_gid) return std::nullopt;
        }
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A group without an entry gives 0 with found left null, so both are tested. The name points
    // into buffer and is copied into a string before buffer goes away.
    if (::getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr) {
        return std::string(found->gr_name);
    }
    // Without a name the number stands in, such as "20" for group id 20.
    return std::to_string(device.st_gid);
}

namespace {

// find reports an empty part at position 0 of any text, so an empty part is ruled out first.
bool contains(const std::string& text, const std::string& part) {
    return !part.empty() && text.find(part) != std::string::npos;
}

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A process that has ended, or whose comm cannot be read, is shown by its pid alone.
std::string processName(const std::string& procRoot, const std::string& pid) {
    const std::string name = firstLineOf(procRoot + "/" + pid + "/comm");
    return name.empty() ? pid : pid + " (" + name + ")";
}

// Reads "major:minor:inode" (hex, hex, decimal) whole; any other word is not a lock's node.
bool parseDeviceAndInode(const std::string& word, unsigned long& major, unsigned long& minor,
                         unsigned long long& inode) {
    const char* at = word.c_str();
    // Parses one number that must end exactly at end, then moves at past the separator, or leaves
    // it on the terminator after the last field. The digit test comes first because strtoul would
    // accept leading blanks and a sign.
    const auto field = [&at](int base, char end, auto parse, auto& value) {
        if (std::isxdigit(static_cast<unsigned char>(*at)) == 0) return false;
        char* stop = nullptr;
        // Overflow shows only in errno, which a successful call does not reset.
        errno = 0;
        value = parse(at, &stop, base);
        if (errno != 0 || stop == at || *stop != end) return false;
        at = end == '\0' ? stop : stop + 1;
        return true;
    };
    // The fields are read left to right, since && fixes the order and stops at the first failure.
    // "00:18:12" gives major 0, minor 24 and inode 12; "FLOCK" fails because F is a hex digit but
    // L is no colon.
    return field(16, ':', std::strtoul, major) && field(16, ':', std::strtoul, minor) &&
           std::isdigit(static_cast<unsigned char>(*at)) != 0 &&
           field(10, '\0', std::strtoull, inode);
}

// The processes that hold a lock on the device's node, from the system's table of locks
// ("1: FLOCK  ADVISORY  WRITE 5626 00:18:12 0 EOF": the pid, then device and inode).
std::vector<std::string> lockHolders(const std::string& devicePath, const std::string& procRoot) {
    std::vector<std::string> holders;
    struct stat node {};
    if (::stat(devicePath.c_str(), &node) != 0) return holders;
    // If the table cannot be opened, the loop below reads nothing and the list stays empty.
    std::ifstream locks(procRoot + "/locks");
    const std::string self = std::to_string(::getpid());
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
        std::istringstream words(line);
        std::string previous;
        std::string word;
        while (words >> word) {
            unsigned long major = 0;
            unsigned long minor = 0;
            unsigned long long inode = 0;
            if (parseDeviceAndInode(word, major, minor, inode)) {
                // The pid is the word just before the node. A lock tied to an open file instead of
                // a process shows -1 there, which the digit test turns away.
                const bool pid = !previous.empty() &&
                                 previous.find_first_not_of("0123456789") == std::string::npos;
                // st_dev and st_ino identify the node's own file system and inode, which is what
                // the lock table records; st_rdev would name the serial device itself and not
                // match.
                if (pid && previous != self && major == ::major(node.st_dev) &&
                    minor == ::minor(node.st_dev) &&
                    inode == static_cast<unsigned long long>(node.st_ino)) {
                    holders.push_back(processName(procRoot, previous));
                }
                // What follows the node is only the locked range, so the line is finished whether
                // or not it matched.
                break;
            }
            previous = word;
        }
    }
    return holders;
}

}  // namespace

std::vector<std::string> deviceHolders(const std::string& devicePath, const std::string& procRoot) {
    namespace fs = std::filesystem;
    // Whoever locked the line is who keeps others out; failing that, all that have it open.
    std::vector<std::string> holders = lockHolders(devicePath, procRoot);
    // Lock holders end the search, so processes that merely have the device open are not mixed in.
    if (!holders.empty()) return holders;
    std::error_code error;
    // A name such as /dev/serial/by-id/... is a link: the processes hold what it leads to.
    fs::path device = fs::canonical(devicePath, error);
    // A path that cannot be resolved, for instance because the device is gone, is still tidied so
    // it can be compared as text.
    if (error) device = fs::path(devicePath).lexically_normal();
    const std::string self = std::to_string(::getpid());
    fs::directory_iterator processes(procRoot, fs::directory_options::skip_permission_denied,
                                     error);
    if (error) return holders;
    for (const fs::directory_entry& process : processes) {
        const std::string pid = process.path().filename().string();
        // Process folders have purely numeric names; entries such as "locks" are passed over.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == self) continue;
        std::error_code unreadable;
        fs::directory_iterator files(process.path() / "fd",
                                     fs::directory_options::skip_permission_denied, unreadable);
        // A process may end between the listing and this step, so a failure skips that process and
        // not the whole search.
        if (unreadable) continue;
        for (const fs::directory_entry& file : files) {
            std::error_code gone;
            // Each entry in fd is a link to the opened file. One closed meanwhile fails to read
            // and is ignored.
            const fs::path target = fs::read_symlink(file.path(), gone);
            if (gone || target != device) continue;
            holders.push_back(processName(procRoot, pid));
            // One match is enough: a process with several descriptors on the device is listed
            // once.
            break;
        }
    }
    return holders;
}

// NOLINTBEGIN(concurrency-mt-unsafe): yorlctl runs its commands on one thread.
PortOpenCause portOpenCause(const std::string& devicePath, const std::string& reason) {
    struct stat device {};
    // Absence is checked before the reason is read. Other stat failures, such as a folder that may
    // not be searched, fall through to the text.
    if (::stat(devicePath.c_str(), &device) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return PortOpenCause::NoSuchDevice;
    // The match is on wording, so it depends on the port's reason containing the same text
    // strerror gives here, for example "Permission denied".
    if (contains(reason, std::strerror(EACCES)) || contains(reason, std::strerror(EPERM)))
        return PortOpenCause::NoPermission;
    // The exclusive hold of another process: a device in exclusive use answers EBUSY, and a port
    // another host has locked is reported as in use.
    if (contains(reason, std::strerror(EBUSY)) || contains(reason, "the port is in use"))
        return PortOpenCause::Busy;
    return PortOpenCause::Other;
}
// NOLINTEND(concurrency-mt-unsafe)

std::string portOpenHint(const std::string& devicePath, const std::string& reason,
                         const std::string& procRoot) {
    switch (portOpenCause(devicePath, reason)) {
        case PortOpenCause::NoSuchDevice:
            return "there is no device " + devicePath +
                   ": check the port name and the cable (yorlctl ports lists the serial devices)";
        case PortOpenCause::NoPermission:
            // The group advice appears only when membership is what is lacking; otherwise control
            // drops to the advice about the owner.
            if (const auto group = missingDeviceGroup(devicePath)) {
                return "you may not open " + devicePath + ": join the group " + *group +
                       " that may use it (sudo usermod -aG " + *group + " $USER) and log in again";
            }
            return "you may not open " + devicePath +
                   ": its owner (or root) must give you read and write access to it";
        case PortOpenCause::Busy: {
            const std::vector<std::string> holders = deviceHolders(devicePath, procRoot);
            if (holders.empty()) {
                return devicePath +
                       " is held by another program (the astronomy application, an INDI "
                       "driver, another yorlctl?); the system does not say which to you";
            }
            std::string list;
            // The separator goes before each holder but the first, giving for example "12 (a), 34
            // (b)".
            for (const std::string& holder : holders) list += (list.empty() ? "" : ", ") + holder;
            return devicePath + " is held by process " + list +
                   ": disconnect the roof there, or end it, and try again";
        }
        case PortOpenCause::Other:
            // Leaves the switch for the general advice below, as the reason matched none of the
            // known causes.
            break;
    }
    return "check the port name (yorlctl ports lists the serial devices)";
}
}  // namespace yorl
