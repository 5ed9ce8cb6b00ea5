#pragma once

#include <optional>
#include <string>
#include <vector>

namespace yorl {

// The group that owns a device when it admits its group and the running user is not in it, as
// for a serial adapter owned by "dialout" on Linux; empty when the group is not what stands in
// the way (no such device, the user owns it or is in its group, or the group may not use it).
std::optional<std::string> missingDeviceGroup(const std::string& devicePath);

// The processes that hold a lock on the device, as "1234 (TheSkyX)", from the system's table of
// locks under procRoot (the system's /proc); when none has, those that hold it open, among those
// whose open files the running user may see. This process is left out. Empty when none is seen,
// also where the system has no such folder.
std::vector<std::string> deviceHolders(const std::string& devicePath,
                                       const std::string& procRoot = "/proc");

// Why a serial port could not be opened, from the device as it is now and the system's reason
// the port gave (its failure text), and what to do about it.
enum class PortOpenCause { NoSuchDevice, NoPermission, Busy, Other };
PortOpenCause portOpenCause(const std::string& devicePath, const std::string& reason);
// One line, fitting the cause: yorlctl ports for a missing device, the group to join for a
// refused permission, who holds a busy port when the system says.
std::string portOpenHint(const std::string& devicePath, const std::string& reason,
                         const std::string& procRoot = "/proc");
}  // namespace yorl
