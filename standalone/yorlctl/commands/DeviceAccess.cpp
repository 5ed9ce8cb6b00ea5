#include "DeviceAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace yorl {

std::optional<std::string> missingDeviceGroup(const std::string& devicePath) {
    struct stat device {};
    if (::stat(devicePath.c_str(), &device) != 0) return std::nullopt;
    if (!S_ISCHR(device.st_mode)) return std::nullopt;
    // Membership would help only when the group may read and write and the user is no owner.
    if ((device.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return std::nullopt;
    if (::geteuid() == 0 || ::geteuid() == device.st_uid) return std::nullopt;
    if (::getegid() == device.st_gid) return std::nullopt;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i) {
            if (groups[static_cast<std::size_t>(i)] == device.st_gid) return std::nullopt;
        }
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr) {
        return std::string(found->gr_name);
    }
    return std::to_string(device.st_gid);
}

}  // namespace yorl
