#pragma once

#include "HostObject.h"
#include "TheSkyXFacadeForDriversInterface.h"

namespace yorl {

// The standalone host's facade. Its version is the standalone host's own, as
// major * 10000 + minor * 100 + patch.
class HostFacade : public TheSkyXFacadeForDriversInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(HostFacade)
    int version() override;
};

}  // namespace yorl
