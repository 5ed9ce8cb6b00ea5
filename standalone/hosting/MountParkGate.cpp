#include "MountParkGate.h"

#include "SessionWording.h"

namespace yorl {

std::optional<std::string> MountParkGate::refusal(const RoofDirection&) {
    const AlpacaFlag atPark = atPark_.read();
    if (!atPark.value) return mountUnreadableReason(atPark.problem);
    if (!*atPark.value) return std::string(kMountNotParkedReason);
    return std::nullopt;
}

}  // namespace yorl
