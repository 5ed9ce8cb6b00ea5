#pragma once

#include "DriverInfoInterface.h"
#include "DriverRootInterface.h"
#include "HardwareInfoInterface.h"
#include "InterfaceShape.h"
#include "LinkInterface.h"

class BasicStringInterface;

// The interface through which the host runs a dome. The host compiled its calls against this exact
// order of declarations, so nothing here may be moved, added or removed.
class DomeDriverInterface : public DriverRootInterface,
                            public LinkInterface,
                            public HardwareInfoInterface,
                            public DriverInfoInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(DomeDriverInterface)  // NOLINT(modernize-use-override)

#if YORL_INTERFACE_REDECLARES_BASE_FUNCTIONS
    // The redeclarations mirror the host's own header word for word. In the Microsoft ABI they
    // take no slot of their own.
    // NOLINTBEGIN(modernize-use-override)
    virtual int establishLink() = 0;
    virtual int terminateLink() = 0;
    virtual bool isLinked() const = 0;

    virtual void deviceInfoNameShort(BasicStringInterface& text) const = 0;
    virtual void deviceInfoNameLong(BasicStringInterface& text) const = 0;
    virtual void deviceInfoDetailedDescription(BasicStringInterface& text) const = 0;
    virtual void deviceInfoFirmwareVersion(BasicStringInterface& text) = 0;
    virtual void deviceInfoModel(BasicStringInterface& text) = 0;

    virtual void driverInfoDetailedInfo(BasicStringInterface& text) const = 0;
    virtual double driverInfoVersion() const = 0;
    // NOLINTEND(modernize-use-override)
#endif

    virtual int dapiGetAzEl(double* azimuth, double* elevation) = 0;
    virtual int dapiGotoAzEl(double azimuth, double elevation) = 0;
    virtual int dapiAbort() = 0;
    virtual int dapiOpen() = 0;
    virtual int dapiClose() = 0;
    virtual int dapiPark() = 0;
    virtual int dapiUnpark() = 0;
    virtual int dapiFindHome() = 0;
    virtual int dapiIsGotoComplete(bool* complete) = 0;
    virtual int dapiIsOpenComplete(bool* complete) = 0;
    virtual int dapiIsCloseComplete(bool* complete) = 0;
    virtual int dapiIsParkComplete(bool* complete) = 0;
    virtual int dapiIsUnparkComplete(bool* complete) = 0;
    virtual int dapiIsFindHomeComplete(bool* complete) = 0;
    virtual int dapiSync(double azimuth, double elevation) = 0;
};
