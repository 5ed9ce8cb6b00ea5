#pragma once

#include "InterfaceShape.h"

// The host's millisecond tick counter. The driver keeps it and never calls it.
class TickCountInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(TickCountInterface)

    virtual int elapsed() = 0;
};
