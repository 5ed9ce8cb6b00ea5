/*
 * Abstract interface through which a driver describes its device, passing each text to the
 * caller's string object. The firmware and model queries are non-const, so answering may change
 * the driver.
 */
#pragma once

#include "InterfaceShape.h"

class BasicStringInterface;

class HardwareInfoInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(HardwareInfoInterface)

    virtual void deviceInfoNameShort(BasicStringInterface& text) const = 0;
    virtual void deviceInfoNameLong(BasicStringInterface& text) const = 0;
    virtual void deviceInfoDetailedDescription(BasicStringInterface& text) const = 0;
    virtual void deviceInfoFirmwareVersion(BasicStringInterface& text) = 0;
    virtual void deviceInfoModel(BasicStringInterface& text) = 0;
};
