#pragma once

#include <optional>
#include <string>

namespace yorl {

// The group that owns a device when it admits its group and the running user is not in it, as
// for a serial adapter owned by "dialout" on Linux; empty when the group is not what stands in
// the way (no such device, the user owns it or is in its group, or the group may not use it).
std::optional<std::string> missingDeviceGroup(const std::string& devicePath);

}  // namespace yorl
