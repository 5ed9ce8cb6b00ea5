#pragma once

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

private:
    AlpacaFlagSource& atPark_;
};

}  // namespace yorl
