#pragma once

#include "DomeDriverInterface.h"

namespace yorl {

// One direction of roof travel, as the host's interface offers it.
struct RoofDirection {
    const char* command;  // "open"
    const char* moving;   // "opening"
    const char* reached;  // "open"
    const char* title;    // "Opening the roof"
    int (DomeDriverInterface::*start)();
    int (DomeDriverInterface::*isComplete)(bool*);
};
extern const RoofDirection kOpenRoof;
extern const RoofDirection kCloseRoof;

}  // namespace yorl
