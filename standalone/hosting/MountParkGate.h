#pragma once

#include <mutex>

#include "AlpacaFlagSource.h"
#include "MoveGate.h"

namespace yorl {

// Lets the roof move only while the mount says it is parked, read afresh for every move: a mount
// that is not parked, or that cannot be read, may stand where the roof runs.
class MountParkGate : public MoveGate {
public:
    // The source must outlive the gate.
    explicit MountParkGate(AlpacaFlagSource& atPark) : atPark_(atPark) {}

    std::optional<std::string> refusal(const RoofDirection& direction) override;
    // What the last read found, for a host to show; none before the first. From any thread.
    std::optional<AlpacaFlag> lastReading() const;

private:
    AlpacaFlagSource& atPark_;
    mutable std::mutex mutex_;
    std::optional<AlpacaFlag> last_;
};

}  // namespace yorl
