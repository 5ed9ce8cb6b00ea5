#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "BasicIniUtilInterface.h"
#include "DomeDriverInterface.h"
#include "DriverRootInterface.h"
#include "HostIdentity.h"
#include "HostObject.h"
#include "RecordingSettingsStore.h"
#include "SerXInterface.h"
#include "SerialPortParams2Interface.h"
#include "WireMonitor.h"

namespace yorl {

class PlugInLibrary;

// One driver made by the plug-in's factory with a fresh set of host services, as the astronomy
// application makes one; the driver owns and deletes those services, this object owns the driver.
class HostedDriver {
public:
    // Makes the serial port object the driver is given, which reports every byte to wire.
    using SerialPortMaker =
        std::function<HostObjectPtr<SerXInterface>(std::shared_ptr<WireObserver> wire)>;

    // The plug-in's settings live in the INI file at settingsPath; portForThisRun names the port
    // for this run without touching that file; trace, when not null, receives every byte on the
    // wire. Throws HostError when the library makes no dome driver.
    HostedDriver(const PlugInLibrary& plugIn, const HostIdentity& host,
                 const std::string& settingsPath, const std::optional<std::string>& portForThisRun,
                 std::ostream* trace);
    // A host that keeps the plug-in's settings itself hands over its own store.
    HostedDriver(const PlugInLibrary& plugIn, const HostIdentity& host,
                 HostObjectPtr<BasicIniUtilInterface> settings, std::ostream* trace,
                 const std::optional<std::string>& portForThisRun = std::nullopt);
    // The same with a serial port of the caller's making, the one seam below the real plug-in
    // that a test replaces to play the controller's end of the line.
    HostedDriver(const PlugInLibrary& plugIn, const HostIdentity& host,
                 HostObjectPtr<BasicIniUtilInterface> settings, std::ostream* trace,
                 const SerialPortMaker& makePort,
                 const std::optional<std::string>& portForThisRun = std::nullopt);
    ~HostedDriver();
    HostedDriver(const HostedDriver&) = delete;
    HostedDriver& operator=(const HostedDriver&) = delete;

    DomeDriverInterface& dome() { return *dome_; }
    SerialPortParams2Interface& serialParameters() { return *serialParameters_; }
    const WireMonitor& wire() const { return *wire_; }
    WireMonitor& wire() { return *wire_; }
    // How the plug-in's writes to the settings file went.
    SettingsWriteRecord& settingsWrites() { return *settingsWrites_; }

    // The port the driver opens when it links.
    std::string portName() const;

private:
    // Makes the driver with these settings and takes its dome and serial-parameter views. A port
    // for this run is handed to the plug-in through its own setPortName, over settings whose
    // writes stay in memory, so that the stored settings stay as they are.
    void adopt(const PlugInLibrary& plugIn, HostObjectPtr<BasicIniUtilInterface> settings,
               const std::string& hostName, const SerialPortMaker& makePort,
               const std::optional<std::string>& portForThisRun);

    std::shared_ptr<WireMonitor> wire_;
    std::shared_ptr<SettingsWriteRecord> settingsWrites_;
    HostObjectPtr<DriverRootInterface> driver_;
    DomeDriverInterface* dome_ = nullptr;
    SerialPortParams2Interface* serialParameters_ = nullptr;
};

}  // namespace yorl
