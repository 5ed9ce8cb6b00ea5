/*
 * Abstract interface through which a driver reports its version number and a descriptive text.
 */
#pragma once

#include "InterfaceShape.h"

class BasicStringInterface;

class DriverInfoInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(DriverInfoInterface)

    virtual double driverInfoVersion() const = 0;
    virtual void driverInfoDetailedInfo(BasicStringInterface& text) const = 0;
};
