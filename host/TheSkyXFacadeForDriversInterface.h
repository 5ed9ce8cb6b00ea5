#pragma once

#include "InterfaceShape.h"

// The facade to the host application. The driver keeps it and never calls it.
class TheSkyXFacadeForDriversInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(TheSkyXFacadeForDriversInterface)

    virtual int version() = 0;
};
