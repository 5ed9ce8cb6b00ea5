#pragma once

class BasicStringInterface;

class HardwareInfoInterface {
public:
    virtual ~HardwareInfoInterface() {}

    virtual void deviceInfoNameShort(BasicStringInterface& text) const = 0;
    virtual void deviceInfoNameLong(BasicStringInterface& text) const = 0;
    virtual void deviceInfoDetailedDescription(BasicStringInterface& text) const = 0;
    virtual void deviceInfoFirmwareVersion(BasicStringInterface& text) = 0;
    virtual void deviceInfoModel(BasicStringInterface& text) = 0;
};
