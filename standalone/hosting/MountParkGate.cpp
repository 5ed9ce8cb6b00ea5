/*
 * Refuses a move unless a mount reading taken for that very move says parked, and keeps the
 * reading for lastReading().
 */
#include "MountParkGate.h"

#include "SessionWording.h"

namespace yorl {

std::optional<std::string> MountParkGate::refusal(const RoofDirection&) {
    const AlpacaFlag atPark = atPark_.read();
    {
        // The lock covers only the copy, so a slow read never blocks lastReading().
        const std::lock_guard<std::mutex> lock(mutex_);
        last_ = atPark;
    }
    if (!atPark.value) return mountUnreadableReason(atPark.problem);
    if (!*atPark.value) return std::string(kMountNotParkedReason);
    return std::nullopt;
}

std::optional<AlpacaFlag> MountParkGate::lastReading() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

}  // namespace yorl
