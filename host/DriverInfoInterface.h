#pragma once

class BasicStringInterface;

class DriverInfoInterface {
public:
    virtual ~DriverInfoInterface() {}

    virtual double driverInfoVersion() const = 0;
    virtual void driverInfoDetailedInfo(BasicStringInterface& text) const = 0;
};
