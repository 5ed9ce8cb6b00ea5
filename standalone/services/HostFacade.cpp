/*
 * Packs three version macros into one integer: 1.2.3 gives 10203.
 */
#include "HostFacade.h"

namespace yorl {

int HostFacade::version() {
    // Minor and patch must stay below 100, or they carry upward.
    return YORL_HOST_VERSION_MAJOR * 10000 + YORL_HOST_VERSION_MINOR * 100 +
           YORL_HOST_VERSION_PATCH;
}

}  // namespace yorl
