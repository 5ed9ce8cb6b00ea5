#pragma once

#include "InterfaceShape.h"

// The root every driver answers: what kind of device it is, and which optional interfaces it has.
class DriverRootInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(DriverRootInterface)

    virtual int deviceType() = 0;
    // Sets *answer to the part of the driver that implements the named interface, or to null.
    virtual int queryAbstraction(const char* identifier, void** answer) = 0;
};
