#pragma once

#include <optional>
#include <string>

namespace yorl::sim {

// A symbolic link with a stable name to the pseudo-terminal's slave, whose number changes from
// run to run. It replaces only what an earlier run would have left behind (a link into /dev/pts/)
// and, on the way out, removes the link only while it still points where this run put it.
class DeviceLink {
public:
    static std::optional<DeviceLink> create(const std::string& path, const std::string& target,
                                            std::string& error);

    DeviceLink(DeviceLink&& other) noexcept;
    DeviceLink& operator=(DeviceLink&& other) noexcept;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    ~DeviceLink();

    const std::string& path() const { return linkPath; }
    void remove();

private:
    DeviceLink(std::string path, std::string target);

    std::string linkPath;
    std::string linkTarget;
};

}  // namespace yorl::sim
