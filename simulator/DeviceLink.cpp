/*
 * Creates, hands over and removes one symbolic link. create tries a plain symlink first and
 * examines what is in the way only when the path is taken. An empty linkPath means the object owns
 * nothing, which is the state that remove and a move leave behind.
 */
#include "DeviceLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace yorl::sim {

namespace {

constexpr const char* kPseudoTerminalFolder = "/dev/pts/";

std::optional<std::string> linkTargetOf(const std::string& path) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    // readlink adds no terminator, so the string is built from the returned length; a missing path
    // or a non-link gives nullopt.
    if (length < 0) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
}

bool leftByEarlierRun(const std::string& path) {
    struct stat info {};
    // lstat examines the link itself; stat would follow it and fail on one whose terminal is gone.
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    const std::optional<std::string> target = linkTargetOf(path);
    return target && target->rfind(kPseudoTerminalFolder, 0) == 0;
}

}  // namespace

std::optional<DeviceLink> DeviceLink::create(const std::string& path, const std::string& target,
                                             std::string& error) {
    if (symlink(target.c_str(), path.c_str()) == 0) return DeviceLink(path, target);
    if (errno != EEXIST) {
        error = "cannot make the link " + path + ": " + std::generic_category().message(errno);
        return std::nullopt;
    }
    if (!leftByEarlierRun(path)) {
        error = "refusing to replace " + path +
                ": it exists and is not a link to a pseudo-terminal left by an earlier run";
        return std::nullopt;
    }
    if (unlink(path.c_str()) != 0 || symlink(target.c_str(), path.c_str()) != 0) {
        error =
            "cannot replace the stale link " + path + ": " + std::generic_category().message(errno);
        return std::nullopt;
    }
    return DeviceLink(path, target);
}

DeviceLink::DeviceLink(std::string path, std::string target)
    : linkPath(std::move(path)), linkTarget(std::move(target)) {}

// Emptying the source's path keeps its destructor from unlinking what the new object now owns.
DeviceLink::DeviceLink(DeviceLink&& other) noexcept
    : linkPath(std::exchange(other.linkPath, {})),
      linkTarget(std::exchange(other.linkTarget, {})) {}

DeviceLink& DeviceLink::operator=(DeviceLink&& other) noexcept {
    if (this != &other) {
        // The link held so far has to go first, since overwriting linkPath would lose track of it.
        remove();
        linkPath = std::exchange(other.linkPath, {});
        linkTarget = std::exchange(other.linkTarget, {});
    }
    return *this;
}

DeviceLink::~DeviceLink() {
    remove();
}

void DeviceLink::remove() {
    if (linkPath.empty()) return;
    // Someone may have put something else there meanwhile; that is not ours to delete.
    if (linkTargetOf(linkPath) == linkTarget) unlink(linkPath.c_str());
    linkPath.clear();
    linkTarget.clear();
}

}  // namespace yorl::sim
