#pragma once

#include "HostIdentity.h"

namespace yorl {

// How yorlctl names itself to the plug-in, and the settings file it keeps by default.
inline HostIdentity yorlctlIdentity() {
    return HostIdentity{"yorlctl", "yorlctl.ini"};
}

}  // namespace yorl
